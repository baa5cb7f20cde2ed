#include "app/practice/practice_pages.h"

#include "app/practice/pages/playtest_practice_page.h"
#include "app/routes/navigator.h"

void registerPracticePages(Navigator& navigator, PracticeServices services) {
  navigator.registerPage("PlaytestPracticePage", [services](const QVariantMap& arguments) -> QWidget* {
    return new PlaytestPracticePage(arguments.value("isFromEditProfile").toBool(), services);
  });
}
