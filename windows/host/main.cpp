#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <memory>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"
#include "windows/host/first_paint_report.h"
#include "windows/host/host_support.h"
#include "windows/host/main_window.h"
#include "windows/vorla_recorder/vorla_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

namespace {

// Links handed over by a later start reach the application here, one call per argument.
constexpr const char* kDeepLinkChannel = "vorla/deep_links";
constexpr const char* kLinkReceived = "linkReceived";
// The app tells the host that its start-up failed: links would reach nobody from then on.
constexpr const char* kStartFailed = "startFailed";

// SIGTERM and SIGINT end the run like closing the window does, so the lock and the socket are
// removed and a recording is finished: the handler only wakes the event loop.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(g_quitPipe[1], &byte, 1);
  (void)ignored;
}

class FirstPaintReporter : public QObject {
 public:
  explicit FirstPaintReporter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The page's own widgets cover the window, so the first paint is one of theirs.
    auto* widget = event->type() == QEvent::Paint ? qobject_cast<QWidget*>(watched) : nullptr;
    if (widget && widget->window() == window_ && !reported_) {
      reported_ = true;
      host::reportFirstPaintAndQuit();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> refused;
  const std::vector<std::string> arguments = host::CommandLineArguments(argc, argv, &refused);
  for (const auto& why : refused) std::fprintf(stderr, "corvena: %s\n", why.c_str());

  // Before anything else: a running instance takes this start's link and this process ends.
  platform::SingleInstance singleInstance("corvena");
  switch (singleInstance.acquire()) {
    case platform::SingleInstance::Role::Secondary:
      if (!refused.empty()) {
        std::fprintf(stderr, "corvena: another instance runs; the refused link was not handed over\n");
        return 1;
      }
      if (singleInstance.forward(arguments, std::chrono::seconds(10))) {
        std::fprintf(stderr, "corvena: another instance is already running and took over\n");
        return 0;
      }
      std::fprintf(stderr, "corvena: another instance runs but did not take the link\n");
      return 1;
    case platform::SingleInstance::Role::Unavailable:
      // Two instances would record into and upload from the same folders: never start blind.
      std::fprintf(stderr, "corvena: cannot tell whether another instance runs, so it does not start: %s\n",
                   singleInstance.unavailableReason().c_str());
      return 1;
    case platform::SingleInstance::Role::Primary:
      break;
  }

  // Recordings of earlier versions waited in the temporary folder, which the system empties.
  std::string moveError;
  if (const int moved = platform::moveLegacyRecordings(&moveError); moved > 0)
    std::fprintf(stderr, "corvena: moved %d recording session(s) to %s\n", moved, platform::recordingsDir().c_str());
  if (!moveError.empty()) std::fprintf(stderr, "corvena: %s\n", moveError.c_str());

  QApplication application(argc, argv);
  QApplication::setApplicationName("corvena");
  QApplication::setQuitOnLastWindowClosed(false);
  // Every window of the process, the app's pages and the recorder's windows alike.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.png")));
  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    quitNotifier = std::make_unique<QSocketNotifier>(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, [] { QApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }

  MainWindow window;
  engine::Engine engine(window.view());
  // The window appears only once the app has something to show.
  QObject::connect(&engine, &engine::Engine::firstFrameDrawn, &window, [&window] {
    window.show();
    window.raise();
  });
  VorlaRecorderPlugin::RegisterWithRegistrar(engine.registrar());
  // For start-up measurements: the wall-clock time of the window's first paint on stderr, then
  // an ordinary quit.
  std::optional<FirstPaintReporter> firstPaint;
  if (qEnvironmentVariableIsSet("VORLA_EXIT_AFTER_FIRST_PAINT")) firstPaint.emplace(&window);

  engine::MethodChannel deepLinks(engine.platformMessenger(), kDeepLinkChannel);
  engine::TaskRunner* platformRunner = engine.platformTaskRunner();
  deepLinks.setMethodCallHandler([&window, &singleInstance](const engine::MethodCall& call,
                                                              std::unique_ptr<engine::MethodResult> result) {
    if (call.method != kStartFailed) {
      result->notImplemented();
      return;
    }
    result->success();
    QMetaObject::invokeMethod(
        &window,
        [&singleInstance] {
          std::fprintf(stderr, "corvena: the start-up failed; later starts are no longer taken over\n");
          singleInstance.stopListening();
        },
        Qt::QueuedConnection);
  });
  const bool listening = singleInstance.listen([&](std::vector<std::string> forwarded,
                                                   platform::SingleInstance::Reply reply) {
    std::fprintf(stderr, "corvena: a second start handed over %zu argument(s)\n", forwarded.size());
    // The same checks as for this process's own start: never a cut or half-converted link.
    for (const auto& link : forwarded) {
      std::string why;
      if (!host::ArgumentToUtf8(link, &why)) {
        std::fprintf(stderr, "corvena: a handed-over argument was refused: %s\n", why.c_str());
        reply(false);
        return;
      }
    }
    window.bringToFront();
    // Sent from the platform thread, in order with the channel's other traffic. The later start
    // is told it was taken only when the app took every link.
    platformRunner->post([&deepLinks, forwarded = std::move(forwarded), reply = std::move(reply)] {
      auto pending = std::make_shared<size_t>(0);
      auto allTaken = std::make_shared<bool>(true);
      auto answer = [pending, allTaken, reply](bool taken) {
        *allTaken = *allTaken && taken;
        if (--*pending == 0) reply(*allTaken);
      };
      for (const auto& link : forwarded)
        if (!link.empty()) ++*pending;
      if (*pending == 0) {
        reply(true);
        return;
      }
      for (const auto& link : forwarded) {
        if (link.empty()) continue;
        deepLinks.invokeMethod(kLinkReceived, engine::EncodableValue(link),
                               std::make_unique<engine::MethodResultFunctions>(
                                   [answer](const engine::EncodableValue&) { answer(true); },
                                   [answer](const std::string&, const std::string&, const engine::EncodableValue&) {
                                     answer(false);
                                   },
                                   [answer] { answer(false); }));
      }
    });
  });
  if (!listening) std::fprintf(stderr, "corvena: a later start cannot hand its link over to this one\n");

  std::string error;
  int rc = 0;
  if (!engine.run(engine::Engine::defaultAppLibraryPath(), arguments, &error)) {
    std::fprintf(stderr, "corvena: %s\n", error.c_str());
    rc = 1;
  } else {
    rc = QApplication::exec();
  }
  engine.shutdown();
  // A recording still running is finished like a stop, and the recorder's windows go while
  // the GUI still exists.
  VorlaRecorder::instance().shutdown();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return rc;
}
