#pragma once

// An HTTP/1.1 server on loopback that runs on a thread of its own, so it goes on sending while
// a test holds the GUI thread: every request gets a 200 whose body is as long as asked (with its
// length announced) or never ends (no length), sent as fast as the client takes it. Plain HTTP,
// or HTTPS with the server configuration given.

#include <malloc.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tests/resident_memory.h"

namespace testing_support {

class StreamingServer {
 public:
  struct Options {
    // HTTPS with this configuration (its certificate and key) when set.
    std::optional<QSslConfiguration> tls;
    // The body's length, or none: the body never ends.
    std::optional<int64_t> bodyBytes;
  };

  explicit StreamingServer(Options options) : options_(std::move(options)) {
    std::promise<quint16> port;
    auto listening = port.get_future();
    thread_.reset(QThread::create([this, &port] { run(port); }));
    thread_->start();
    port_ = listening.get();
  }

  ~StreamingServer() {
    {
      std::lock_guard lock(mutex_);
      if (loop_) QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }
    thread_->wait();
  }

  std::string url(const std::string& path) const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The bytes the system took from the server so far, over every connection.
  int64_t sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // Holds the calling thread until `bytes` were sent in all, or the sending stood still for
  // `still` (the client stopped taking bytes); returns what was sent.
  int64_t holdUntil(int64_t bytes, std::chrono::milliseconds still,
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    const auto end = clock::now() + limit;
    int64_t last = sent_;
    auto lastMove = clock::now();
    while (sent_ < bytes && clock::now() < end) {
      moved_.wait_for(lock, std::chrono::milliseconds(20));
      if (sent_ != last) {
        last = sent_;
        lastMove = clock::now();
      } else if (clock::now() - lastMove >= still) {
        break;
      }
    }
    return sent_;
  }

 private:
  static constexpr qint64 kBlock = 256 << 10;

  void run(std::promise<quint16>& port) {
    QEventLoop loop;
    std::unique_ptr<QTcpServer> server;
    if (options_.tls) {
      auto tls = std::make_unique<QSslServer>();
      tls->setSslConfiguration(*options_.tls);
      server = std::move(tls);
      QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [&] {
        while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
      });
    } else {
      server = std::make_unique<QTcpServer>();
      QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [&] {
        while (QTcpSocket* socket = server->nextPendingConnection()) serve(socket);
      });
    }
    server->listen(QHostAddress::LocalHost, 0);
    {
      std::lock_guard lock(mutex_);
      loop_ = &loop;
    }
    port.set_value(server->serverPort());
    loop.exec();
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }

  void serve(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto request = std::make_shared<QByteArray>();
    auto left = std::make_shared<int64_t>(options_.bodyBytes.value_or(-1));
    auto answered = std::make_shared<bool>(false);
    // One block waits in the socket at most, encrypted or not: the rest is sent as the system
    // takes it.
    auto* tls = qobject_cast<QSslSocket*>(socket);
    auto waiting = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    auto pump = [socket, left, answered, waiting] {
      static const QByteArray block(kBlock, 'x');
      // A TLS socket reports what it wrote of its handshake too: no body before the request.
      if (!*answered || socket->state() != QAbstractSocket::ConnectedState) return;
      while (waiting() < kBlock && *left != 0) {
        const qint64 n = *left < 0 ? kBlock : std::min<int64_t>(kBlock, *left);
        socket->write(block.constData(), n);
        if (*left > 0) *left -= n;
      }
      if (*left == 0 && waiting() == 0) socket->disconnectFromHost();
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answered, pump] {
      request->append(socket->readAll());
      if (*answered || !request->contains("\r\n\r\n")) return;
      *answered = true;
      QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
      if (options_.bodyBytes) head += "Content-Length: " + QByteArray::number(*options_.bodyBytes) + "\r\n";
      socket->write(head + "\r\n");
      pump();
    });
    // Counted as the system takes the bytes: for HTTPS, the encrypted ones.
    auto taken = [this, pump](qint64 n) {
      {
        std::lock_guard lock(mutex_);
        sent_ += n;
      }
      moved_.notify_all();
      pump();
    };
    if (tls)
      QObject::connect(tls, &QSslSocket::encryptedBytesWritten, tls, taken);
    else
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, taken);
  }

  Options options_;
  std::unique_ptr<QThread> thread_;
  quint16 port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable moved_;
  QEventLoop* loop_ = nullptr;
  int64_t sent_ = 0;
};

}  // namespace testing_support
