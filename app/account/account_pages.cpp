/*
 * Ties page names to builders, so that a push by name creates the right account page. Each builder
 * unpacks the route's untyped QVariantMap into constructor arguments; a flag left out reads as
 * false, since an invalid QVariant converts to false. Page names and argument keys have to match
 * the strings used where pages are pushed, as when the genre chooser sends genreSubGenreIds to
 * GamePlayedPage.
 */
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

void registerAccountPages(Navigator& navigator, std::function<AccountServices()> services) {
  navigator.registerPage("SplashPage", [services](const QVariantMap&) {
    const AccountServices s = services();
    return new SplashPage(s, s.clock);
  });
  navigator.registerPage("LoginPage", [services](const QVariantMap&) { return new LoginPage(services()); });
  // Both closures hold the navigator by reference, so it must outlive the registered builder and
  // the screens built from it.
  navigator.registerPage("OnboardingScreen", [&navigator](const QVariantMap&) {
    return new OnboardingScreen([&navigator] {
      navigator.pushReplacementNamed("SignupPage", QVariantMap{{"isFromEditProfile", false}});
    });
  });
  navigator.registerPage("SignupPage", [services](const QVariantMap& a) {
    return new SignupPage(services(), a.value("isFromEditProfile").toBool());
  });
  navigator.registerPage("ChooseGameGenrePage", [services](const QVariantMap& a) {
    return new ChooseGameGenrePage(services(), a.value("isFromEditProfile").toBool(),
                                   a.value("isFromUpdatePreference").toBool());
  });
  navigator.registerPage("GamePlayedPage", [services](const QVariantMap& a) {
    std::optional<std::vector<int64_t>> ids;
    // A missing key leaves ids absent, while an empty list gives a present but empty vector.
    if (a.contains("genreSubGenreIds")) {
      ids.emplace();
      for (const QVariant& id : a.value("genreSubGenreIds").toList()) ids->push_back(id.toLongLong());
    }
    return new GamePlayedPage(services(), a.value("isFromEditProfile").toBool(),
                              a.value("isFromUpdatePreference").toBool(), std::move(ids));
  });
  // The shell hands the page its tab switch (ProfilePage::setChangeTab).
  navigator.registerPage("ProfilePage", [services](const QVariantMap&) { return new ProfilePage(services()); });
}

}  // namespace account
