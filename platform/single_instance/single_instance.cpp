/*
 * Decides which process of a user is the primary by an exclusive flock on a file, and carries
 * later starts' arguments to it over a Unix socket beside that file. acquire() has to come first,
 * since listen() refuses to run without the lock. A secondary calls forward(), which blocks on
 * plain sockets, while the primary reads through QLocalServer and Qt signals. Both ends share one
 * wire form, a magic, a count and length-prefixed strings, answered by three bytes that say
 * whether the arguments were taken.
 */
#include "platform/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/paths/paths.h"

namespace platform {

namespace {

// Opens every message; decodeArguments() drops a peer as soon as the bytes received so far differ
// from it.
constexpr char kMagic[4] = {'V', 'S', 'I', '1'};
constexpr uint32_t kMaxArguments = 256;
constexpr size_t kMaxMessageBytes = 1 << 20;
// Both answers are three bytes long, the count that forward() waits for and the reply in listen()
// writes.
constexpr char kAck[] = "OK\n";
constexpr char kRefused[] = "NO\n";

// Least significant byte first, whatever the machine's own order: 300 (0x12c) becomes 2c 01 00 00.
void appendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Needs pos <= in.size(), or the unsigned subtraction wraps. With fewer than four bytes left it
// returns false and leaves pos and value alone.
bool readU32(const std::string& in, size_t& pos, uint32_t* value) {
  if (in.size() - pos < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  *value = v;
  return true;
}

// The kernel supplies these credentials, so the peer cannot state them itself. A failed query
// counts as another user.
bool peerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever"; a deadline 30 ms past
// gives 0, an immediate check.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

SingleInstance::SingleInstance(std::string name, std::string directory)
    : name_(std::move(name)), directory_(std::move(directory)) {
  // runtimeDir() gets the reason string because acquire() sets none itself when the directory is
  // empty.
  if (directory_.empty()) directory_ = runtimeDir(&unavailableReason_);
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
}

// The socket goes before the lock, so the next primary cannot have its new socket file unlinked
// from here.
SingleInstance::~SingleInstance() {
  stopListening();
  if (lockFd_ >= 0) {
    // Removed while still locked, so no later start can take a file that is about to vanish.
    ::unlink((directory_ + name_ + ".lock").c_str());
    close(lockFd_);
  }
}

void SingleInstance::stopListening() {
  if (!server_) return;
  server_->close();  // also removes the socket file
  server_.reset();
  ::unlink(socketPath().c_str());
}

std::string SingleInstance::socketPath() const { return directory_ + name_ + ".sock"; }

// Never waits for another holder: LOCK_NB makes a taken lock show at once as Secondary. Calling it
// again while holding the lock returns Primary.
SingleInstance::Role SingleInstance::acquire() {
  if (lockFd_ >= 0) return Role::Primary;
  if (directory_.empty()) return Role::Unavailable;
  std::string lockPath = directory_ + name_ + ".lock";
  // The lock is taken again when the file it locks is no longer the one under the name: the
  // primary removes it at exit while a start may be taking it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this process starts.
    // O_NOFOLLOW refuses a symbolic link under the name.
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
      unavailableReason_ = "the lock file " + lockPath + " cannot be opened: " + std::strerror(errno);
      return Role::Unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, as close() may overwrite errno.
      int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) return Role::Secondary;
      unavailableReason_ = "the lock file " + lockPath + " cannot be locked: " + std::strerror(err);
      return Role::Unavailable;
    }
    struct stat held {
    }, named{};
    // If the old primary unlinked the file between our open() and flock(), we hold a lock on a
    // nameless inode while another start could create and lock a new file. Comparing inode and
    // device detects that, and the loop opens the name afresh.
    if (fstat(fd, &held) == 0 && stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      lockFd_ = fd;
      return Role::Primary;
    }
    close(fd);
  }
  unavailableReason_ = "the lock file " + lockPath + " keeps changing";
  return Role::Unavailable;
}

// One argument "ab" takes 14 bytes: 4 of magic, 4 for the count 1, 4 for the length 2, then the
// text.
std::string SingleInstance::encodeArguments(const std::vector<std::string>& arguments) {
  std::string out(kMagic, sizeof(kMagic));
  appendU32(out, static_cast<uint32_t>(arguments.size()));
  for (const auto& argument : arguments) {
    appendU32(out, static_cast<uint32_t>(argument.size()));
    out += argument;
  }
  return out;
}

// Returns true with complete still false when the bytes are a valid beginning, so the caller can
// wait for more. Each call parses from the start, and until complete is set, arguments may hold
// only the first few.
bool SingleInstance::decodeArguments(const std::string& bytes, std::vector<std::string>* arguments, bool* complete) {
  *complete = false;
  arguments->clear();
  if (bytes.size() > kMaxMessageBytes) return false;
  // Compares only what has arrived, so two correct bytes pass and one wrong byte fails at once.
  size_t prefix = std::min(bytes.size(), sizeof(kMagic));
  if (std::memcmp(bytes.data(), kMagic, prefix) != 0) return false;
  size_t pos = sizeof(kMagic);
  if (bytes.size() < pos) return true;
  uint32_t count = 0;
  if (!readU32(bytes, pos, &count)) return true;
  if (count > kMaxArguments) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!readU32(bytes, pos, &size)) return true;
    if (size > kMaxMessageBytes) return false;
    // Written as a subtraction from the remaining bytes, so pos + size is never computed and
    // cannot overflow.
    if (bytes.size() - pos < size) return true;
    arguments->push_back(bytes.substr(pos, size));
    pos += size;
  }
  if (pos != bytes.size()) return false;  // trailing bytes
  *complete = true;
  return true;
}

// One deadline covers connecting, sending and waiting for the answer. False covers failure,
// timeout and a refusal alike.
bool SingleInstance::forward(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout) {
  const std::string path = socketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero has to fit too, so the longest usable path is one byte shorter than
  // sun_path.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto deadline = Clock::now() + timeout;

  int fd = -1;
  for (;;) {
    // A new socket for each attempt, since POSIX leaves a socket's state unspecified after a
    // failed connect().
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    close(fd);
    fd = -1;
    // The first instance holds the lock but may not listen yet.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Checked before the first byte is sent, so another user's listener learns nothing of the
  // arguments.
  if (!peerIsSameUser(fd)) return false;

  const std::string message = encodeArguments(arguments);
  size_t sent = 0;
  while (sent < message.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    // May take only part of the message, hence the loop; MSG_NOSIGNAL turns a vanished peer into
    // an error instead of a SIGPIPE that would end the process.
    ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  while (reply.size() < sizeof(kAck) - 1) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char buf[16];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the primary closed the connection without answering in full.
    if (n <= 0) return false;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply.compare(0, sizeof(kAck) - 1, kAck) == 0;
}

bool SingleInstance::listen(std::function<void(std::vector<std::string>, Reply)> onArguments) {
  if (lockFd_ < 0) return false;
  // Holding the lock, any socket file left here belongs to a process that is gone.
  ::unlink(socketPath().c_str());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(QString::fromStdString(socketPath()))) {
    server_.reset();
    return false;
  }
  // Shared because each connection's lambda keeps its own reference to the one callback.
  auto handler = std::make_shared<std::function<void(std::vector<std::string>, Reply)>>(std::move(onArguments));
  QLocalServer* server = server_.get();
  QObject::connect(server, &QLocalServer::newConnection, server, [server, handler] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      auto buffer = std::make_shared<std::string>();
      QPointer<QLocalSocket> guard(socket);
      // A peer that never finishes its message is dropped.
      QTimer::singleShot(5000, socket, [guard] {
        if (guard) guard->abort();
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, handler] {
        QByteArray chunk = socket->readAll();
        buffer->append(chunk.constData(), static_cast<size_t>(chunk.size()));
        std::vector<std::string> arguments;
        bool complete = false;
        if (!decodeArguments(*buffer, &arguments, &complete)) {
          socket->abort();
          return;
        }
        // The buffer keeps the partial message, and the next readyRead decodes it again with the
        // new bytes added.
        if (!complete) return;
        QPointer<QLocalSocket> guard(socket);
        Reply reply = [guard](bool accepted) {
          // Back on the socket's thread, whichever thread answered.
          QMetaObject::invokeMethod(
              guard.data(),
              [guard, accepted] {
                if (!guard) return;
                const char* answer = accepted ? kAck : kRefused;
                guard->write(answer, 3);
                guard->flush();
                guard->disconnectFromServer();
              },
              Qt::QueuedConnection);
        };
        // With no callback set, complete messages are still answered as accepted.
        if (*handler) {
          (*handler)(std::move(arguments), std::move(reply));
        } else {
          reply(true);
        }
      });
    }
  });
  return true;
}

}  // namespace platform
