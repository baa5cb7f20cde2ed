// Every request the fake service answers, answered in hostile forms, with the real application
// on the test bed's display. A tour of the pages first finds which pages ask for what; then, for
// each request and each form, the service answers that request in the form and the pages that ask
// for it open again, while the GUI thread is watched (its longest stall and its own CPU time) and
// the process's memory is sampled. The application must live through every row and keep its
// memory within the form's bound; the stall and CPU of each row are printed (the goal is under
// 100 ms each; bench/hostile_answers_bench.sh collects them).
//
// Forms of an answer (the service makes them from what it would have answered):
//   lists   every list not inside another list repeats its entries up to 3 000
//   texts   every text as long as the answer's bound (4 MiB) leaves room for, up to 4 MB each
// and of the notification socket, on the signed-in shell:
//   socket at the bound   messages just under the socket's message bound, back to back
//   socket 500 a second   small notifications at 500 a second for three seconds
//
// The rows, the requests no page of the tour asks for, and the figures go to stdout.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPropertyAnimation>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#include "app/data/graphql/graphql_service.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_feature.h"
#include "app/home/shell_model.h"
#include "app/main/my_app.h"
#include "app/routes/navigator.h"
#include "app/services/socket/socket_io_client.h"
#include "app_remote/support/fake_service.h"
#include "bench/gui_stall.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "engine/method_result.h"

using testing_support::Json;
using testing_support::pumpUntil;

namespace {

// What a row may take beyond what the process held before it: far above what a sound page
// needs, far below what an answer built whole a thousand times over takes.
constexpr double kGrowthBoundMb = 1024;

double rssMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// The process's resident memory sampled every 5 ms on a thread of its own, so that a GUI thread
// held by a page still has its peak seen.
class MemoryWatch {
 public:
  MemoryWatch()
      : peak_(rssMb()), sampler_([this] {
          while (!stop_) {
            const double now = rssMb();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~MemoryWatch() {
    stop_ = true;
    sampler_.join();
  }
  double peakMb() const { return peak_; }

 private:
  std::atomic<double> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

struct Row {
  std::string request;
  std::string form;
  std::string pages;
  double stallMs = 0;
  double guiCpuMs = 0;
  double growthMb = 0;
};

std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A page of the tour: how it opens.
struct Stop {
  std::string name;
  std::function<void()> open;
};

class HostileAnswers : public testing_support::ServiceTest {
 protected:
  main::AppServices::Options graphOptions() override {
    main::AppServices::Options options;
    options.messenger = engine_.appMessenger();
    return options;
  }

  void SetUp() override {
    if (envText("DISPLAY").empty() || envText("VORLA_SOCKET_URL").empty())
      GTEST_SKIP() << "needs the test bed's display and Socket.IO server (run under scripts/testbed.sh)";
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    static int counter = 0;
    const std::string nsp = "t/sweep" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/";
    socketServer_ = std::make_unique<testing_support::FakeService>(envText("VORLA_SOCKET_URL") + nsp);
    auto config = std::make_shared<AppConfig>(*Constants::config);
    config->socketUrl = envText("VORLA_SOCKET_URL") + nsp;
    config->studioBaseUrl = "https://studio.example.org/";
    config->webBaseUrl = "https://vorla.example.org/";
    Constants::config = config;
    // The host's web window: opened and closed on request, as the recorder plug-in answers.
    host_ = std::make_unique<engine::MethodChannel>(engine_.platformMessenger(), "gg.vorla.brenvik.recorder");
    host_->setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
      if (call.method == "openWebView" || call.method == "closeWebView") return result->success();
      result->notImplemented();
    });
    testing_support::waitFor(services().graphQL().rebuild());
    app_ = std::make_unique<main::MyApp>(services().navigator(), "LoginPage", std::nullopt);
    app_->resize(1280, 800);
    app_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app_.get()));
  }

  void TearDown() override {
    app_.reset();
    host_.reset();
    ServiceTest::TearDown();
  }

  Navigator& nav() { return services().navigator(); }

  // Until the page has been quiet a while (no turn of the event loop over 2 ms of CPU, nothing
  // sliding), at most `limitMs`.
  void settle(int limitMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    do {
      gui_stall::spinQuiet(300, limitMs);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (clock.elapsed() < limitMs && sliding());
  }
  bool sliding() {
    for (auto* a : app_->findChildren<QPropertyAnimation*>())
      if (a->propertyName() == "pos" && a->state() == QAbstractAnimation::Running) return true;
    return false;
  }

  // The pages of the tour, each opened alone: the shell's tabs, every request's details and
  // the pages of the profile and of a request's preparation.
  std::vector<Stop> tour() {
    std::vector<Stop> stops;
    stops.push_back({"shell", [this] {
                       nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
                     }});
    const std::pair<int, const char*> tabs[] = {{shell::playtests, "playtests tab"},
                                                {shell::notifications, "notifications tab"},
                                                {shell::studios, "studios tab"},
                                                {shell::profile, "profile tab"},
                                                {shell::home, "home tab"}};
    for (const auto& [tab, name] : tabs)
      stops.push_back(
          {name, [this, tab = tab] {
             if (nav().pages() != std::vector<std::string>{"BottomNavPage"}) {
               nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
               settle(5000);  // the shell's own start picks its first tab
             }
             services().home().bottomNavBloc().add(ChangeTabEvent{tab, 0});
           }});
    const Json held = service().call("GET", "list");
    for (const Json& r : held["requests"]) {
      const std::string id = std::to_string(r["id"].get<int64_t>());
      stops.push_back({"details " + id + " (" + r["kind"].get<std::string>() + ")", [this, id] {
                         nav().pushNamedAndRemoveAll("PlaytestDetails",
                                                     QVariantMap{{"requestId", QString::fromStdString(id)},
                                                                 {"routeFrom", QString("Playtests")}});
                       }});
    }
    stops.push_back({"nda", [this] {
                       nav().pushNamedAndRemoveAll("PlaytestNdaPage", QVariantMap{{"responseId", QString("5531")},
                                                                                  {"reqId", 812},
                                                                                  {"isMock", false},
                                                                                  {"title", QString("NDA")}});
                     }});
    stops.push_back({"profile form", [this] {
                       nav().pushNamedAndRemoveAll("SignupPage", QVariantMap{{"isFromEditProfile", true}});
                     }});
    stops.push_back({"genres", [this] {
                       nav().pushNamedAndRemoveAll(
                           "ChooseGameGenrePage",
                           QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", false}});
                     }});
    stops.push_back({"games", [this] {
                       nav().pushNamedAndRemoveAll("GamePlayedPage", QVariantMap{{"isFromEditProfile", true},
                                                                                 {"isFromUpdatePreference", false}});
                     }});
    stops.push_back({"studios page", [this] { nav().pushNamedAndRemoveAll("StudioPage"); }});
    return stops;
  }

  // A page that asks the service for nothing, between the stops.
  void leave() {
    nav().pushNamedAndRemoveAll("ScreenRecordTutorial");
    settle(3000);
  }

  // Each route of the service ("METHOD pattern") with the paths the tour asked it at and the
  // stops that asked.
  struct Reached {
    std::set<std::string> paths;
    std::vector<size_t> stops;
  };

  static bool matches(const std::string& pattern, const std::string& path) {
    const QStringList a = QString::fromStdString(pattern).split('/');
    const QStringList b = QString::fromStdString(path).split('/');
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
      if (!a[i].startsWith(':') && a[i] != b[i]) return false;
    return true;
  }

  std::map<std::string, Reached> walkTour(const std::vector<Stop>& stops, const Json& routes) {
    std::map<std::string, Reached> reached;
    for (size_t i = 0; i < stops.size(); ++i) {
      service().call("DELETE", "requests");
      stops[i].open();
      settle();
      std::cout << "[ tour ] " << stops[i].name << ":";
      for (const Json& r : service().requests()) {
        std::cout << " " << r["method"].get<std::string>() << " " << r["path"].get<std::string>() << ";";
        const std::string method = r["method"], path = r["path"];
        for (const Json& route : routes) {
          if (route["method"] != method || !matches(route["path"], path)) continue;
          Reached& to = reached[method + " " + route["path"].get<std::string>()];
          to.paths.insert(path);
          if (to.stops.empty() || to.stops.back() != i) to.stops.push_back(i);
          break;
        }
      }
      std::cout << std::endl;
      leave();
    }
    return reached;
  }

  // Runs `act` with the GUI thread and memory watched; the row's figures.
  Row watched(const std::function<void()>& act) {
    Row row;
    const double before = rssMb();
    MemoryWatch memory;
    gui_stall::StallMeter meter;
    const double cpu = gui_stall::threadCpuMs();
    meter.start();
    act();
    row.stallMs = meter.stop();
    row.guiCpuMs = gui_stall::threadCpuMs() - cpu;
    row.growthMb = memory.peakMb() - before;
    return row;
  }

  void print(const std::vector<Row>& rows) {
    std::printf("\n%-72s %-12s %10s %10s %10s  %s\n", "request", "form", "stall_ms", "gui_cpu_ms", "growth_mb",
                "pages");
    for (const Row& r : rows)
      std::printf("%-72s %-12s %10.0f %10.0f %10.0f  %s\n", r.request.c_str(), r.form.c_str(), r.stallMs, r.guiCpuMs,
                  r.growthMb, r.pages.c_str());
    std::fflush(stdout);
  }

  // Every route of the service's JSON API, each in `form` on the pages that ask for it; the
  // routes are dealt out to `parts` runs (each run its own test, within a test's time), this
  // one taking those at `part`.
  void sweep(const std::string& form, size_t part, size_t parts) {
    const Json routes = service().call("GET", "routes");
    ASSERT_GT(routes.size(), 20u) << routes.dump();
    const std::vector<Stop> stops = tour();
    const std::map<std::string, Reached> reached = walkTour(stops, routes);

    std::vector<Row> rows;
    std::vector<std::string> unreached;
    size_t index = 0;
    for (const Json& route : routes) {
      const std::string key = route["method"].get<std::string>() + " " + route["path"].get<std::string>();
      const std::string path = route["path"];
      // The service's JSON: its API. Pictures, documents, web pages and files are other sweeps'.
      if (path.rfind("playtest/api/", 0) != 0 && path.rfind("api/", 0) != 0) continue;
      auto it = reached.find(key);
      if (it == reached.end()) {
        unreached.push_back(key);
        continue;
      }
      if (index++ % parts != part) continue;
      Json rules = Json::array();
      for (const std::string& p : it->second.paths)
        rules.push_back({{"method", route["method"]}, {"path", p}, {"times", -1}, {"hostile", form}});
      service().rules(rules);
      std::string pages;
      Row row = watched([&] {
        for (size_t i : it->second.stops) {
          pages += (pages.empty() ? "" : ", ") + stops[i].name;
          stops[i].open();
          settle();
        }
      });
      service().call("DELETE", "rules");
      leave();
      row.request = key;
      row.form = form;
      row.pages = pages;
      EXPECT_LT(row.growthMb, kGrowthBoundMb) << key << " in form " << form << " on " << pages;
      rows.push_back(row);
      std::cout << "[ swept ] " << key << " (" << form << "): " << row.stallMs << " ms stall, " << row.guiCpuMs
                << " ms GUI CPU, " << row.growthMb << " MB more" << std::endl;
    }
    print(rows);
    std::cout << "requests of the service's API that no page of the tour asks for:";
    for (const std::string& u : unreached) std::cout << "\n  " << u;
    std::cout << std::endl;
    EXPECT_GT(rows.size() * parts, 10u);
  }

  QWidget engineView_;
  engine::Engine engine_{&engineView_};
  std::unique_ptr<engine::MethodChannel> host_;
  std::unique_ptr<testing_support::FakeService> socketServer_;
  std::unique_ptr<main::MyApp> app_;
};

// A form and the share of the routes one run takes.
struct Sweep {
  const char* form;
  size_t part;
};
constexpr size_t kParts = 2;
void PrintTo(const Sweep& s, std::ostream* os) { *os << s.form << " part " << s.part + 1 << " of " << kParts; }

class HostileAnswerSweep : public HostileAnswers, public ::testing::WithParamInterface<Sweep> {};

TEST_P(HostileAnswerSweep, KeepsTheAppAliveAndItsMemoryBounded) { sweep(GetParam().form, GetParam().part, kParts); }

INSTANTIATE_TEST_SUITE_P(Forms, HostileAnswerSweep,
                         ::testing::Values(Sweep{"lists", 0}, Sweep{"lists", 1}, Sweep{"texts", 0}, Sweep{"texts", 1}),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           return std::string(info.param.form) + "_part" + std::to_string(info.param.part + 1);
                         });

// The signed-in shell with its socket: messages at the socket's bound back to back, and small
// ones at 500 a second.
TEST_F(HostileAnswers, SocketFloodsKeepTheShellAliveAndItsMemoryBounded) {
  nav().pushNamedAndRemoveAll("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
  ASSERT_TRUE(pumpUntil([&] { return socketServer_->call("GET", "state")["live"] == 1; }, std::chrono::seconds(15)))
      << socketServer_->call("GET", "state").dump();
  settle();
  const Json custom = {{"type", 1}, {"id", 812}, {"gameName", "Stellar Drift"}};
  struct Case {
    const char* form;
    Json message;
    int seconds;
  } cases[] = {
      {"at the bound",
       {{"shape", "map"},
        {"customData", custom},
        {"bodyBytes", socketio::SocketIoClient::kMaxMessageBytes - 1024},
        {"repeat", 40}},
       5},
      {"500 a second", {{"shape", "map"}, {"customData", custom}, {"repeat", 1500}, {"perSecond", 500}}, 4},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    Row row = watched([&] {
      socketServer_->call("POST", "emit", c.message);
      QTest::qWait(c.seconds * 1000);  // the flood runs its course while the window is watched
      settle();
    });
    row.request = "socket push_notification";
    row.form = c.form;
    row.pages = "shell";
    EXPECT_LT(row.growthMb, kGrowthBoundMb);
    EXPECT_EQ(socketServer_->call("GET", "state")["live"], 1) << "the socket did not stay connected";
    rows.push_back(row);
  }
  print(rows);
}

}  // namespace
