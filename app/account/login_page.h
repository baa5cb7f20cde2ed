#pragma once

// The login screen: the welcome text over the background picture, "Sign in with Google" and,
// in development builds away from production, a hidden test login after seven logo taps.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/account/google_sign_in.h"
#include "app/account/login_bloc.h"

class CustomButton;
class CustomTextFieldWidget;
class LoadingWidget;
class QAbstractButton;
class QLabel;
class QPushButton;

namespace account {

// What the screen itself holds: the logo tap counter, the signing-in flag and the test e-mail.
class LoginViewModel {
 public:
  using SignIn = std::function<QCoro::Task<WindowsGoogleSignInResult>()>;
  LoginViewModel(LoginBloc& bloc, SignIn signIn) : bloc_(bloc), signIn_(std::move(signIn)) {}

  // One tap on the logo; the seventh sends TapCountEvent(7). True when it was sent.
  bool tapLogo();
  // Every controller state overwrites the tap counter.
  void onState(const LoginState& state) { taps_ = state.tapCount.value_or(0); }

  // The Google button: ignored while signing in; otherwise runs the browser sign-in and, when
  // `stillShown()` after it, clears the flag and hands a code to the controller. Returns the
  // error toast's text, if any (cancelling shows none). Never throws.
  QCoro::Task<std::optional<std::string>> pressGoogle(std::function<bool()> stillShown);

  bool signingIn() const { return signingIn_; }
  int tapCount() const { return taps_; }

 private:
  LoginBloc& bloc_;
  SignIn signIn_;
  int taps_ = 0;
  bool signingIn_ = false;
};

class LoginPage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    LoginBloc::Deps deps;
    LoginViewModel::SignIn signIn;  // signInWithGoogleWindows with the configured client id
  };
  explicit LoginPage(AccountServices services, Options options = {}, QWidget* parent = nullptr);
  ~LoginPage() override;

  LoginBloc& bloc() { return *bloc_; }
  LoginViewModel& viewModel() { return *model_; }
  QAbstractButton* googleButton() const;
  QWidget* logo() const { return logo_; }
  QWidget* testLoginSection() const { return testSection_; }
  bool overlayShown() const;

 signals:
  void signingInChanged(bool signingIn);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void onState();
  QCoro::Task<> pressGoogle();
  void react(const LoginState& state);
  void refreshOverlays();

  AccountServices services_;
  std::unique_ptr<LoginBloc> bloc_;
  std::unique_ptr<LoginViewModel> model_;
  QWidget* logo_ = nullptr;
  CustomButton* google_ = nullptr;
  QWidget* testSection_ = nullptr;
  CustomTextFieldWidget* testEmail_ = nullptr;
  LoadingWidget* loading_ = nullptr;
  LoadingWidget* signingInOverlay_ = nullptr;
  LoginResult lastResult_ = LoginResult::none;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace account
