#pragma once

// The profile form: "Create Account" for a new tester, "Update Profile" from the profile tab.

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/signup_bloc.h"

class CheckboxMultiSelection;
class CheckboxSingleSelection;
class CustomButton;
class CustomDropdownWidget;
class CustomTextFieldWidget;
class LoadingWidget;
class QFileDialog;
class QLabel;
class QVBoxLayout;
class YesNoSelectorRow;

namespace account {

// The first NEXT check that fails, in the order the form checks them.
enum class NextCheck { ok, username, email, dateOfBirth, gender, country, devices, hours };
struct NextInputs {
  std::string usernameText;
  std::string emailText;
  std::string dateText;
  std::string gender;
  std::string country;
  bool hoursTicked = false;
};
// The username must be exactly the field's text and follow the username rules; whether the
// service found it available is not checked.
NextCheck nextCheck(const SignupState& state, const NextInputs& inputs);

class SignupPage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    SignupBloc::Deps deps;
    // Picks a local picture; none when cancelled. A file dialog when empty.
    std::function<std::optional<std::string>(QWidget*)> pickImage;
  };
  SignupPage(AccountServices services, bool isFromEditProfile, Options options = {}, QWidget* parent = nullptr);
  ~SignupPage() override;

  SignupBloc& bloc() { return *bloc_; }
  CustomTextFieldWidget* usernameField() const { return username_; }
  CustomTextFieldWidget* dateOfBirthField() const { return dob_; }
  CustomDropdownWidget* genderDropdown() const { return genderBox_; }
  CustomDropdownWidget* countryDropdown() const { return countryBox_; }
  CheckboxMultiSelection* devicesChoice() const { return devices_; }
  CheckboxSingleSelection* hoursChoice() const { return hours_; }
  YesNoSelectorRow* gamerChoice() const { return gamer_; }
  YesNoSelectorRow* englishChoice() const { return english_; }
  // The picture preview: a picked file, or the stored or default picture's address.
  QWidget* picturePreview() const;
  QAbstractButton* nextButton() const;
  // NEXT: the checks in order; the first failure ends the press.
  void pressNext();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // The page's background at its last size, drawn again only when the size changes.
  QPixmap background_;
  void onState();
  void fillOnce(const SignupState& s);
  void rebuildStates();
  void showPicture(const SignupState& s);

  AccountServices services_;
  bool edit_;
  Options options_;
  std::unique_ptr<SignupBloc> bloc_;
  std::string defaultAvatar_;
  std::string gender_ = "Select Gender";
  std::string country_ = "Select Country";
  bool filled_ = false;
  // The name and gender the state held at the last redraw: the fields follow the state when it
  // changes them, and are left alone while the tester types.
  std::string shownUsername_;
  std::string shownGender_;
  Result lastResult_ = Result::none;
  Result lastUserResult_ = Result::none;
  // The profile load has answered (with the record or a failure); the form is covered until then.
  bool profileIn_ = false;

  QWidget* firstStop_ = nullptr;  // the form's first control, where the keyboard starts
  QWidget* picture_ = nullptr;
  QString shownPicture_;
  std::vector<std::string> shownStates_;
  QPointer<CustomDropdownWidget> stateBox_;
  CustomTextFieldWidget* username_ = nullptr;
  QLabel* available_ = nullptr;
  CustomTextFieldWidget* email_ = nullptr;
  CustomDropdownWidget* genderBox_ = nullptr;
  CustomDropdownWidget* countryBox_ = nullptr;
  QWidget* stateRow_ = nullptr;
  QVBoxLayout* stateHolder_ = nullptr;
  CustomTextFieldWidget* dob_ = nullptr;
  CheckboxMultiSelection* devices_ = nullptr;
  CheckboxSingleSelection* hours_ = nullptr;
  YesNoSelectorRow* gamer_ = nullptr;
  YesNoSelectorRow* english_ = nullptr;
  CustomButton* next_ = nullptr;
  LoadingWidget* loading_ = nullptr;
};

// The chooser "Upload from device" opens: Qt's own file dialog in the kit's dark colours, for
// pictures only. The caller owns it.
QFileDialog* pictureChooser(QWidget* parent);

}  // namespace account
