#pragma once

#include <memory>
#include <string>

// Keeps the screen from blanking or locking while something the tester watches or records
// runs, as far as the desktop lets an application ask. Any thread.
namespace platform::screen_awake {

// What the desktop granted; the screen is kept awake for as long as the hold lives, and
// released when it goes (or with the process, however it ends: the grants belong to the
// process's own connections to the session bus and the X server).
class Hold {
 public:
  virtual ~Hold() = default;
  // The desktop's screen saver service (org.freedesktop.ScreenSaver on the session bus) took
  // an inhibition.
  virtual bool inhibitedByService() const = 0;
  // The X server's own screen saver is suspended (MIT-SCREEN-SAVER).
  virtual bool suspendedOnXServer() const = 0;
};

// Asks the screen saver service of the session bus (DBUS_SESSION_BUS_ADDRESS) for an
// inhibition with `reason`, and the X server of DISPLAY to suspend its screen saver. Either may
// be missing; what could not be had is logged once per hold through `log` and the hold keeps
// the rest. Waits at most `timeoutMs` for the service's answer.
std::unique_ptr<Hold> keepAwake(const std::string& application, const std::string& reason,
                                void (*log)(const std::string&) = nullptr, int timeoutMs = 2000);

}  // namespace platform::screen_awake
