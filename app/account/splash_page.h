#pragma once

// The first page of a run: a black page with the application's icon that, a second after it
// appears, replaces itself by the page the stored session leads to.

#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/account/account_services.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/model/login_response.h"
#include "app/utils/clock.h"

namespace account {

struct StartRoute {
  std::string route;
  QVariantMap arguments;
  bool operator==(const StartRoute&) const = default;
};

// The route for the stored user, speech-test status and onboarding step:
//   no user or an all-digits username (the profile was never filled) → "LoginPage";
//   step "basic" → the genre chooser; speech test in progress → the practice page;
//   otherwise the signed-in shell.
StartRoute startRoute(const std::optional<User>& user, SttStatus sttStatus,
                      const std::optional<std::string>& onboardingStep);

class SplashPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kDelay{1000};

  // `navigate` replaces the page by the route (the services' navigator's pushReplacementNamed by
  // default).
  using Navigate = std::function<void(const StartRoute&)>;
  explicit SplashPage(AccountServices services, Clock& clock = Clock::system(), Navigate navigate = {},
                      QWidget* parent = nullptr);
  ~SplashPage() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QCoro::Task<> route();
  AccountServices services_;
  Clock& clock_;
  Navigate navigate_;
  std::unique_ptr<Clock::Timer> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace account
