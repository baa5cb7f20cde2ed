#pragma once

#include <QPointF>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A required route argument is missing or of the wrong kind.
class RouteArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How a page enters the screen.
struct PageTransition {
  enum class Kind { standard, slide };
  Kind kind = Kind::standard;
  std::chrono::milliseconds duration{0};  // forward and reverse
  QPointF beginOffset{0, 0};              // in page sizes
  QPointF endOffset{0, 0};
  bool easeOutCubic = false;
};

// A page route of the root navigator: which page, with which arguments, entering how.
struct PageRoute {
  std::string name;  // the route name asked for
  std::string page;  // "BottomNavPage", "LoginPage", ...
  PageTransition transition;

  // The page's arguments, checked and with their defaults. For standard routes they are read
  // when the page is first built (and throw RouteArgumentError there); for slide routes they
  // were read when the route was generated.
  QVariantMap arguments() const { return resolve ? resolve() : QVariantMap{}; }
  std::function<QVariantMap()> resolve;
};

// The slide-in route of the onboarding pages.
struct AppPageRoute {
  static PageRoute build(std::string page, QVariantMap arguments);
  static PageTransition slide();
};

class SharedPrefsHelper;

// What the default route reads and does: the stored session, and the notification socket's
// disconnect (nothing to disconnect when empty).
struct SignInGate {
  SharedPrefsHelper& prefs;
  std::function<void()> disconnectSocket;
};

// Turns route names into page routes; unknown names take the default route, which is also the
// sign-in gate.
class RouteGenerator {
 public:
  // Exact, case-sensitive names. Throws RouteArgumentError for a slide route whose arguments
  // are missing or of the wrong kind, and std::logic_error for a name that takes the default
  // route when no `gate` is given.
  static PageRoute generateRoute(const std::string& name, const QVariant& arguments = {},
                                 const SignInGate* gate = nullptr);
  // The names the table knows, in the order they are compared; any other takes the default route.
  static std::vector<std::string> routeNames();

  // Signed in (a stored token, even an empty one, and a username that is not all digits):
  // the signed-in shell. Anybody else: the login page, after the notification socket is
  // disconnected and the sign-out wipe has been started.
  static PageRoute _handleDefaultRoute(const std::string& name, const QVariant& arguments, const SignInGate& gate);
};
