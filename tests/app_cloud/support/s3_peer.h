#pragma once

// Test access to the S3 and Cognito peer the test bed starts (VORLA_S3_URL): its controls, the
// requests it received, and the botocore signature oracle beside it.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QUrl>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "control_client.h"

namespace testing_support {

using Json = nlohmann::ordered_json;

inline std::string s3PeerUrl() {
  const char* url = std::getenv("VORLA_S3_URL");
  return url ? url : "";
}

class S3Peer : public ControlClient {
 public:
  using ControlClient::ControlClient;

  void registerCredentials(const std::string& access, const std::string& secret, const std::string& token) {
    call("POST", "credentials", Json{{"accessKeyId", access}, {"secretKey", secret}, {"sessionToken", token}});
  }
  void fault(const Json& f) { call("POST", "fault", f); }
  Json requests(const std::string& bucket) { return call("GET", "requests?bucket=" + encode(bucket)); }
  // The last request received for `key`, or null.
  Json lastRequest(const std::string& bucket, const std::string& key) {
    Json last;
    for (const auto& r : requests(bucket))
      if (r.value("key", "") == key) last = r;
    return last;
  }
  Json cognitoCalls() { return call("GET", "cognito"); }
  int cognitoCount(const std::string& pool, const std::string& target) {
    int n = 0;
    for (const auto& c : cognitoCalls())
      if (c.value("target", "") == target && c.value("pool", "") == pool) ++n;
    return n;
  }
  // The stored object, or nullopt when absent.
  std::optional<std::string> object(const std::string& bucket, const std::string& key) {
    auto [status, body] = raw("GET", "object?bucket=" + encode(bucket) + "&key=" + encode(key));
    if (status != 200) return std::nullopt;
    return body;
  }

  static std::string encode(const std::string& s) {
    return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
  }
};

// botocore's answer for a request description, or the answers for an array of them (see
// tests/fixtures/s3/sigv4_oracle.py).
inline Json sigv4Oracle(const Json& request) {
  QProcess python;
  python.start("python3", {QString(VORLA_SOURCE_DIR) + "/tests/fixtures/s3/sigv4_oracle.py"});
  python.write(QByteArray::fromStdString(request.dump()));
  python.closeWriteChannel();
  // Until it ends: loading botocore takes tens of seconds on a busy machine.
  python.waitForFinished(-1);
  return Json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
}

}  // namespace testing_support
