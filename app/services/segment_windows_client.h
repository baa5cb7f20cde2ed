#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/config/constants.h"
#include "app/data/remote/shared_outcome.h"

namespace local {
class KeyValueStore;
}

// The application's own small client of the analytics collector: one POST per call to
// "<host>/v1/track" or "<host>/v1/identify", nothing queued or retried, failures only logged.
class SegmentWindowsClient {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr const char* kAnonymousIdKey = "SEGMENT_WINDOWS_ANONYMOUS_ID";

  // `store` keeps the installation's anonymous id.
  SegmentWindowsClient(std::shared_ptr<local::KeyValueStore> store, std::string writeKey, std::string host,
                       Clock clock = std::chrono::system_clock::now,
                       std::function<PackageInfo()> packageInfo = PackageInfo::fromPlatform);

  QCoro::Task<> track(std::string event, nlohmann::ordered_json properties);
  // Remembers the user id for every later call of this process, then sends the identify call.
  QCoro::Task<> identify(std::string userId, nlohmann::ordered_json traits);

  // The installation's anonymous id: cached, else stored, else a new UUID v4 that is stored.
  QCoro::Task<std::string> anonymousId();

  const std::optional<std::string>& userId() const { return userId_; }

  // Calls made while held keep their time stamps and are sent, in order, once released: the
  // first request sets up TLS, which the first page should not wait for.
  void holdSends();
  void releaseSends();

  // "Basic " + base64(writeKey + ":").
  // What the events say of the system: {"name": "Linux", "version": the kernel release}.
  static nlohmann::ordered_json operatingSystem();
  static std::string authorization(const std::string& writeKey);
  // UTC ISO-8601 with milliseconds, microseconds when they are not zero, and "Z".
  static std::string timestamp(std::chrono::system_clock::time_point t);
  static std::string newUuidV4();

 private:
  QCoro::Task<> post(std::string kind, nlohmann::ordered_json body);
  nlohmann::ordered_json context();

  std::shared_ptr<local::KeyValueStore> store_;
  std::string writeKey_;
  std::string host_;
  Clock clock_;
  std::function<PackageInfo()> packageInfoSource_;
  std::optional<PackageInfo> packageInfo_;
  std::optional<std::string> userId_;
  std::optional<std::string> anonymousId_;
  std::unique_ptr<QNetworkAccessManager> network_;
  std::shared_ptr<SharedOutcome> released_;  // null or finished: not held
};
