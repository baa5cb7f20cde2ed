#include "platform/screen_awake/screen_awake.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <algorithm>
#include <signal.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

using platform::screen_awake::keepAwake;

namespace {

constexpr int kWaitMs = 20000;

// A session bus of the test's own (dbus-daemon with no services to start), and on it the
// stand-in screen saver service, whose report lines the test reads.
class PrivateSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString config = dir_.filePath("session.conf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                   .arg(dir_.path())
                   .toUtf8());
    file.close();
    bus_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus_.waitForStarted(kWaitMs)) << "dbus-daemon is missing (scripts/bootstrap.sh installs it)";
    ASSERT_TRUE(waitForLine(bus_));
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    ASSERT_FALSE(address_.isEmpty());
    previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  }
  void TearDown() override {
    for (QProcess* p : {&holder_, &service_, &bus_}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(kWaitMs);
      }
    }
    if (previousAddress_.isEmpty())
      qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
      qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_);
  }

  void startService() {
    service_.start("/usr/bin/python3", {VORLA_SOURCE_DIR "/tests/fixtures/screensaver/fake_screensaver.py"});
    ASSERT_TRUE(service_.waitForStarted(kWaitMs));
    ASSERT_EQ(nextReport(), "ready") << service_.readAllStandardError().toStdString();
  }
  static bool waitForLine(QProcess& process) {
    QDeadlineTimer deadline(kWaitMs);
    while (!process.canReadLine() && !deadline.hasExpired())
      if (!process.waitForReadyRead(int(deadline.remainingTime()))) break;
    return process.canReadLine();
  }
  // The service's next report line, or "" when none comes.
  std::string nextReport() { return waitForLine(service_) ? service_.readLine().trimmed().toStdString() : ""; }

  QTemporaryDir dir_;
  QProcess bus_, service_, holder_;
  QString address_;
  QByteArray previousAddress_;
};

std::string words(const std::string& line, int from, int count = -1) {
  std::istringstream in(line);
  std::string word, out;
  for (int i = 0; in >> word; ++i) {
    if (i < from || (count >= 0 && i >= from + count)) continue;
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

}  // namespace

// The hold takes an inhibition from the desktop's screen saver service for the application,
// with its reason, and gives it back when it goes.
TEST_F(PrivateSessionBus, TheServiceInhibitsForAsLongAsTheHoldLives) {
  startService();
  auto hold = keepAwake("Vorla", "Recording a playtest");
  EXPECT_TRUE(hold->inhibitedByService());
  const std::string inhibit = nextReport();
  EXPECT_EQ(words(inhibit, 0, 2), "inhibit 1");
  EXPECT_EQ(words(inhibit, 3), "Vorla Recording a playtest");
  hold.reset();
  EXPECT_EQ(nextReport(), "uninhibit 1");
}

// A program that ends without letting go (killed, crashed) loses its inhibition with its
// connection.
TEST_F(PrivateSessionBus, AProgramThatDiesReleasesItsInhibition) {
  startService();
  holder_.start(VORLA_BINARY_DIR "/tests/screen_awake_holder", QStringList());
  ASSERT_TRUE(holder_.waitForStarted(kWaitMs));
  ASSERT_TRUE(waitForLine(holder_));
  ASSERT_EQ(holder_.readLine().trimmed().toStdString(), "held");
  EXPECT_EQ(words(nextReport(), 0, 2), "inhibit 1");
  ::kill(static_cast<pid_t>(holder_.processId()), SIGKILL);
  EXPECT_EQ(nextReport(), "released 1");
}

// Without a screen saver service, or without a session bus at all, the hold says so and does not
// keep the recording waiting.
TEST_F(PrivateSessionBus, NoServiceOrNoBusIsNoInhibition) {
  for (const bool withBus : {true, false}) {
    SCOPED_TRACE(withBus ? "a bus without the service" : "no session bus");
    if (!withBus) qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<std::string> said;
    static std::vector<std::string>* sink = nullptr;
    sink = &said;
    QDeadlineTimer quick(5000);
    auto hold = keepAwake("Vorla", "Recording a playtest", [](const std::string& line) { sink->push_back(line); });
    EXPECT_FALSE(quick.hasExpired());
    EXPECT_FALSE(hold->inhibitedByService());
    EXPECT_FALSE(said.empty());
  }
}

namespace {

// The X server of the test bed with its screen saver set to come on after a second, put back
// to off at the end.
class XScreenSaver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    int error = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(display_, &event_, &error));
    XScreenSaverSelectInput(display_, DefaultRootWindow(display_), ScreenSaverNotifyMask);
    XSetScreenSaver(display_, 1, 0, PreferBlanking, AllowExposures);
    XResetScreenSaver(display_);
    XSync(display_, True);
  }
  void TearDown() override {
    if (!display_) return;
    XSetScreenSaver(display_, 0, 0, PreferBlanking, AllowExposures);
    XForceScreenSaver(display_, ScreenSaverReset);
    XCloseDisplay(display_);
  }
  // Whether the X server's own timer turns its screen saver on within `ms`.
  bool comesOnWithin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == event_ + ScreenSaverNotify &&
            reinterpret_cast<XScreenSaverNotifyEvent*>(&e)->state == ScreenSaverOn)
          return true;
      }
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
  }

  Display* display_ = nullptr;
  int event_ = 0;
};

}  // namespace

// The X server cannot be told to hurry, so its one-second timer is given its time: held, the
// screen saver stays off well past it; let go, it comes on.
TEST_F(XScreenSaver, StaysOffWhileHeldAndComesOnOnceLetGo) {
  auto hold = keepAwake("Vorla", "Recording a playtest");
  ASSERT_TRUE(hold->suspendedOnXServer());
  XResetScreenSaver(display_);
  XFlush(display_);
  EXPECT_FALSE(comesOnWithin(2500));
  hold.reset();
  XResetScreenSaver(display_);
  XFlush(display_);
  EXPECT_TRUE(comesOnWithin(kWaitMs));
}
