#pragma once

// Synchronous calls to the "__control/" endpoints of a local test peer (the fake service, the
// S3 peer): what a test uses to script the peer and to read what it received.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace testing_support {

class ControlClient {
 public:
  using Json = nlohmann::ordered_json;

  explicit ControlClient(std::string base) : base_(std::move(base)) {}

  // The answer's status and body.
  std::pair<int, std::string> raw(const std::string& method, const std::string& control, const Json& body = Json()) {
    QNetworkRequest request(QUrl(QString::fromStdString(base_ + "__control/" + control)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply =
        network_.sendCustomRequest(request, QByteArray::fromStdString(method),
                                   body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto bytes = reply->readAll().toStdString();
    reply->deleteLater();
    return {status, bytes};
  }
  // The answer's body as JSON (a discarded value when it is not JSON).
  Json call(const std::string& method, const std::string& control, const Json& body = Json()) {
    return Json::parse(raw(method, control, body).second, nullptr, false);
  }

 private:
  std::string base_;
  QNetworkAccessManager network_;
};

}  // namespace testing_support
