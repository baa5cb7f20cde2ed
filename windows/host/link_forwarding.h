#pragma once

#include <QObject>
#include <functional>

#include "engine/method_channel.h"

namespace engine {
class Engine;
}
namespace platform {
class SingleInstance;
}

namespace host {

// Links handed over by a later start reach the application here, one call per argument.
inline constexpr const char* kDeepLinkChannel = "vorla/deep_links";
inline constexpr const char* kLinkReceived = "linkReceived";
// The app tells the host that its start-up failed: links would reach nobody from then on.
inline constexpr const char* kStartFailed = "startFailed";

// The first instance's side of a later start: takes the arguments that start hands over through
// the single-instance socket and passes each link to the application on the deep-link channel.
// The later start is told its link was taken only when the application took every one. Once the
// application reports a failed start-up, later starts are no longer taken over.
// Create it on the GUI thread; it must outlive the engine's platform thread work.
class LinkForwarding : public QObject {
 public:
  // `bringToFront` runs on the GUI thread for each handed-over start.
  LinkForwarding(platform::SingleInstance& instance, engine::Engine& engine, std::function<void()> bringToFront);

  // Starts taking arguments; false when the socket cannot be set up.
  bool listen();

 private:
  platform::SingleInstance& instance_;
  engine::Engine& engine_;
  std::function<void()> bringToFront_;
  engine::MethodChannel channel_;
};

}  // namespace host
