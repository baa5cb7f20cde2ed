/*
 * Sends one HTTPS POST over a fresh connection and returns the HTTP status, or -1 when no usable
 * answer came. Control runs straight through: connect a TCP socket, set up certificate and host
 * name checks, do the TLS handshake, write the request, then read until the connection ends.
 * Nothing is kept between calls, and the owning wrappers release everything on early returns.
 */
#include "platform/http_post/https_post.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace platform {

namespace {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Returns a connected descriptor that the caller must close, or -1.
int connectTo(const std::string& host, int port, std::chrono::milliseconds timeout) {
  if (host.empty()) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  timeval tv{};
  // Splits milliseconds into whole seconds and microseconds: 2500 ms gives 2 s and 500000 us. The
  // limit holds for each socket call, not for the whole exchange.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  // Tries the addresses in the resolver's order, and the first that connects wins.
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Bounds the connect as well as every later read and write.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

bool writeAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t written = 0;
    if (SSL_write_ex(ssl, data.data() + done, data.size() - done, &written) != 1) return false;
    done += written;
  }
  return true;
}

}  // namespace

int httpsPost(const std::string& host, int port, const std::string& path, const std::string& userAgent,
              const std::string& headers, const std::string& body, std::chrono::milliseconds timeout) {
  // Declared before the TLS objects, so it is destroyed after them and the descriptor stays open
  // while they are freed.
  Socket socket(connectTo(host, port, timeout));
  if (socket.fd() < 0) return -1;

  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return -1;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx.get());
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
  if (!ssl) return -1;
  SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  // Ties the peer check to this host: without it, a valid certificate for some other name would
  // pass. It must be set before the handshake.
  if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return -1;
  SSL_set_fd(ssl.get(), socket.fd());
  if (SSL_connect(ssl.get()) != 1) {
    // OpenSSL's error queue belongs to the thread, so entries left here could confuse its next TLS
    // call.
    ERR_clear_error();
    return -1;
  }

  std::string request = "POST " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\n";
  request += "Host: " + host + "\r\n";
  request += "User-Agent: " + userAgent + "\r\n";
  // `headers` comes without a final line break. When empty it is skipped, because a bare line
  // break would end the header section early.
  if (!headers.empty()) request += headers + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body;
  if (!writeAll(ssl.get(), request)) {
    ERR_clear_error();
    return -1;
  }

  // Only the status line matters; the rest of the answer is read and thrown away.
  std::string head;
  char buf[4096];
  for (;;) {
    size_t got = 0;
    if (SSL_read_ex(ssl.get(), buf, sizeof(buf), &got) != 1) break;
    // Stops growing once 64 bytes are in, while the loop goes on draining the answer.
    if (head.size() < 64) head.append(buf, got);
  }
  ERR_clear_error();
  SSL_shutdown(ssl.get());
  int status = -1;
  // In "HTTP/1.1 204 No Content" the code starts at index 9, so 12 bytes are needed and "204"
  // gives 204.
  if (head.rfind("HTTP/1.", 0) == 0 && head.size() >= 12) {
    status = std::atoi(head.substr(9, 3).c_str());
  }
  return status > 0 ? status : -1;
}

}  // namespace platform
