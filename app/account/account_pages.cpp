#include "app/account/account_pages.h"

#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/profile_page.h"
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
  navigator.registerPage("ChooseGameGenrePage", [](const QVariantMap& a) {
    return new ChooseGameGenrePage(a.value("isFromEditProfile").toBool(), a.value("isFromUpdatePreference").toBool());
  });
  navigator.registerPage("GamePlayedPage", [](const QVariantMap& a) {
    std::optional<std::vector<int64_t>> ids;
    if (a.contains("genreSubGenreIds")) {
      ids.emplace();
      for (const QVariant& id : a.value("genreSubGenreIds").toList()) ids->push_back(id.toLongLong());
    }
    return new GamePlayedPage(a.value("isFromEditProfile").toBool(), a.value("isFromUpdatePreference").toBool(),
                              std::move(ids));
  });
  // The shell hands the page its tab switch (ProfilePage::setChangeTab).
  navigator.registerPage("ProfilePage", [](const QVariantMap&) { return new ProfilePage(); });
}

}  // namespace account
