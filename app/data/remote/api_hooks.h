#pragma once

// What ending a session does outside the data layer: the analytics notice, the notification
// socket and the navigation to the login page. The analytics notice and the navigation go to
// AnalyticsHelper and main::navigatorKey unless a hook replaces them (tests); the socket hook
// is connected by whoever owns the notification socket and does nothing until then.

#include <functional>
#include <string>

struct SessionEndHooks {
  // Records the "Signed out" analytics event with the stored login type ("" when none);
  // AnalyticsHelper when not set.
  std::function<void(const std::string& loginType)> trackSignedOut;
  // Disconnects the notification socket.
  std::function<void()> disconnectSocket;
  // When the navigator is mounted: pushes "LoginPage" and removes every route beneath it;
  // main::navigatorKey when not set.
  std::function<void()> showLoginPage;

  static SessionEndHooks& instance();
};
