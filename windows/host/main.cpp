#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/first_paint.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"
#include "platform/text/log_text.h"
#include "windows/host/extra_authorities.h"
#include "windows/host/first_paint_report.h"
#include "windows/host/host_support.h"
#include "windows/host/link_forwarding.h"
#include "windows/host/main_window.h"
#include "windows/vorla_recorder/vorla_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

namespace {

// SIGTERM and SIGINT end the run like closing the window does, so the lock and the socket are
// removed and a recording is finished: the handler only wakes the event loop.
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(g_quitPipe[1], &byte, 1);
  (void)ignored;
}

// A start that cannot go on says why on stderr and, when there is a display to show it on, in
// a window: started from the desktop, nobody reads stderr. Ends when the window is closed.
int refuseStart(int& argc, char** argv, QApplication* application, const std::string& reason) {
  std::fprintf(stderr, "corvena: %s\n", platform::escapeLogText(reason).c_str());
  std::unique_ptr<QApplication> own;
  if (!application) {
    // Without a display the window system cannot even start: stderr is all there is.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) return 1;
    own = std::make_unique<QApplication>(argc, argv);
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Vorla"),
                  QStringLiteral("Vorla could not start.\n\n") + QString::fromStdString(reason), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // the reason names paths and texts from outside
  box.exec();
  return 1;
}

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
      return refuseStart(
          argc, argv, nullptr,
          "cannot tell whether another instance runs, so it does not start: " + singleInstance.unavailableReason());
    case platform::SingleInstance::Role::Primary:
      break;
  }

  // Recordings of earlier versions waited in the temporary folder, which the system empties.
  std::string moveError;
  if (const int moved = platform::moveLegacyRecordings(&moveError); moved > 0)
    std::fprintf(stderr, "corvena: moved %d recording session(s) to %s\n", moved, platform::recordingsDir().c_str());
  if (!moveError.empty()) std::fprintf(stderr, "corvena: %s\n", moveError.c_str());

  // Web windows: the engine, loaded when a page first opens, refuses to start as root with its
  // sandbox on.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  QApplication application(argc, argv);
  QApplication::setApplicationName("corvena");
  QApplication::setQuitOnLastWindowClosed(false);
  // Read beside the window's and the engine's set-up; the app makes no connection before it runs.
  host::EnvironmentAuthorities authorities;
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
  // The recorder of this run. Never destroyed: its windows are GUI objects that must go before
  // the GUI does, which shutdown() below arranges; a parked worker may still own a running
  // thread at exit.
  VorlaRecorder& recorder = *new VorlaRecorder(VorlaRecorder::Dependencies::production());
  VorlaRecorderPlugin::RegisterWithRegistrar(engine.registrar(), recorder);
  // The icon of every window of the process, the app's pages and the recorder's windows alike.
  // Decoding it takes a few milliseconds, so it comes right after the first page is on screen.
  engine::onFirstPaint(&window, [] {
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.png"))); });
  });
  // For start-up measurements: the wall-clock time of the window's first paint on stderr, then
  // an ordinary quit.
  if (qEnvironmentVariableIsSet("VORLA_EXIT_AFTER_FIRST_PAINT"))
    engine::onFirstPaint(&window, host::reportFirstPaintAndQuit);

  host::LinkForwarding links(singleInstance, engine, [&window] { window.bringToFront(); });
  const bool listening = links.listen();
  if (!listening) std::fprintf(stderr, "corvena: a later start cannot hand its link over to this one\n");

  if (const int trusted = authorities.wait(); trusted > 0)
    std::fprintf(stderr, "corvena: trusting %d certificate(s) of SSL_CERT_FILE besides the system's\n", trusted);
  std::string error;
  int rc = 0;
  if (!engine.run(engine::Engine::defaultAppLibraryPath(), arguments, &error)) {
    rc = refuseStart(argc, argv, &application, error);
  } else {
    rc = QApplication::exec();
  }
  engine.shutdown();
  // A recording still running is finished like a stop, and the recorder's windows go while
  // the GUI still exists.
  recorder.shutdown();
  QCoreApplication::sendPostedEvents();
  // Windows closed on the way out (a web page among them) are deleted now, not left to the
  // process's end, where a web page still alive keeps it from exiting.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  return rc;
}
