/*
 * Keeps the screen on by two independent routes: an Inhibit call to the desktop's screen saver
 * service over D-Bus, and a suspension of the X server's own screen saver. keepAwake tries both
 * and puts the results in one DesktopHold, whose destruction undoes whatever was obtained. A route
 * that fails gives a null pointer and does not stop the other. Each route owns its connection,
 * which must stay open as long as the hold lasts.
 */
#include "platform/screen_awake/screen_awake.h"

#include <X11/Xlib.h>
#include <dbus/dbus.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace platform::screen_awake {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

void say(void (*log)(const std::string&), const std::string& line) {
  if (log) log(line);
}

// Either field may be null in an error that was never set, so the text can be just the name, or
// empty.
std::string errorText(const DBusError& error) {
  return std::string(error.name ? error.name : "") + (error.message ? std::string(": ") + error.message : "");
}

// An inhibition held over a private connection of its own to the session bus: the service
// drops it when the connection goes, so a process that dies releases it too.
class ServiceInhibition {
 public:
  static std::unique_ptr<ServiceInhibition> take(const std::string& application, const std::string& reason,
                                                 void (*log)(const std::string&), int timeoutMs) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
      say(log, "screen kept awake without the session bus: DBUS_SESSION_BUS_ADDRESS is not set");
      return nullptr;
    }
    static std::once_flag threads;
    std::call_once(threads, [] { dbus_threads_init_default(); });
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other libdbus users in the process, so closing it
    // ends only this hold. libdbus requires an explicit close before the last unref of such a
    // connection.
    DBusConnection* connection = dbus_connection_open_private(address, &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
      say(log, "the session bus could not be reached: " + errorText(error));
      dbus_error_free(&error);
      if (connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
      }
      return nullptr;
    }
    // With this flag set, libdbus would end the whole process when the bus goes away.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // From here held owns the connection, so the early return below closes it. cookie_ is still
    // empty then, and no UnInhibit is sent.
    auto held = std::unique_ptr<ServiceInhibition>(new ServiceInhibition(connection));
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "Inhibit");
    // libdbus takes the address of a string pointer, not the pointer itself, hence these two
    // locals.
    const char* app = application.c_str();
    const char* why = reason.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING, &why, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &error);
    dbus_message_unref(call);
    dbus_uint32_t cookie = 0;
    // A reply of another type than one uint32 also counts as a refusal, and fills error for the
    // log line.
    const bool answered = reply && dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID);
    if (reply) dbus_message_unref(reply);
    if (!answered) {
      say(log, std::string("the screen saver service did not take the inhibition: ") + errorText(error));
      dbus_error_free(&error);
      return nullptr;
    }
    // Held as an optional, so a cookie of 0 is still given back in the destructor.
    held->cookie_ = cookie;
    return held;
  }

  ~ServiceInhibition() {
    if (cookie_) {
      DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "UnInhibit");
      dbus_message_append_args(call, DBUS_TYPE_UINT32, &*cookie_, DBUS_TYPE_INVALID);
      // Not waited for: the connection's end releases it anyway, and a hung service must not
      // hold up the end of a recording.
      dbus_connection_send(connection_, call, nullptr);
      // Sending only queues the message; without the flush, the close below could discard it.
      dbus_connection_flush(connection_);
      dbus_message_unref(call);
    }
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }

 private:
  explicit ServiceInhibition(DBusConnection* connection) : connection_(connection) {}
  DBusConnection* connection_;
  std::optional<dbus_uint32_t> cookie_;
};

// The X server's screen saver suspended over a connection of this hold's own; the server lifts
// the suspension when that connection closes. The extension's client library is loaded on first
// use (it is only needed here).
class XSuspension {
 public:
  static std::unique_ptr<XSuspension> take(void (*log)(const std::string&)) {
    if (!std::getenv("DISPLAY")) return nullptr;  // no X server to ask
    using QueryExtension = Bool (*)(Display*, int*, int*);
    using Suspend = void (*)(Display*, Bool);
    // These statics are set once per process, so a failed load is not tried again. The library is
    // never unloaded, which keeps the suspend pointer stored in each XSuspension valid.
    static void* library = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    static auto query =
        library ? reinterpret_cast<QueryExtension>(::dlsym(library, "XScreenSaverQueryExtension")) : nullptr;
    static auto suspend = library ? reinterpret_cast<Suspend>(::dlsym(library, "XScreenSaverSuspend")) : nullptr;
    if (!query || !suspend) {
      say(log, "the X screen saver cannot be suspended: libXss.so.1 is missing");
      return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      say(log, "the X screen saver cannot be suspended: the display does not answer");
      return nullptr;
    }
    int event = 0, error = 0;
    if (!query(display, &event, &error)) {
      say(log, "the X server has no screen saver extension");
      XCloseDisplay(display);
      return nullptr;
    }
    suspend(display, True);
    // Xlib buffers requests and nothing more is sent on this connection until the hold ends, so
    // the suspension could otherwise sit unsent.
    XFlush(display);
    return std::unique_ptr<XSuspension>(new XSuspension(display, suspend));
  }

  ~XSuspension() {
    suspend_(display_, False);
    XCloseDisplay(display_);  // flushes
  }

 private:
  XSuspension(Display* display, void (*suspend)(Display*, Bool)) : display_(display), suspend_(suspend) {}
  Display* display_;
  void (*suspend_)(Display*, Bool);
};

// Either pointer may be null. Members go in reverse order: the X suspension is lifted first, then
// the service's inhibition.
class DesktopHold : public Hold {
 public:
  DesktopHold(std::unique_ptr<ServiceInhibition> service, std::unique_ptr<XSuspension> x)
      : service_(std::move(service)), x_(std::move(x)) {}
  // Tells what was obtained when the hold was made; a service that goes away later does not change
  // the answer.
  bool inhibitedByService() const override { return service_ != nullptr; }
  bool suspendedOnXServer() const override { return x_ != nullptr; }

 private:
  std::unique_ptr<ServiceInhibition> service_;
  std::unique_ptr<XSuspension> x_;
};

}  // namespace

// Returns a hold even when both routes failed, so callers learn the outcome from its two query
// methods, not from a null test. timeoutMs limits only the wait for the Inhibit reply.
std::unique_ptr<Hold> keepAwake(const std::string& application, const std::string& reason,
                                void (*log)(const std::string&), int timeoutMs) {
  auto service = ServiceInhibition::take(application, reason, log, timeoutMs);
  auto x = XSuspension::take(log);
  return std::make_unique<DesktopHold>(std::move(service), std::move(x));
}

}  // namespace platform::screen_awake
