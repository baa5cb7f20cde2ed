#pragma once

// The profile form's state holder, for a new tester's profile and for later edits: field
// validation, the username availability check, the country's states, the profile picture and
// the update request.

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/account_services.h"
#include "app/common/bloc.h"
#include "app/common/form_controls.h"
#include "app/data/remote/server_exception.h"
#include "app/data/repository/auth_repository.h"
#include "app/model/update_user_response.h"
#include "app/utils/json_read.h"

namespace account {

inline constexpr const char* kGenderHint = "- Select Gender -";
inline constexpr const char* kCountryHint = "- Select Country -";

struct SignupState {
  std::string username;
  std::optional<std::string> avatar;  // the object key of an uploaded picture
  bool isUserNameAvailable = false;
  std::optional<std::string> usernameError;
  std::string email;
  std::optional<std::string> emailError;
  std::string gender = kGenderHint;
  std::string country = kCountryHint;
  std::string state;
  std::optional<std::string> dateOfBirth;  // "dd/MM/yyyy"
  std::optional<std::string> dateOfBirthError;
  std::optional<bool> isComfortableWithEnglish;
  std::optional<bool> areYouAGamer = true;  // none: the tester took the tick away
  std::optional<std::string> path;          // the local picture shown until the form is saved
  int playHours = 10;
  std::vector<std::string> selectedDevices;
  std::vector<ChipItem> selectedGameGenres;
  std::string discardUser;  // the Discord name
  Result result = Result::none;
  Result getUserResult = Result::none;
  std::optional<UserResponseModel> userResponseModel;
};

// Events.
struct SignupInitEvent {};
struct GetCurrentUserEvent {};
struct UsernameChanged {
  std::string text;
};
struct EmailIdChanged {
  std::string text;
};
struct DateOfBirthChanged {
  std::string text;
};
struct GenderChanged {
  std::string gender;
};
struct CountryChanged {
  std::string name;
};
struct StateChanged {
  std::string name;
};
struct DevicesChanged {
  std::vector<std::string> labels;
};
struct PlayHoursChanged {
  std::string option;
};
struct GamerChanged {
  std::optional<bool> value;
};
struct EnglishChanged {
  std::optional<bool> value;
};
struct ProfilePictureChanged {
  std::string path;
};
struct CreateProfileEvent {
  nlohmann::ordered_json profile;
  bool isEditing = false;
};

inline constexpr const char* kNoSpaces = "No Spaces Allowed";
inline constexpr const char* kUsernameEmpty = "User Name can not be empty.";
inline constexpr const char* kUsernameNumeric = "User Name can not be numeric.";
inline constexpr const char* kUsernameTaken = "User name is not available";
// Longer names come back from the service cut for the screen, so the form could never send
// them back whole.
inline constexpr size_t kMaxUsernameChars = json_read::kMaxShownChars;
inline constexpr const char* kUsernameTooLong = "User Name can not be longer than 1000 characters.";
inline constexpr const char* kEmailInvalid = "Please enter a valid email address";
inline constexpr const char* kDobInvalid = "Please enter a valid date of birth";

// The play-hours option (0 "< 10 Hrs", 1 "10-20 Hrs", 2 "> 25 Hrs") a stored value ticks: 0 the
// first, 10 the second, any other the third. The form only ever saves 0, 10 or 25.
size_t playHoursOption(int64_t hours);
// The device options' labels ticked for `selected` (labels of any case: "Pc" ticks "PC").
bool deviceSelected(const std::vector<std::string>& selected, const std::string& label);

// The username's own rule, before any availability check: the error, or none.
std::optional<std::string> usernameRuleError(const std::string& text);

// "avatar/<username>/<file name>", the file name being the part after the last "/" or "\".
// None when the username holds characters a form username cannot have, or is empty.
std::optional<std::string> avatarKey(const std::string& username, const std::string& path);

// Stores a local picture as `key` and completes when it is stored; throws on failure.
using AvatarUpload = std::function<QCoro::Task<>(std::string path, std::string key)>;
// The profile-picture bucket of the configuration: an S3 PutObject signed with the configured
// key pair, readable by everybody, writable by nobody else ("public-read").
AvatarUpload configuredAvatarUpload(std::shared_ptr<const AppConfig> config);

// What the form sends: the inputs the screen holds beside the controller's state.
struct ProfileForm {
  std::string username;  // the field's text
  std::string gender;    // "Male", "Female", "Other"
  std::string country;   // a display name
  std::string dateOfBirth;
  bool isEditing = false;
  std::string defaultAvatar;
};
nlohmann::ordered_json buildProfileRequest(const SignupState& state, const ProfileForm& form);

class SignupBloc : public Bloc<SignupState> {
 public:
  struct Deps {
    std::shared_ptr<AuthRepository> repository;  // AuthRepositoryImpl over a fresh REST client when null
    AvatarUpload upload;                         // configuredAvatarUpload(the services' settings) when empty
    std::string countriesPath;                   // the packaged country list when empty
    std::function<QCoro::Task<>()> setIdentity;  // the analytics identity
  };
  explicit SignupBloc(AccountServices services, Deps deps = {}, QObject* parent = nullptr);

  // Held beside the state.
  std::vector<ItemPtr> devices;    // "Android", "iOS", "PC"
  std::vector<ItemPtr> playHours;  // "< 10 Hrs", "10-20 Hrs" (ticked), "> 25 Hrs"
  // Ticks the options as the state holds them.
  void showInOptions(const SignupState& state);
  const std::vector<std::string>& states() const { return states_; }
  const std::string& selectedState() const { return selectedState_; }

 private:
  // False for a country that is not in the list (or a list that cannot be read).
  QCoro::Task<bool> fetchStates(std::string name);
  QCoro::Task<> updateCountryStates(std::string stored);
  // Errors cleared, result none; a save in flight keeps its result loading, so the form stays
  // covered until the service has answered.
  SignupState edited(const SignupState& s) const;
  // A plain field edit: `apply` changes a copy with the errors cleared, which is emitted.
  template <typename E>
  void onEdit(std::function<void(SignupState&, const E&)> apply) {
    on<E>([this, apply = std::move(apply)](const E& e, Emitter put) -> QCoro::Task<> {
      SignupState s = edited(put.state());
      apply(s, e);
      put(std::move(s));
      co_return;
    });
  }

  std::shared_ptr<AuthRepository> repository();
  AccountServices services_;
  Deps deps_;
  std::vector<std::string> states_;
  std::string selectedState_;
  // False while the loaded record holds no hours: then no play-hours option is ticked.
  bool hoursKnown_ = true;
  // Saves in flight; shared with each save, which may end after the holder is gone.
  std::shared_ptr<int> saving_ = std::make_shared<int>(0);
  uint64_t usernameCheck_ = 0;
};

}  // namespace account
