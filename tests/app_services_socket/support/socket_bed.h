#pragma once

// What the notification socket's tests share: a private key-value store per test, a capture of
// the application log, a manual clock, and (integration tests) a namespace of its own on the
// reference Socket.IO server that the test bed starts (VORLA_SOCKET_URL), with its controls.

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/clock.h"
#include "app_graph.h"
#include "app_local/support/scratch_store.h"
#include "app_remote/support/fake_service.h"
#include "qcoro_wait.h"

namespace testing_support {

inline std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class PrivateStoreTest : public ScratchStore {
 protected:
  void storeToken(const std::string& token) { testing_support::waitFor(prefs().setAuthToken(token)); }

  ManualClock clock;
  LogRecorder log;
};

// A SocketService pointed at a fresh namespace of the reference server.
class SocketServerTest : public PrivateStoreTest {
 protected:
  void SetUp() override {
    if (envText("VORLA_SOCKET_URL").empty())
      GTEST_SKIP() << "VORLA_SOCKET_URL is not set (run under scripts/testbed.sh)";
    PrivateStoreTest::SetUp();
    static int counter = 0;
    nsp_ = "/t/p" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // Both of the server's ports share its namespaces; the controls are reached over http.
    server_ = std::make_unique<FakeService>(envText("VORLA_SOCKET_URL") + nsp_.substr(1) + "/");
  }

  virtual std::string serverUrl() { return envText("VORLA_SOCKET_URL"); }

  // The service's settings: the namespace's address, with the trailing "/" of a base address.
  std::shared_ptr<AppConfig> config() {
    auto c = std::make_shared<AppConfig>();
    c->apiBaseUrl = envText("VORLA_SERVICE_URL");
    c->socketUrl = serverUrl() + nsp_.substr(1) + "/";
    return c;
  }
  SocketService::Options options() {
    SocketService::Options o;
    o.clock = &clock;
    o.random = [] { return 0.0; };  // no spread: the first reconnection waits exactly 2 s
    return o;
  }
  std::unique_ptr<SocketService> makeService() { return std::make_unique<SocketService>(prefs(), config(), options()); }

  Json control(const std::string& name, const Json& body = Json::object()) { return server_->call("POST", name, body); }
  Json serverState() { return server_->call("GET", "state"); }
  // Runs the event loop until the log holds `line` `times` times.
  bool logged(const std::string& line, size_t times = 1) {
    return pumpUntil([&] { return occurrences(log.all(), line) >= times; });
  }

  const std::string& nsp() const { return nsp_; }

 private:
  std::string nsp_;
  std::unique_ptr<FakeService> server_;
};

}  // namespace testing_support
