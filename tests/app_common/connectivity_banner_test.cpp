/*
 * Tests the no-internet banner from the inside out: how a probe result is judged, the HTTP probe
 * that yields it, the controller that schedules probes, and the strip that shows the verdict. The
 * dialog for network trouble follows. A connection report starts a wait on the ManualClock, the
 * wait ends in a probe, and the probe's callback changes the shown state. Tests advance that clock
 * by hand, so five-second cycles cost no real time, while the HTTP probe talks to loopback servers
 * and needs the Qt event loop. The dialog is reached through static functions, so a test must
 * leave it closed for the next one.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "app/common/connectivity_banner.h"
#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "pixels.h"

using namespace std::chrono_literals;

namespace {

// Probes that finish when the test says so.
class FakeProbe : public ConnectivityProbe {
 public:
  // Keeps the callback instead of running it, so the probe stays in flight. Nothing is erased from
  // pending, so its size counts the probes ever started, finished ones included.
  void start(std::function<void(ProbeResult)> done) override { pending.push_back(std::move(done)); }
  // `i` is the start order, from 0. at() throws if that probe was never started. An empty status
  // means no HTTP answer came. Finish an index once, because its callback is moved out.
  void finish(size_t i, std::optional<int> status, std::chrono::milliseconds elapsed = 100ms) {
    // Moved out before the call, so a start() made from inside the callback may grow the vector
    // without disturbing the function that is running.
    auto done = std::move(pending.at(i));
    done(ProbeResult{status, elapsed});
  }
  std::vector<std::function<void(ProbeResult)>> pending;
};

class FakeSource : public ConnectivitySource {
 public:
  ConnectionKinds current() const override { return kinds; }
  // Stores the kinds before emitting, so a slot that asks current() gets the same value as the
  // signal carries.
  void set(ConnectionKinds k) {
    kinds = std::move(k);
    emit changed(kinds);
  }
  // Online from the start: TheStripsTextStandsOutOnBothColours gets its first probe after 5000 ms
  // without calling set().
  ConnectionKinds kinds{ConnectionKind::wifi};
};

const ConnectionKinds wifi{ConnectionKind::wifi};
const ConnectionKinds offline{ConnectionKind::none};

// Member order matters: the banner works on the clock and probe and its callback writes to
// `shown`, so those three are built before it and destroyed after it. The callback captures
// `this`, so a Harness must stay where it was built.
struct Harness {
  ManualClock clock;
  FakeProbe probe;
  std::vector<BannerState> shown;
  InternetBannerController banner{clock, probe, [this](const BannerState& s) { shown.push_back(s); }};
};

// A one-shot HTTP server on loopback that answers every request with `status`, or never.
class TinyHttp : public QTcpServer {
 public:
  // With `answer` false the request is read but the socket stays open, so the client is connected
  // and waits for a reply that never comes.
  explicit TinyHttp(int status, bool answer = true) : status_(status), answer_(answer) {
    // No port is given, so the system picks a free one; url() reads it back through serverPort().
    listen(QHostAddress::LocalHost);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          s->readAll();
          if (!answer_) return;
          // The zero length and the close header tell the client that the reply ends with its
          // headers. disconnectFromHost() still sends what is buffered before it closes.
          s->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status_) +
                   " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          s->disconnectFromHost();
        });
      }
    });
  }
  QUrl url() const { return QUrl(QString("http://127.0.0.1:%1/generate_204").arg(serverPort())); }

 private:
  int status_;
  bool answer_;
};

// Turns the callback into a return value by running the event loop until the result arrives, for
// at most 10 real seconds. On a timeout the expectation fails and a default result is returned.
// With a clock, manual time also jumps by `advance` after the start.
ProbeResult runProbe(HttpConnectivityProbe& probe, ManualClock* clock = nullptr,
                     std::chrono::milliseconds advance = 0ms) {
  std::optional<ProbeResult> out;
  probe.start([&](ProbeResult r) { out = r; });
  if (clock) {
    // One turn of the event loop, so the request gets going before manual time jumps.
    QTest::qWait(0);
    clock->advance(advance);
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
  return out.value_or(ProbeResult{});
}

}  // namespace

// The limit is inclusive: a 204 after 3000 ms still hides the banner, after 3001 ms it counts as
// slow. Another status, or none, means no internet even after 10 ms.
TEST(ConnectivityProbe, ClassifiesStatusAndTime) {
  struct Case {
    std::optional<int> status;
    std::chrono::milliseconds elapsed;
    bool hide;
    const char* message;
  };
  const Case cases[] = {
      {204, 2999ms, true, ""},         {204, 3000ms, true, ""},         {204, 3001ms, false, kSlowInternet},
      {200, 10ms, false, kNoInternet}, {503, 10ms, false, kNoInternet}, {std::nullopt, 10ms, false, kNoInternet},
  };
  for (const auto& c : cases) {
    const ProbeVerdict v = classifyProbe({c.status, c.elapsed});
    EXPECT_EQ(v.hide, c.hide) << c.status.value_or(-1) << " " << c.elapsed.count();
    // A hidden banner has no text or colour to check; the empty message in those rows is a filler.
    if (!c.hide) {
      EXPECT_EQ(v.message, c.message);
      EXPECT_EQ(v.colour, std::string(c.message) == kSlowInternet ? BannerColour::orange : BannerColour::red);
    }
  }
}

// The first three probes run without moving the manual clock, so a slow machine cannot push them
// over the time limit. The 200 comes back as it is; judging it is left to classifyProbe().
TEST(ConnectivityProbe, RealHttpStatusesRefusalAndTimeLimit) {
  ManualClock clock;
  TinyHttp ok(204), portal(200), silent(204, false);
  HttpConnectivityProbe probeOk(ok.url(), clock);
  EXPECT_EQ(runProbe(probeOk).status, std::optional<int>(204));
  HttpConnectivityProbe probePortal(portal.url(), clock);
  EXPECT_EQ(runProbe(probePortal).status, std::optional<int>(200));

  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost);
  // The port is read before close(), since serverPort() gives 0 once the server stops listening.
  // Nothing listens there afterwards, so the connection is refused.
  const QUrl refusedUrl(QString("http://127.0.0.1:%1/").arg(closed.serverPort()));
  closed.close();
  HttpConnectivityProbe refused(refusedUrl, clock);
  EXPECT_EQ(runProbe(refused).status, std::nullopt);

  // A server that never answers: the probe's own time limit ends it as a failure.
  HttpConnectivityProbe hanging(silent.url(), clock);
  // The limit passes on the manual clock alone, and the elapsed time follows that clock, so it is
  // at least kTimeLimit though the test hardly waits.
  const ProbeResult r = runProbe(hanging, &clock, HttpConnectivityProbe::kTimeLimit);
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_GE(r.elapsed, HttpConnectivityProbe::kTimeLimit);
}

TEST(InternetBannerController, ProbesEveryFiveSecondsAfterANonOfflineReport) {
  Harness h;
  h.banner.report(wifi);
  h.clock.advance(4999ms);
  EXPECT_TRUE(h.probe.pending.empty());  // not at once
  h.clock.advance(1ms);
  ASSERT_EQ(h.probe.pending.size(), 1u);
  h.probe.finish(0, 204, 3001ms);
  ASSERT_EQ(h.shown.size(), 1u);
  EXPECT_EQ(h.shown.back().message, kSlowInternet);
  EXPECT_EQ(h.shown.back().colour, BannerColour::orange);
  // The cycle goes on after a result: the second probe has index 1, and its quick 204 takes the
  // slow warning away.
  h.clock.advance(5000ms);
  h.probe.finish(1, 204, 200ms);
  EXPECT_FALSE(h.banner.state().visible);
}

TEST(InternetBannerController, OfflineWhileSlowTurnsRedAndEqualReportsAreDropped) {
  Harness h;
  h.banner.report(wifi);
  h.clock.advance(5000ms);
  h.probe.finish(0, 204, 4000ms);
  // Being offline needs no probe: the orange strip turns red within this call.
  h.banner.report(offline);
  EXPECT_EQ(h.banner.state().message, kNoInternet);
  EXPECT_EQ(h.banner.state().colour, BannerColour::red);
  // The count is taken after the first offline report, so the second, equal one must add no state.
  const size_t changes = h.shown.size();
  h.banner.report(offline);
  EXPECT_EQ(h.shown.size(), changes);
}

TEST(InternetBannerController, TwoOnlineReportsGiveOneCycleAndOneProbeInFlight) {
  Harness h;
  h.banner.report(wifi);
  h.clock.advance(2000ms);
  // Restarts the wait at 2000 ms, so the probe is due at 7000 ms and not at 5000 ms.
  h.banner.report({ConnectionKind::wifi, ConnectionKind::ethernet});
  h.clock.advance(3000ms);
  EXPECT_TRUE(h.probe.pending.empty());  // the first cycle was cancelled
  h.clock.advance(2000ms);
  EXPECT_EQ(h.probe.pending.size(), 1u);
  h.clock.advance(5000ms);  // the first probe hangs: no second one
  h.clock.advance(5000ms);
  EXPECT_EQ(h.probe.pending.size(), 1u);
  // The cycle keeps ticking while a probe hangs: one timer is left, neither none nor a pile of
  // them.
  EXPECT_EQ(h.clock.pendingTimers(), 1u);
  h.probe.finish(0, std::nullopt);
  EXPECT_EQ(h.banner.state().message, kNoInternet);
  // With the hanging probe finished, the next tick may start another.
  h.clock.advance(5000ms);
  EXPECT_EQ(h.probe.pending.size(), 2u);
}

TEST(InternetBannerController, AResultOlderThanTheShownStateIsIgnored) {
  Harness h;
  h.banner.report(wifi);
  h.clock.advance(5000ms);
  ASSERT_EQ(h.probe.pending.size(), 1u);
  h.banner.report(offline);  // shown while the probe still runs
  // Judged alone, a 204 in 100 ms would hide the banner. This probe began before the offline
  // report, so its answer is out of date and the red state stays.
  h.probe.finish(0, 204, 100ms);
  EXPECT_TRUE(h.banner.state().visible);
  EXPECT_EQ(h.banner.state().message, kNoInternet);
}

TEST(InternetBanner, DisposingMidProbeLeavesTheViewAlone) {
  ManualClock clock;
  FakeSource source;
  auto probe = std::make_unique<FakeProbe>();
  FakeProbe* fake = probe.get();
  std::function<void(ProbeResult)> late;
  {
    // The banner owns the probe, so `fake` is valid only inside this block.
    InternetBanner banner(new QLabel("shell"), source, std::move(probe), clock);
    banner.resize(600, 400);
    banner.show();
    source.set(offline);
    EXPECT_TRUE(banner.strip()->isVisible());
    EXPECT_EQ(banner.strip()->text(), kNoInternet);
    // QRect::bottom() is the last row inside the rectangle: in a banner 400 high, a strip flush
    // with the lower edge ends at row 399.
    EXPECT_EQ(banner.strip()->geometry().bottom(), banner.height() - 1);
    source.set(wifi);
    clock.advance(5000ms);
    ASSERT_EQ(fake->pending.size(), 1u);
    // A copy, because `pending` dies with the probe when the block ends.
    late = fake->pending[0];
  }
  late(ProbeResult{204, 10ms});  // the banner is gone: nothing happens
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The strip as drawn: white text that reads against its red or orange at 4.5:1 at least.
TEST(InternetBanner, TheStripsTextStandsOutOnBothColours) {
  ManualClock clock;
  FakeSource source;
  auto probe = std::make_unique<FakeProbe>();
  FakeProbe* fake = probe.get();
  InternetBanner banner(new QLabel("shell"), source, std::move(probe), clock);
  banner.resize(600, 400);
  banner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));
  struct Case {
    const char* message;
    // Brings the banner into the state to check. The cases share one banner and run in order: slow
    // while still on wifi, then offline. An ASSERT in here leaves just the lambda, so visibility
    // and text are checked again after the call.
    std::function<void()> bring;
    // Qt hues in degrees: 20 to 40 is orange, 0 to 10 is red.
    int hueFrom, hueTo;
  };
  const Case cases[] = {
      {kSlowInternet,
       [&] {
         clock.advance(5000ms);
         ASSERT_EQ(fake->pending.size(), 1u);
         fake->finish(0, 204, 3001ms);
       },
       20, 40},
      {kNoInternet, [&] { source.set(offline); }, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    c.bring();
    ASSERT_TRUE(banner.strip()->isVisible());
    ASSERT_EQ(banner.strip()->text(), c.message);
    const QImage picture = banner.strip()->grab().toImage();
    // Letters cover less area than the background, so the commonest colour is the fill. The colour
    // furthest from it is then the body of the letters, not their blended edges.
    const QColor fill = testing_support::commonestColour(picture);
    EXPECT_GE(fill.hue(), c.hueFrom) << fill.name().toStdString();
    EXPECT_LE(fill.hue(), c.hueTo) << fill.name().toStdString();
    const QColor text = testing_support::mostDistinctColour(picture, fill);
    EXPECT_TRUE(testing_support::nearColour(text, Qt::white, 8)) << text.name().toStdString();
    EXPECT_GE(testing_support::contrastRatio(text, fill), 4.5) << fill.name().toStdString();
  }
}

namespace {

struct Tracked {
  std::vector<std::pair<std::string, std::string>> popups;
  std::vector<std::vector<std::string>> ctas;
  // The callbacks capture `this`, so the Tracked must stay in place and outlive the dialog that
  // reports to it.
  NetworkIssueDialog::Analytics analytics() {
    return {[this](const std::string& n, const std::string& p) {
              popups.push_back({n, p});
            },
            [this](const std::string& p, const std::string& a, const std::string& t) {
              ctas.push_back({p, a, t});
            }};
  }
};

}  // namespace

TEST(NetworkIssueDialog, TextsAndAnalyticsPerVariant) {
  const NetworkIssueTexts mobile = networkIssueTexts(true);
  EXPECT_EQ(mobile.picture, "assets/images/wifi.svg");
  EXPECT_EQ(mobile.title, "Upload taking longer than usual");
  EXPECT_EQ(mobile.button, "Continue");
  const NetworkIssueTexts general = networkIssueTexts(false);
  EXPECT_EQ(general.firstLine, "Oops! Something didn’t work as expected. ");
  EXPECT_EQ(general.button, "Try again");

  QWidget host;
  host.resize(800, 600);
  host.show();
  for (bool onMobile : {true, false}) {
    Tracked t;
    auto done = NetworkIssueDialog::show(&host, onMobile, t.analytics());
    KitDialog* d = NetworkIssueDialog::current();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(d->findChild<CustomButton*>("button"), Qt::LeftButton);
    // Lets the close run its course in the event loop before the future and the flag are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(done.isReady());
    EXPECT_FALSE(NetworkIssueDialog::isShowing());
    ASSERT_EQ(t.popups.size(), 1u);
    // Names are compared exactly: the popup's "Slow upload speed " ends in a blank, the one in
    // `ctas` does not.
    EXPECT_EQ(t.popups[0].first, onMobile ? "Slow upload speed " : "Upload error");
    EXPECT_EQ(t.popups[0].second, "Playtest request details");
    ASSERT_EQ(t.ctas.size(), 1u);
    EXPECT_EQ(t.ctas[0], (std::vector<std::string>{"Playtest request details", "Continue",
                                                   onMobile ? "Slow upload speed" : "Upload error"}));
  }
}

TEST(NetworkIssueDialog, OneAtATimeAndTheFlagClearsHoweverItCloses) {
  auto host = std::make_unique<QWidget>();
  host->resize(800, 600);
  host->show();
  Tracked t;
  auto first = NetworkIssueDialog::show(host.get(), true, t.analytics());
  auto second = NetworkIssueDialog::show(host.get(), false, t.analytics());
  // A show() while a dialog is up gives a future that is already done, reports no popup and opens
  // nothing.
  EXPECT_TRUE(second.isReady());
  EXPECT_FALSE(first.isReady());
  EXPECT_EQ(t.popups.size(), 1u);
  EXPECT_EQ(host->findChildren<KitDialog*>().size(), 1u);
  // Escape does not close it (not dismissible)...
  QTest::keyClick(NetworkIssueDialog::current(), Qt::Key_Escape);
  EXPECT_TRUE(NetworkIssueDialog::isShowing());
  // ...but the page going away under it does, and the next problem shows the dialog again.
  host.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(NetworkIssueDialog::isShowing());
  // The future also completes when the host is destroyed, so a caller waiting on it is not left
  // hanging.
  EXPECT_TRUE(first.isReady());
  QWidget again;
  again.show();
  auto third = NetworkIssueDialog::show(&again, false, t.analytics());
  EXPECT_EQ(t.popups.size(), 2u);
  // Closed here so that no dialog is left showing when the next test starts.
  NetworkIssueDialog::current()->closeDialog();
  QCoreApplication::processEvents();
  EXPECT_TRUE(third.isReady());
  EXPECT_FALSE(NetworkIssueDialog::isShowing());
}
