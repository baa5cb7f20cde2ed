#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: records each request and answers with the
// status and body set last, closing the connection after each answer (or without one, when
// told to drop connections).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(int status = 200, std::string body = "{}") : status_(status), body_(std::move(body)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          tryAnswer(socket, *buffer);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  void answerWith(int status, std::string body, std::string contentType = "application/json") {
    status_ = status;
    body_ = std::move(body);
    contentType_ = std::move(contentType);
    drop_ = false;
    endless_ = false;
  }
  // Requests to `path` (the query aside) get this answer instead, with `headers` added
  // ("Location: ..." makes a redirect).
  void answerPath(const std::string& path, int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
    paths_[path] = PathAnswer{status, std::move(body), std::move(headers)};
  }
  // Every answer is a 200 whose body never ends (no length; a block more each time the last
  // went out), until the client closes the connection.
  void answerEndless() { endless_ = true; }
  // How many body bytes the endless answers handed to the network so far.
  int64_t endlessBytesSent() const { return endlessSent_; }
  // How many endless answers are still going out (the client has not closed them).
  int endlessAnswersOpen() const { return endlessOpen_; }
  // Requests are read and recorded, then the connection closes with no answer.
  void dropConnections() { drop_ = true; }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  const std::vector<RecordedRequest>& requests() const { return requests_; }

  // Runs the event loop until `count` requests have arrived or `timeoutMs` passed.
  bool waitForRequests(size_t count, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (requests_.size() < count && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return requests_.size() >= count;
  }

 private:
  void tryAnswer(QTcpSocket* socket, QByteArray& buffer) {
    int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    RecordedRequest r;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0).toStdString();
    r.path = first.value(1).toStdString();
    size_t length = 0;
    for (int i = 1; i < lines.size(); ++i) {
      int colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      std::string name = lines[i].left(colon).trimmed().toLower().toStdString();
      std::string value = lines[i].mid(colon + 1).trimmed().toStdString();
      if (name == "content-length") length = std::stoul(value);
      r.headers[name] = value;
    }
    if (static_cast<size_t>(buffer.size()) < end + 4 + length) return;
    r.body = buffer.mid(end + 4, static_cast<qsizetype>(length)).toStdString();
    buffer.clear();
    requests_.push_back(std::move(r));
    if (drop_) {
      socket->disconnectFromHost();
      return;
    }
    if (endless_) {
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
      auto more = [this, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0) return;
        socket->write(QByteArray(kEndlessBlock, 'x'));
        endlessSent_ += kEndlessBlock;
      };
      QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
      ++endlessOpen_;
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { --endlessOpen_; });
      more();
      return;
    }
    int status = status_;
    std::string body = body_;
    QByteArray extra;
    if (auto it = paths_.find(requests_.back().path.substr(0, requests_.back().path.find('?'))); it != paths_.end()) {
      status = it->second.status;
      body = it->second.body;
      for (const auto& [name, value] : it->second.headers)
        extra += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) +
                        " X\r\nContent-Type: " + QByteArray::fromStdString(contentType_) + "\r\n" + extra +
                        "Content-Length: " + QByteArray::number(static_cast<qsizetype>(body.size())) +
                        "\r\nConnection: close\r\n\r\n" + QByteArray::fromStdString(body);
    socket->write(answer);
    socket->disconnectFromHost();
  }

  // Large enough that a client's bound of tens of MiB is reached in a few turns of the event
  // loop, however busy the machine.
  static constexpr qsizetype kEndlessBlock = 1 << 20;

  struct PathAnswer {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  QTcpServer server_;
  std::map<std::string, PathAnswer> paths_;
  int status_;
  std::string body_;
  std::string contentType_ = "application/json";
  bool drop_ = false;
  bool endless_ = false;
  int64_t endlessSent_ = 0;
  int endlessOpen_ = 0;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testing_support
