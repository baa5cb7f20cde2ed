#pragma once

// The home tab's own dialogs: the first-login username and date-of-birth prompt, and the
// prompt (or confirmation) to update the tester's genres and recent games. Each shows at most
// once at a time.

#include <QString>
#include <functional>
#include <optional>
#include <string>

class AnalyticsHelper;
class HomeBloc;
class Navigator;
class SharedPrefsHelper;
class KitDialog;
class QWidget;

// What "Finish" asks of the home controller for the field values.
struct UserNameFinish {
  enum class Kind { none, usernameChanged, dateOfBirthChanged, submit };
  Kind kind = Kind::none;
  std::string username;
  std::string dob;  // "dd/MM/yyyy"
  bool operator==(const UserNameFinish&) const = default;
};
UserNameFinish userNameFinish(const std::string& username, const std::string& dob,
                              const std::optional<std::string>& usernameError);

class UserNameInputDialog {
 public:
  // Shows the prompt over `context` unless one is already open (then returns null at once).
  // It cannot be dismissed; `onClosed` hears "Success" once the details were saved.
  static KitDialog* show(QWidget* context, HomeBloc& bloc, const std::optional<std::string>& username,
                         std::function<void(const std::string& result)> onClosed);
  static bool isShowing();
};

class UpdateGenreRecentGamesDialog {
 public:
  // Where the prompt leads, the store whose preferences notification it clears, and the
  // analytics of its showing (none when null).
  struct Services {
    Navigator& navigator;
    SharedPrefsHelper& prefs;
    AnalyticsHelper* analytics = nullptr;
  };
  // The prompt ("Update Preferences" and a close icon), or with `hasPreferenceUpdated` the
  // confirmation ("Done"). Null when one is already open.
  static KitDialog* show(QWidget* context, Services services, const std::string& message, const std::string& title,
                         bool hasPreferenceUpdated = false);
  static bool isShowing();
};
