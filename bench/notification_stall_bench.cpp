// How long notifications and lists from the service hold the GUI thread. A 1 ms timer on the
// GUI thread measures the longest gap between its ticks ("stall_ms"): what the window would feel.
//  - BM_SocketMessageStall: a Socket.IO server on a thread of its own sends one
//    "push_notification" of the given size; the socket client takes it in and reads it as the
//    service does, and the GUI thread parses what reaches it. A message
//    over the socket's bound ends the connection, so that case waits for the reconnection too.
//  - BM_NotificationFlood: the server sends notifications at a steady rate (500 small ones a
//    second, or 4 MB ones at 4 a second) to the whole chain the shell runs: the socket service,
//    the shell's controller (each one stored, then shown) and the banner on a shown window.
//    Besides the stall it counts the notifications that reached the app ("heard"), the banners
//    shown and the GUI thread's own CPU time ("gui_cpu_ms"), which a loaded machine does not
//    inflate.
//  - BM_BannerStall: the banner shown for a notification read from JSON whose title, message and
//    body are that long (one word or words), laid out at the window's width and painted.
//  - BM_StudioListStall, BM_NotificationListStall, BM_PlaytestListStall: the Studios, bell and
//    playtests pages shown for a list of that many entries, until the list is on screen and the
//    page is idle; the playtests page is then scrolled to its end, a page at a time, as a tester
//    would ("scroll_stall_ms").
//  - BM_HomeRowStall: the home dashboard shown for that many active playtests, until its row
//    of them is on screen and the page is idle; the row is then scrolled sideways to its end, a
//    page at a time ("scroll_stall_ms").
//  - BM_LongNameStall: a username of 3.2 MB from the service, stored, read back and greeted as
//    the home page does.
//  - BM_GenreListStall: the genre chooser shown for that many genres of four sub-genres each,
//    until it is idle; then scrolled to its end a page at a time, and a sub-genre chosen there.
//  - BM_PlayedGameChipsStall: the played-games picker shown for a stored profile that lists that
//    many games, until it is idle; then scrolled to its end a page at a time, and the last chip
//    removed there.
//  - BM_SubmissionListStall: the details page's list of submissions for that many days read
//    from the service's answer, one of them with a file name that long, shown in a scroll area
//    until it is idle, then scrolled to its end a page at a time.
//
//   build/bench/notification_stall_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/data/repository/game_played_repository.h"
#include "app/account/preference_widgets.h"
#include "app/common/focus_ring.h"
#include "app/data/local/device_info_service.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/playtest/widgets/uploads_tab.h"
#include "app/routes/navigator.h"
#include "app/home/home_bloc.h"
#include "app/home/pages/home_tabs.h"
#include "app/home/widgets/notification_banner.h"
#include "app/common/request_card.h"
#include "app/common/display_components.h"
#include "app/services/socket/socket_io_client.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/json_read.h"
#include "app/utils/plain_label.h"
#include "bench/bench_support.h"
#include "bench/gui_stall.h"

namespace {

using gui_stall::spinQuiet;
using gui_stall::spinUntil;
using gui_stall::StallMeter;
using gui_stall::threadCpuMs;

// Waits for a task on a nested event loop.
template <typename T>
T testingWait(QCoro::Task<T> task) {
  QEventLoop loop;
  bool finished = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  auto runner = [&]() -> QCoro::Task<> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace(true);
    } else {
      value.emplace(co_await std::move(task));
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) loop.exec();
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// A Socket.IO server that speaks just enough Engine.IO for one client, on its own thread.
class TinyServer : public QObject {
 public:
  TinyServer() : server_(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
      QWebSocket* ws = server_.nextPendingConnection();
      ws->setParent(this);
      client_ = ws;
      ws->sendTextMessage(
          R"(0{"sid":"s","upgrades":[],"pingInterval":600000,"pingTimeout":600000,"maxPayload":1000000})");
      connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString& frame) {
        if (!frame.startsWith("40")) return;
        ws->sendTextMessage(R"(40{"sid":"n"})");
        joined_ = true;
      });
    });
  }
  quint16 port() const { return server_.serverPort(); }
  // A client has joined the namespace.
  bool joined() const { return joined_; }
  // Sends `count` notifications of type 1 with bodies of `bytes` letters, `perSecond` a second
  // in bursts every 10 ms (on the server's thread); `sent` counts them.
  void flood(int perSecond, qint64 bytes, int count) {
    QMetaObject::invokeMethod(this, [this, perSecond, bytes, count] {
      sent_ = 0;
      auto* tick = new QTimer(this);
      tick->setTimerType(Qt::PreciseTimer);
      QElapsedTimer* clock = new QElapsedTimer;
      clock->start();
      QString body(bytes, QChar('b'));
      connect(tick, &QTimer::timeout, this, [this, tick, clock, perSecond, count, body] {
        const int due = std::min<qint64>(count, clock->elapsed() * perSecond / 1000 + 1);
        for (; sent_ < due && client_; ++sent_)
          client_->sendTextMessage(QString(R"(42["push_notification",{"customData":"{\"type\":1,\"id\":%1}",)"
                                           R"("title":"Flood %1","message":"m","body":"%2"}])")
                                       .arg(sent_.load())
                                       .arg(body));
        if (sent_ >= count) {
          tick->deleteLater();
          delete clock;
        }
      });
      tick->start(10);
    });
  }
  int sent() const { return sent_; }
  // Sends one notification with a body of `bytes` letters (on the server's thread).
  void push(qint64 bytes) {
    QMetaObject::invokeMethod(this, [this, bytes] {
      if (!client_) return;
      QString frame = R"(42["push_notification",{"customData":"{\"type\":1,\"id\":7}","title":"t","body":")";
      frame += QString(bytes, QChar('b'));
      frame += "\"}]";
      client_->sendTextMessage(frame);
    });
  }

 private:
  QWebSocketServer server_;
  QWebSocket* client_ = nullptr;
  std::atomic<bool> joined_{false};
  std::atomic<int> sent_{0};
};

// The per-user folders of this run, in the scratch folder: the store and its key stay there.
void privateFolders() {
  static const bool done = [] {
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
      setenv(v, bench_support::scratch().c_str(), 1);
    return true;
  }();
  (void)done;
}

// A signed-in tester's store, with `username`.
std::unique_ptr<SharedPrefsHelper> signedIn(const std::string& name, const std::string& username) {
  privateFolders();
  auto store = std::make_shared<local::KeyValueStore>(bench_support::scratch() + name + ".json");
  auto prefs = std::make_unique<SharedPrefsHelper>(store);
  testingWait(prefs->init());
  testingWait(prefs->saveTokens("bench-token", "bench-refresh"));
  Json wire = {
      {"id", 4217}, {"email", "t@example.org"}, {"is_admin", false}, {"username", username}, {"dob", 946684800}};
  testingWait(prefs->saveUser(OnResponseCurrentUser{User::fromJson(wire)}));
  return prefs;
}

void BM_SocketMessageStall(benchmark::State& state) {
  const qint64 bytes = state.range(0);
  QThread serverThread;
  serverThread.start();
  auto* server = new TinyServer;
  server->moveToThread(&serverThread);

  socketio::SocketIoClient::Options options;
  options.reconnectionDelay = std::chrono::milliseconds(1);
  options.reconnectionDelayMax = std::chrono::milliseconds(1);
  options.randomizationFactor = 0;
  options.prepare = &SocketService::prepareEvent;  // as the service reads its messages
  socketio::SocketIoClient client("http://127.0.0.1:" + std::to_string(server->port()), options);
  QEventLoop loop;
  size_t stored = 0;
  QObject::connect(&client, &socketio::SocketIoClient::connected, &loop, &QEventLoop::quit);
  QObject::connect(&client, &socketio::SocketIoClient::eventReceived, &loop,
                   [&](const std::string&, const nlohmann::ordered_json& args, std::optional<int64_t>) {
                     const NotificationData n = SocketService::parseNotification(args.at(0));
                     stored = n.toJson().dump().size();
                     loop.quit();
                   });
  client.open();
  loop.exec();

  double worst = 0;
  for (auto _ : state) {
    StallMeter meter;
    meter.start();
    server->push(bytes);
    loop.exec();  // the notification, or (over the bound) the reconnection
    worst = std::max(worst, meter.stop());
  }
  state.counters["stall_ms"] = worst;
  state.counters["stored_bytes"] = static_cast<double>(stored);
  client.close();
  QMetaObject::invokeMethod(
      server, [server] { delete server; }, Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
}
BENCHMARK(BM_SocketMessageStall)
    ->ArgName("bytes")
    ->Arg(1000 * 1000)
    ->Arg(4000 * 1000)
    ->Arg(50 * 1000 * 1000)  // over the bound: dropped, and the socket connects again
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

std::string text(int64_t bytes, bool words) {
  if (!words) return std::string(static_cast<size_t>(bytes), 'w');
  std::string out;
  out.reserve(static_cast<size_t>(bytes) + 8);
  while (out.size() < static_cast<size_t>(bytes)) out += "harbour ";
  return out;
}

// Read from JSON as the socket or the store gives it, shown at once, laid out at the shell's
// width and painted: what the GUI thread does when a notification arrives (args: bytes of each
// text, 1 for words).
void BM_BannerStall(benchmark::State& state) {
  const std::string t = text(state.range(0), state.range(1) != 0);
  NotificationData whole;
  whole.customData.type = 1;
  whole.customData.id = 7;
  whole.title = t;
  whole.message = t;
  whole.body = t;
  const std::string wire = whole.toJson().dump();
  QWidget host;
  host.resize(900, 400);
  QImage target(900, 200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    const NotificationData shown = NotificationData::fromJson(json_read::parse(wire));
    NotificationBanner banner({}, {}, &host);
    banner.setFixedWidth(900);
    banner.present(shown, true);
    banner.slide()->setCurrentTime(banner.slide()->duration());
    QPainter painter(&target);
    banner.render(&painter);
  }
}
BENCHMARK(BM_BannerStall)
    ->ArgNames({"bytes", "words"})
    ->ArgsProduct({{1000 * 1000, 4000 * 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The socket as the shell hears it: connect and listen go to the real service.
class ServiceSource : public NotificationSource {
 public:
  explicit ServiceSource(SocketService& service) : service_(service) {}
  QCoro::Task<> connect() override { co_await service_.connect(); }
  void listen(std::function<void(const NotificationData&)> callback, std::function<void(int)> dropped) override {
    service_.listen(std::move(callback), std::move(dropped));
  }

 private:
  SocketService& service_;
};

struct WindowUi : ShellUi {
  bool hasContext() const override { return true; }
  void showDialog(const ShellDialog&, std::function<void()>, std::function<void()> onGone) override {
    if (onGone) onGone();
  }
  void showToast(const std::string&) override {}
  void replaceShell(const QVariantMap&) override {}
};

// args: notifications a second, bytes of each body, how many.
void BM_NotificationFlood(benchmark::State& state) {
  const int perSecond = static_cast<int>(state.range(0));
  const qint64 bytes = state.range(1);
  const int count = static_cast<int>(state.range(2));
  QThread serverThread;
  serverThread.start();

  double worst = 0, cpu = 0, seconds = 0;
  int banners = 0, heard = 0;
  for (auto _ : state) {
    auto* server = new TinyServer;
    server->moveToThread(&serverThread);
    auto prefs = signedIn("flood", "flood tester");
    auto config = std::make_shared<AppConfig>();
    config->apiBaseUrl = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    SocketService service(*prefs, config);
    ServiceSource source(service);
    WindowUi ui;
    BottomNavBloc::Deps deps;
    deps.prefs = prefs.get();
    deps.socket = &source;
    deps.ui = &ui;
    deps.deviceId = []() -> QCoro::Task<std::string> { co_return "bench-device"; };
    deps.registerToken = [](int64_t, std::string) -> QCoro::Task<Json> { co_return Json::object(); };
    BottomNavBloc bloc(deps);
    QWidget window;
    window.resize(1184, 740);
    NotificationBanner banner({}, {}, &window);
    banner.setFixedWidth(1184);
    window.show();
    std::optional<NotificationData> last;
    banners = 0;
    QObject::connect(&bloc, &BlocSignals::stateChanged, &window, [&] {
      const BottomNavState& s = bloc.state();
      banner.present(s.notification, s.bannerVisible());
      if (s.bannerVisible() && s.notification != last) ++banners;
      last = s.notification;
    });
    heard = 0;
    QObject::connect(&service, &SocketService::notificationStream, &window, [&] { ++heard; });
    bloc.add(FirebaseInitEvent{});
    spinUntil([&] { return server->joined(); }, 10000);

    StallMeter meter;
    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = threadCpuMs();
    meter.start();
    server->flood(perSecond, bytes, count);
    spinUntil([&] { return server->sent() >= count; }, 120000);
    // The last notifications (the socket hands on a few of the newest a window) and the
    // banners and stores they make settle.
    spinQuiet(600, 10000);
    worst = std::max(worst, meter.stop());
    cpu = threadCpuMs() - cpuBefore;
    seconds = clock.elapsed() / 1000.0;
    service.disconnect();
    spinQuiet(50, 2000);
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
  }
  state.counters["stall_ms"] = worst;
  state.counters["gui_cpu_ms"] = cpu;
  state.counters["seconds"] = seconds;
  state.counters["heard"] = heard;
  state.counters["banners"] = banners;
  serverThread.quit();
  serverThread.wait();
}
BENCHMARK(BM_NotificationFlood)
    ->ArgNames({"per_s", "bytes", "count"})
    ->Args({500, 0, 1500})           // 500 small ones a second for 3 s
    ->Args({2000, 0, 6000})          // 2 000 small ones a second
    ->Args({4, 4000 * 1000, 20})     // 4 MB ones at 4 a second
    ->Args({1000, 4000 * 1000, 60})  // 4 MB ones back to back, as fast as the socket takes them
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class ListStudios : public StudioRepository {
 public:
  explicit ListStudios(Json body) : body_(std::move(body)) {}
  QCoro::Task<Json> getStudios() override { co_return body_; }
  QCoro::Task<Json> registerStudio(Json) override { co_return Json::object(); }
  QCoro::Task<Json> joinVorla() override { co_return Json::object(); }

 private:
  Json body_;
};

class ListNotifications : public NotificationRepository {
 public:
  explicit ListNotifications(Json body) : body_(std::move(body)) {}
  QCoro::Task<Json> registerToken(int64_t, std::string) override { co_return Json::object(); }
  QCoro::Task<Json> unRegisterToken(std::string) override { co_return Json::object(); }
  QCoro::Task<Json> getNotifications(int64_t) override { co_return body_; }

 private:
  Json body_;
};

// Shows `page` in a window and measures until it is idle; the worst stall and the rows built.
template <typename Page>
void measurePage(benchmark::State& state, const std::function<Page*()>& make,
                 const std::function<qsizetype(Page&)>& rowsBuilt, const std::function<void(Page&)>& afterwards = {}) {
  double worst = 0, cpu = 0;
  qsizetype rows = 0;
  for (auto _ : state) {
    StallMeter meter;
    const double cpuBefore = threadCpuMs();
    meter.start();
    std::unique_ptr<Page> page(make());
    page->resize(1184, 740);
    page->show();
    spinQuiet(300, 60000);
    worst = std::max(worst, meter.stop());
    cpu = threadCpuMs() - cpuBefore;
    rows = rowsBuilt(*page);
    if (afterwards) afterwards(*page);
  }
  state.counters["stall_ms"] = worst;
  state.counters["gui_cpu_ms"] = cpu;
  state.counters["rows_built"] = static_cast<double>(rows);
}

// The same, counting the rows by their object name.
template <typename Page>
void measurePage(benchmark::State& state, const std::function<Page*()>& make, const char* rowName) {
  measurePage<Page>(state, make,
                    [rowName](Page& page) { return page.template findChildren<QWidget*>(rowName).size(); });
}

// args: studios, bytes of each owner's name.
void BM_StudioListStall(benchmark::State& state) {
  Json studios = Json::array();
  for (int64_t i = 0; i < state.range(0); ++i)
    studios.push_back({{"name", "Studio " + std::to_string(i)},
                       {"user_owner_name", "Owner " + std::to_string(i) + " " + text(state.range(1), true)},
                       {"user_owner_email", "owner@example.org"},
                       {"avatar", ""},
                       {"is_user_blocked", false}});
  const Json body = {{"is_vorla_member", true}, {"data", studios}};
  measurePage<StudioPage>(
      state, [&] { return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<ListStudios>(body))); },
      "StudioRow");
}
BENCHMARK(BM_StudioListStall)
    ->ArgNames({"studios", "name_bytes"})
    ->Args({3000, 0})
    ->Args({25, 150 * 1000})  // 3.75 MB of names: within what the service's answers may hold
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// args: notifications in the history, bytes of the first one's title and message.
void BM_NotificationListStall(benchmark::State& state) {
  Json list = Json::array();
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string long_ = i == 0 ? text(state.range(1), true) : std::string("A playtest for you");
    list.push_back({{"id", i},
                    {"title", long_},
                    {"message", long_},
                    {"notification_type", 1},
                    {"priority", "HIGH"},
                    {"extra_data", {{"type", 1}, {"id", 900 + i}, {"icon", ""}}},
                    {"created_at", "2026-12-02T09:00:00Z"}});
  }
  auto prefs = signedIn("history", "history tester");
  NotificationBloc::Deps deps;
  deps.prefs = prefs.get();
  deps.notifications = std::make_shared<ListNotifications>(list);
  deps.studios = std::make_shared<ListStudios>(Json{{"is_vorla_member", true}, {"data", Json::array()}});
  WindowUi ui;
  deps.ui = &ui;
  measurePage<NotificationPage>(
      state, [&] { return new NotificationPage(std::make_unique<NotificationBloc>(deps), {}, {}); }, "NotificationRow");
}
BENCHMARK(BM_NotificationListStall)
    ->ArgNames({"notifications", "first_bytes"})
    ->Args({3000, 0})
    ->Args({5, 1000 * 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class ListPlaytests : public HomepageRepository {
 public:
  explicit ListPlaytests(PlaytestRequestResponse answer) : answer_(std::move(answer)) {}
  QCoro::Task<Json> setTimeZone(std::optional<std::string>, std::string) override { co_return Json::object(); }
  QCoro::Task<PlaytestDetailRequestResponse> getPlaytestDetailById(int64_t) override {
    co_return PlaytestDetailRequestResponse{};
  }
  QCoro::Task<PlaytestRequestResponse> getAllPlaytestRequestsForUser(std::string) override { co_return answer_; }
  QCoro::Task<AppHomePageDataResponse> appHomePageData() override { co_return AppHomePageDataResponse{}; }
  QCoro::Task<Json> submitUserNameAndDOB(std::string, std::string) override { co_return Json::object(); }
  QCoro::Task<Json> checkUserName(std::string) override { co_return Json::object(); }

 private:
  PlaytestRequestResponse answer_;
};

// `count` playtests whose availability goes round `availability`, each game's name `nameBytes`
// long.
PlaytestRequestResponse playtestsAnswer(int64_t count, int64_t nameBytes,
                                        const std::vector<const char*>& availability) {
  Json items = Json::array();
  for (int64_t i = 0; i < count; ++i)
    items.push_back(
        {{"request",
          {{"id", 20000 + i},
           {"request_type", "PLAYTEST"},
           {"session_type", "SINGLE_SESSION"},
           {"platform", "PC"},
           {"duration", 1800},
           {"availability_status", availability[size_t(i) % availability.size()]},
           {"game",
            {{"id", 9000 + i}, {"name", "Game " + std::to_string(i) + " " + text(nameBytes, true)}, {"image", ""}}}}},
         {"response", {{"id", 100000 + i}, {"status", "IN_PROGRESS"}}}});
  return PlaytestRequestResponse::fromJson(Json{{"data", {{"playtestRequests", items}}}});
}

// The tester moves `bar` to its end a page at a time: the longest stall, and the GUI thread's
// own CPU in its worst turn of the event loop; then the cards built under `page`.
void scrollToEnd(benchmark::State& state, QScrollBar* bar, QWidget& page) {
  double worst = 0, worstCpu = 0;
  for (int i = 0; i < 100000 && bar->value() < bar->maximum(); ++i) {
    StallMeter meter;
    meter.start();
    double cpu = threadCpuMs();
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // Until the page has been idle 5 ms: the worst turn of the event loop in CPU.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 5) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
      const double now = threadCpuMs();
      worstCpu = std::max(worstCpu, now - cpu);
      if (now - cpu > 2) quiet.restart();
      cpu = now;
    }
    worst = std::max(worst, meter.stop());
  }
  state.counters["scroll_stall_ms"] = worst;
  state.counters["scroll_turn_cpu_ms"] = worstCpu;
  state.counters["cards_at_end"] = static_cast<double>(page.findChildren<RequestCard*>().size());
}

// args: playtests (two in three active, the rest in progress or past), bytes of each game's name.
void BM_PlaytestListStall(benchmark::State& state) {
  const PlaytestRequestResponse answer =
      playtestsAnswer(state.range(0), state.range(1), {"active", "active", "in_progress", "active", "active", "past"});
  measurePage<PlaytestsPage>(
      state,
      [&] {
        return new PlaytestsPage(nullptr, std::make_unique<PlaytestsBloc>(std::make_shared<ListPlaytests>(answer)), {});
      },
      [](PlaytestsPage& page) { return page.findChildren<RequestCard*>().size(); },
      // The front tab, scrolled down to its end.
      [&state](PlaytestsPage& page) { scrollToEnd(state, page.findChild<QScrollArea*>()->verticalScrollBar(), page); });
}
BENCHMARK(BM_PlaytestListStall)
    ->ArgNames({"playtests", "name_bytes"})
    ->Args({100, 0})
    ->Args({3000, 0})
    ->Args({40, 150 * 1000})  // 6 MB of names
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// args: active playtests on the home dashboard, bytes of each game's name.
void BM_HomeRowStall(benchmark::State& state) {
  auto prefs = signedIn("home-row", "row tester");
  HomeBloc::Deps deps;
  deps.prefs = prefs.get();
  deps.homepage = std::make_shared<ListPlaytests>(playtestsAnswer(state.range(0), state.range(1), {"active"}));
  deps.studios = std::make_shared<ListStudios>(Json{{"is_vorla_member", true}, {"data", Json::array()}});
  WindowUi ui;
  deps.ui = &ui;
  deps.timeZoneName = [] { return std::string("Europe/Berlin"); };
  measurePage<HomePage>(
      state, [&] { return new HomePage({}, std::make_unique<HomeBloc>(deps), {}, {}, {}); },
      [](HomePage& page) { return page.findChildren<RequestCard*>().size(); },
      // The row of active requests, scrolled sideways to its end.
      [&state](HomePage& page) {
        QScrollArea* row = page.findChild<QScrollArea*>("CardRow");
        if (row) scrollToEnd(state, row->horizontalScrollBar(), page);
      });
}
BENCHMARK(BM_HomeRowStall)
    ->ArgNames({"playtests", "name_bytes"})
    ->Args({100, 0})
    ->Args({3000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 3.2 MB username from the service: read from the answer, stored, read back and greeted.
void BM_LongNameStall(benchmark::State& state) {
  const std::string name = text(3200 * 1000, state.range(0) != 0);
  auto prefs = signedIn("long-name", name);
  QImage target(1184, 200, QImage::Format_ARGB32_Premultiplied);
  size_t kept = 0;
  for (auto _ : state) {
    const std::optional<User> user = testingWait(prefs->getUser());
    kept = user && user->username ? user->username->size() : 0;
    std::unique_ptr<QLabel> hi(plainLabel("Hi " + QString::fromStdString(user->username.value_or("")) + "!", nullptr));
    hi->setWordWrap(true);
    hi->resize(1184, hi->heightForWidth(1184));
    QPainter painter(&target);
    hi->render(&painter);
  }
  state.counters["kept_bytes"] = static_cast<double>(kept);
}
BENCHMARK(BM_LongNameStall)->ArgName("words")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

class ListGenres : public GenreRepository {
 public:
  explicit ListGenres(std::vector<Genre> genres) : genres_(std::move(genres)) {}
  QCoro::Task<std::vector<Genre>> fetchGenres() override { co_return genres_; }
  QCoro::Task<Json> updateGenre(Json) override { co_return Json::object(); }

 private:
  std::vector<Genre> genres_;
};

// What the profile's pages are made with, for the stored profile in `prefs`.
// GCC 12 warns for every member an aggregate's initializer leaves out, though each takes its
// default member initializer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
struct ProfilePages {
  explicit ProfilePages(SharedPrefsHelper& prefs) : services{prefs, navigator, device} {}
  Navigator navigator;
  DeviceInfoService device;
  account::AccountServices services;
};
#pragma GCC diagnostic pop

// args: genres (each with four sub-genres).
void BM_GenreListStall(benchmark::State& state) {
  Json wire = Json::array();
  for (int64_t g = 0; g < state.range(0); ++g) {
    Json subs = Json::array();
    for (int k = 0; k < 4; ++k)
      subs.push_back({{"id", 100000 + g * 10 + k}, {"name", "Sub " + std::to_string(g)}, {"parentId", g + 1}});
    wire.push_back({{"id", g + 1}, {"name", "Genre " + std::to_string(g)}, {"subgenres", subs}});
  }
  std::vector<Genre> genres;
  for (const Json& g : wire) genres.push_back(Genre::fromJson(g));
  auto prefs = signedIn("genres", "genre tester");
  ProfilePages pages(*prefs);
  account::AccountServices& services = pages.services;
  measurePage<account::ChooseGameGenrePage>(
      state,
      [&] { return new account::ChooseGameGenrePage(services, false, false, std::make_shared<ListGenres>(genres)); },
      [](account::ChooseGameGenrePage& page) { return page.findChildren<account::TickRow*>().size(); },
      [&state](account::ChooseGameGenrePage& page) {
        scrollToEnd(state, page.findChild<QScrollArea*>()->verticalScrollBar(), page);
        state.counters["sections_at_end"] = static_cast<double>(page.findChildren<account::TickRow*>().size());
        // A sub-genre chosen at the end of the list.
        QList<account::OptionChip*> chips = page.findChildren<account::OptionChip*>();
        if (chips.isEmpty()) return;
        StallMeter meter;
        meter.start();
        chips.back()->click();
        spinQuiet(100, 10000);
        state.counters["choice_stall_ms"] = meter.stop();
      });
}
BENCHMARK(BM_GenreListStall)->ArgName("genres")->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten popular games, and updates that succeed.
class TenGames : public GamePlayedRepository {
 public:
  QCoro::Task<PopularGamesResponse> fetchPopularGames(std::optional<std::vector<int64_t>>,
                                                      std::optional<std::string>) override {
    PopularGamesResponse answer;
    for (int i = 0; i < 10; ++i) answer.items.push_back(Game{std::to_string(100 + i), "Popular " + std::to_string(i)});
    co_return answer;
  }
  QCoro::Task<Json> updateSelectedGames(Json) override { co_return Json::object(); }
};

// args: played games of the stored profile.
void BM_PlayedGameChipsStall(benchmark::State& state) {
  auto prefs = signedIn("games", "games tester");
  OnResponseCurrentUser user{*testingWait(prefs->getUser())};
  for (int64_t i = 0; i < state.range(0); ++i)
    user.user.gamesPlayedList.push_back({9000 + i, "Played game " + std::to_string(i)});
  testingWait(prefs->saveUser(user));
  ProfilePages pages(*prefs);
  account::AccountServices& services = pages.services;
  measurePage<account::GamePlayedPage>(
      state,
      [&] {
        return new account::GamePlayedPage(services, true, true, std::nullopt,
                                           account::GamePlayedBloc::Deps{std::make_shared<TenGames>()});
      },
      [](account::GamePlayedPage& page) { return page.findChildren<account::RemovableChip*>().size(); },
      [&state](account::GamePlayedPage& page) {
        scrollToEnd(state, page.findChild<QScrollArea*>()->verticalScrollBar(), page);
        state.counters["chips_at_end"] = static_cast<double>(page.findChildren<account::RemovableChip*>().size());
        // The last chip removed, with every chip built.
        QList<account::RemovableChip*> chips = page.findChildren<account::RemovableChip*>();
        if (chips.isEmpty()) return;
        StallMeter meter;
        meter.start();
        chips.back()->closeButton()->click();
        spinQuiet(100, 10000);
        state.counters["removal_stall_ms"] = meter.stop();
      });
}
BENCHMARK(BM_PlayedGameChipsStall)
    ->ArgName("played_games")
    ->Arg(3000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// args: days with one submission each, bytes of the first one's file name.
void BM_SubmissionListStall(benchmark::State& state) {
  Json answer = Json::object();
  for (int64_t d = 1; d <= state.range(0); ++d) {
    const std::string name = d == 1 ? text(state.range(1), false) : "day" + std::to_string(d);
    answer[std::to_string(d)] = {
        {"submissions",
         {{{"video_stub", "g/u/" + name + ".mp4"}, {"video_duration", 600}, {"created_at", "2026-12-02T09:00:00Z"}}}}};
  }
  PlaytestDetailsState s;
  s.response = PlaytestItem{};
  s.response->request = PlaytestRequestDetail{};
  s.response->request->sessionType = SessionType::longitudinal;
  s.uploadResponse = SurveyResponse::fromJson(answer);
  double worst = 0, cpu = 0;
  for (auto _ : state) {
    StallMeter meter;
    const double cpuBefore = threadCpuMs();
    meter.start();
    auto area = std::make_unique<ScrollPane>();
    area->setWidgetResizable(true);
    auto* list = new UploadedWidget;
    area->setWidget(list);
    area->resize(1184, 740);
    area->show();
    list->setState(s);
    spinQuiet(300, 60000);
    worst = std::max(worst, meter.stop());
    cpu = threadCpuMs() - cpuBefore;
    state.counters["lines_built"] = static_cast<double>(list->built());
    scrollToEnd(state, area->verticalScrollBar(), *area);
    state.counters["lines_at_end"] = static_cast<double>(list->built());
  }
  state.counters["stall_ms"] = worst;
  state.counters["gui_cpu_ms"] = cpu;
}
BENCHMARK(BM_SubmissionListStall)
    ->ArgNames({"days", "name_bytes"})
    ->Args({3000, 0})
    ->Args({5, 3500 * 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
