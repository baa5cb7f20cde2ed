#include <QApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/method_channel.h"
#include "platform/paths/paths.h"
#include "platform/single_instance/single_instance.h"
#include "windows/host/host_support.h"
#include "windows/host/main_window.h"
#include "windows/vorla_recorder/vorla_recorder.h"
#include "windows/vorla_recorder/vorla_recorder_plugin.h"

namespace {

// Links handed over by a later start reach the application here, one call per argument.
constexpr const char* kDeepLinkChannel = "vorla/deep_links";
constexpr const char* kLinkReceived = "linkReceived";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = host::CommandLineArguments(argc, argv);

  // Before anything else: a running instance takes this start's link and this process ends.
  platform::SingleInstance singleInstance("corvena");
  switch (singleInstance.acquire()) {
    case platform::SingleInstance::Role::Secondary:
      if (singleInstance.forward(arguments, std::chrono::seconds(10))) return 0;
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

  MainWindow window;
  engine::Engine engine(window.view());
  // The window appears only once the app has something to show.
  QObject::connect(&engine, &engine::Engine::firstFrameDrawn, &window, [&window] {
    window.show();
    window.raise();
  });
  VorlaRecorderPlugin::RegisterWithRegistrar(engine.registrar());

  engine::MethodChannel deepLinks(engine.platformMessenger(), kDeepLinkChannel);
  engine::TaskRunner* platformRunner = engine.platformTaskRunner();
  const bool listening = singleInstance.listen([&](std::vector<std::string> forwarded) {
    std::fprintf(stderr, "corvena: a second start handed over %zu argument(s)\n", forwarded.size());
    window.bringToFront();
    // Sent from the platform thread, in order with the channel's other traffic.
    platformRunner->post([&deepLinks, forwarded = std::move(forwarded)] {
      for (const auto& link : forwarded) {
        if (!link.empty()) deepLinks.invokeMethod(kLinkReceived, engine::EncodableValue(link), nullptr);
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
