// How long one notification from the service holds the GUI thread, for texts of 1 MB and 4 MB
// and a message far over the socket's bound:
//  - BM_SocketMessageStall: a Socket.IO server on a thread of its own sends one
//    "push_notification" of the given size; the GUI thread takes it in, parses it, cuts it for
//    display and writes the JSON that is stored. A 1 ms timer on the GUI thread measures the
//    longest gap between its ticks ("stall_ms"): what the window would feel. A message over
//    the bound ends the connection, so that case waits for the reconnection too.
//  - BM_BannerStall: the banner shown for a notification whose title, message and body are that
//    long (one word or words), laid out at the window's width and painted; "replay" first reads
//    it back from its stored JSON whole, as a store written before the cut holds it.
//
//   build/bench/notification_stall_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <memory>
#include <string>

#include "app/home/widgets/notification_banner.h"
#include "app/services/socket/socket_io_client.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/json_read.h"

namespace {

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
      connect(ws, &QWebSocket::textMessageReceived, ws, [ws](const QString& frame) {
        if (frame.startsWith("40")) ws->sendTextMessage(R"(40{"sid":"n"})");
      });
    });
  }
  quint16 port() const { return server_.serverPort(); }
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
};

// The longest gap between the ticks of a 1 ms timer on the calling thread while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      worst_ = std::max(worst_, now - last_);
      last_ = now;
    });
  }
  void start() {
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  // The worst gap so far, in milliseconds, up to now.
  double stop() {
    timer_.stop();
    worst_ = std::max(worst_, clock_.nsecsElapsed() - last_);
    return worst_ / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};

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
  socketio::SocketIoClient client("http://127.0.0.1:" + std::to_string(server->port()), options);
  QEventLoop loop;
  size_t stored = 0;
  QObject::connect(&client, &socketio::SocketIoClient::connected, &loop, &QEventLoop::quit);
  QObject::connect(&client, &socketio::SocketIoClient::eventReceived, &loop,
                   [&](const std::string&, const nlohmann::ordered_json& args, std::optional<int64_t>) {
                     const NotificationData n = SocketService::parseNotification(args.at(0)).cutForDisplay();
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

// Shown at once, laid out at the shell's width and painted: what the GUI thread does when a
// notification arrives (args: bytes of each text, 1 for words, 1 to read it back whole first).
void BM_BannerStall(benchmark::State& state) {
  const std::string t = text(state.range(0), state.range(1) != 0);
  const bool replay = state.range(2) != 0;
  NotificationData n;
  n.customData.type = 1;
  n.customData.id = 7;
  n.title = t;
  n.message = t;
  n.body = t;
  const std::string storedWhole = n.toJson().dump();
  QWidget host;
  host.resize(900, 400);
  QImage target(900, 200, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    NotificationData shown = replay ? NotificationData::fromJson(json_read::parse(storedWhole)).cutForDisplay() : n;
    NotificationBanner banner({}, {}, &host);
    banner.setFixedWidth(900);
    banner.present(shown, true);
    banner.slide()->setCurrentTime(banner.slide()->duration());
    QPainter painter(&target);
    banner.render(&painter);
  }
}
BENCHMARK(BM_BannerStall)
    ->ArgNames({"bytes", "words", "replay"})
    ->ArgsProduct({{1000 * 1000, 4000 * 1000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
