#pragma once

// Test access to the fake Vorla service that the test bed starts (VORLA_SERVICE_URL): scripted
// answers, the session it accepts, and the record of the requests it received. Also a private
// key-value store per test and a capture of the application log.

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <unistd.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/constants.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/auth_session.h"
#include "app/data/remote/api_service.h"
#include "app/data/remote/auth_interceptor.h"
#include "app/utils/logger.h"
#include "app_graph.h"
#include "control_client.h"
#include "qcoro_wait.h"

namespace testing_support {

using Json = nlohmann::ordered_json;

inline std::string serviceUrl() {
  const char* url = std::getenv("VORLA_SERVICE_URL");
  return url ? url : "";
}

// Synchronous calls to the controls of the fake service.
class FakeService : public ControlClient {
 public:
  using ControlClient::ControlClient;

  void reset() { call("POST", "reset"); }
  // Scripted answers: each {method?, path, times?, status?, body?, raw?, contentType?, delayMs?, reset?, hang?}.
  void rules(const Json& list) { call("POST", "rules", Json{{"rules", list}}); }
  // Serves the requests a "park" rule holds back (those to `path` only, when given).
  void release(const std::string& path = "") {
    call("POST", "release", path.empty() ? Json::object() : Json{{"path", path}});
  }
  Json session(const Json& change = Json::object()) { return call("POST", "session", change); }
  void setState(const Json& merge) { call("POST", "state", merge); }
  Json state() { return call("GET", "state"); }
  // Every request received (controls excepted), optionally only those to one path.
  Json requests(const std::string& path = "") {
    return call("GET", path.empty()
                           ? "requests"
                           : "requests?path=" + QUrl::toPercentEncoding(QString::fromStdString(path)).toStdString());
  }
  int count(const std::string& path) { return static_cast<int>(requests(path).size()); }
};

// Collects what the application logger writes while it lives.
class LogRecorder {
 public:
  LogRecorder() {
    common_utils::logger().setFilter(common_utils::Logger::Filter::development);
    previous_ = common_utils::logger().setSink([this](common_utils::LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogRecorder() { common_utils::logger().setSink(previous_); }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  common_utils::Logger::Sink previous_;
};

// A fresh fake service, a private store signed in as the seeded tester, and recorded
// sign-out effects.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (serviceUrl().empty()) GTEST_SKIP() << "VORLA_SERVICE_URL is not set (run under scripts/testbed.sh)";
    ASSERT_TRUE(home_.isValid());
    ::setenv("XDG_DATA_HOME", (home_.path().toStdString() + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path().toStdString() + "/config").c_str(), 1);
    graph_.emplace(graphOptions());
    // A tenant of the service of its own, so tests may run side by side.
    static int counter = 0;
    baseUrl_ = serviceUrl() + "t/p" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    service_ = std::make_unique<FakeService>(baseUrl_);
    service_->reset();

    auto config = std::make_shared<AppConfig>();
    config->apiBaseUrl = baseUrl_;
    Constants::config = config;
    watchSessionEnd();
  }

  void TearDown() override { graph_.reset(); }

  // What the application graph is built over (a test that plays the host gives its messenger).
  virtual main::AppServices::Options graphOptions() { return {}; }

  // A fresh run against the same store file: the session state (refresh and sign-out) built anew.
  void restart() {
    graph_->rebuild();
    watchSessionEnd();
  }

  // What the layers above see of a session that ended.
  void watchSessionEnd() {
    auto& session = graph_->services().authSession();
    QObject::connect(&session, &AuthSession::signingOut, &session,
                     [this](const std::string& loginType) { signedOut.push_back(loginType); });
    QObject::connect(&session, &AuthSession::signedOut, &session, [this] { ++loginPagesShown; });
  }

  // The seeded tester's session, as a signed-in client holds it.
  void signIn() {
    Json s = service().session();
    OnResponseCurrentUser user;
    user.user.id = 4217;
    user.user.username = "ada_plays";
    testing_support::waitFor(prefs().saveUser(user));
    testing_support::waitFor(
        prefs().saveTokens(s["accessToken"].get<std::string>(), s["refreshToken"].get<std::string>()));
  }

  ApiService::Settings settings() {
    ApiService::Settings s;
    s.baseUrl = baseUrl_;
    return s;
  }

  FakeService& service() { return *service_; }
  main::AppServices& services() { return graph_->services(); }
  AuthSession& session() { return graph_->services().authSession(); }
  SharedPrefsHelper& prefs() { return graph_->prefs(); }
  local::KeyValueStore& kv() { return graph_->kv(); }

  std::vector<std::string> signedOut;
  int loginPagesShown = 0;

 private:
  QTemporaryDir home_;
  ConstantsScope constants_;
  std::optional<AppGraph> graph_;
  std::string baseUrl_;
  std::unique_ptr<FakeService> service_;
};

}  // namespace testing_support

namespace testing_support {

// Runs a task to its end, or gives up after `limit` (a hang is a test failure, not a stuck run).
template <typename T>
std::optional<T> waitWithin(QCoro::Task<T> task, std::chrono::milliseconds limit, std::exception_ptr* error) {
  QEventLoop loop;
  bool finished = false;
  std::optional<T> value;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      value.emplace(co_await std::move(task));
    } catch (...) {
      *error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  if (!finished) loop.exec();
  EXPECT_TRUE(finished) << "the request did not finish within " << limit.count() << " ms";
  return value;
}

}  // namespace testing_support
