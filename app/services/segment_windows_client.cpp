/*
 * Sends analytics events to a collector over HTTP as JSON. Tracking and identifying each build a
 * body around the anonymous id and hand it to a common step that adds message id, time and
 * context, waits while sends are held, and posts it. Standard exceptions in that step are logged
 * and not passed to the caller. The user id set by identifying is shared state that later tracked
 * events carry.
 */
#include "app/services/segment_windows_client.h"

#include <sys/utsname.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>
#include <QCoroNetworkReply>
#include <ctime>

#include "app/data/local/key_value_store.h"
#include "app/utils/bounded_download.h"
#include "app/utils/logger.h"

using json = nlohmann::ordered_json;

namespace {
// Posts that hang while offline must not pile up.
constexpr int kPostTimeoutMs = 10000;
}  // namespace

// Trailing slashes are cut from the host because the request path is appended with its own leading
// slash.
SegmentWindowsClient::SegmentWindowsClient(std::shared_ptr<local::KeyValueStore> store, std::string writeKey,
                                           std::string host, Clock clock, std::function<PackageInfo()> packageInfo)
    : store_(std::move(store)),
      writeKey_(std::move(writeKey)),
      host_(std::move(host)),
      clock_(std::move(clock)),
      packageInfoSource_(std::move(packageInfo)),
      network_(std::make_unique<QNetworkAccessManager>()) {
  // The write key goes in the Authorization header: it stays with the collector's own origin.
  network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
  while (!host_.empty() && host_.back() == '/') host_.pop_back();
}

// Posts that reach the check from now on wait until the release. A hold still in force is kept,
// since replacing its outcome would strand the posts already waiting on it.
void SegmentWindowsClient::holdSends() {
  if (!released_ || released_->done()) released_ = std::make_shared<SharedOutcome>();
}

void SegmentWindowsClient::releaseSends() {
  if (released_ && !released_->done()) released_->finish();
}

// Basic authentication with the key as user name and an empty password: "abc" is encoded as "abc:"
// and gives "Basic YWJjOg==".
std::string SegmentWindowsClient::authorization(const std::string& writeKey) {
  return "Basic " + QByteArray::fromStdString(writeKey + ":").toBase64().toStdString();
}

// Writes UTC time with three fraction digits, or six when the microseconds are not whole
// milliseconds: 250000 gives ".250" and 250001 gives ".250001".
std::string SegmentWindowsClient::timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  int64_t seconds = micros / 1000000;
  int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. One
  // microsecond before the epoch becomes second -1 with fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::time_t tt = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char frac[16];
  if (fraction % 1000 == 0)
    std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(fraction / 1000));
  else
    std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(fraction));
  return std::string(buf) + frac + "Z";
}

std::string SegmentWindowsClient::newUuidV4() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

QCoro::Task<std::string> SegmentWindowsClient::anonymousId() {
  // Copies: co_return of an lvalue moves from it.
  if (anonymousId_) co_return std::string(*anonymousId_);
  // The local pointer keeps the store alive across the awaited write.
  auto store = store_;
  if (!store) throw std::logic_error("the analytics client has no store for its anonymous id");
  if (auto stored = store->getString(kAnonymousIdKey); stored && !stored->empty()) {
    anonymousId_ = *stored;
    co_return std::string(*stored);
  }
  std::string fresh = newUuidV4();
  // Remembered before the write suspends, so that a call arriving meanwhile gets this id instead
  // of creating a second one.
  anonymousId_ = fresh;
  co_await store->setString(kAnonymousIdKey, fresh);
  co_return fresh;
}

json SegmentWindowsClient::operatingSystem() {
  struct utsname system {};
  // If the system cannot be queried, the name alone is sent, without a version.
  if (::uname(&system) != 0) return {{"name", "Linux"}};
  return {{"name", system.sysname}, {"version", system.release}};
}

json SegmentWindowsClient::context() {
  // The package data is fetched at the first post and reused for later ones.
  if (!packageInfo_) packageInfo_ = packageInfoSource_();
  return {{"app",
           {{"name", packageInfo_->appName},
            {"namespace", packageInfo_->packageName},
            {"version", packageInfo_->version},
            {"build", packageInfo_->buildNumber}}},
          {"os", operatingSystem()},
          {"library", {{"name", "segment_windows_client"}, {"version", "1.0.0"}}}};
}

QCoro::Task<> SegmentWindowsClient::track(std::string event, json properties) {
  // Bound to a local first: g++ 12 loses the value when an awaited result is assigned
  // straight into a container element.
  std::string anon = co_await anonymousId();
  json body = json::object();
  // Before any identify call the event carries the anonymous id alone.
  if (userId_) body["userId"] = *userId_;
  body["anonymousId"] = anon;
  body["event"] = std::move(event);
  body["properties"] = std::move(properties);
  co_await post("track", std::move(body));
}

QCoro::Task<> SegmentWindowsClient::identify(std::string userId, json traits) {
  // Set before the first suspension, so events tracked while this call waits already carry the
  // user.
  userId_ = userId;
  std::string anon = co_await anonymousId();
  json body = {{"userId", userId}};
  body["anonymousId"] = anon;
  body["traits"] = std::move(traits);
  co_await post("identify", std::move(body));
}

QCoro::Task<> SegmentWindowsClient::post(std::string kind, json body) {
  try {
    body["messageId"] = newUuidV4();
    // Taken before the wait below, so a held event reports when it was posted and not when it was
    // finally sent.
    body["timestamp"] = timestamp(clock_());
    body["context"] = context();
    if (released_ && !released_->done()) {
      // The local copy keeps this outcome alive even if a later hold puts a new one in the member.
      auto released = released_;
      co_await *released;
    }
    QNetworkRequest request{QUrl(QString::fromStdString(host_ + "/v1/" + kind))};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", QByteArray::fromStdString(authorization(writeKey_)));
    request.setTransferTimeout(kPostTimeoutMs);
    // The answer's body is never read: an endless one waits in the reply's read buffer until the
    // transfer times out.
    QNetworkReply* reply = sendBounded(network_.get(), request, "POST", QByteArray::fromStdString(body.dump()));
    co_await qCoro(reply).waitForFinished();
    // Deletion is deferred to the event loop, so the reply can still be read below as long as
    // nothing suspends in between.
    reply->deleteLater();
    // Any answer of the collector, an error status too, is left alone; only a request that got
    // no answer at all is reported.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
      throw std::runtime_error(reply->errorString().toStdString());
  } catch (const std::exception& e) {
    common_utils::logger().e("SegmentWindowsClient." + kind + " failed: " + e.what());
  }
}
