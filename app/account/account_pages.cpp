#include "app/account/account_pages.h"

#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/signup_page.h"
#include "app/account/splash_page.h"
#include "app/routes/navigator.h"

namespace account {

void registerAccountPages(Navigator& navigator) {
  navigator.registerPage("SplashPage", [](const QVariantMap&) { return new SplashPage(); });
  navigator.registerPage("LoginPage", [](const QVariantMap&) { return new LoginPage(); });
  navigator.registerPage("OnboardingScreen", [](const QVariantMap&) { return new OnboardingScreen(); });
  navigator.registerPage("SignupPage",
                         [](const QVariantMap& a) { return new SignupPage(a.value("isFromEditProfile").toBool()); });
}

}  // namespace account
