/*
 * Registers two builders that turn route arguments into pages; each keeps its own copy of
 * `services` and calls it per page.
 */
#include "app/practice/practice_pages.h"

#include "app/practice/pages/connect_headphones_page.h"
#include "app/practice/pages/playtest_practice_page.h"
#include "app/routes/navigator.h"

void registerPracticePages(Navigator& navigator, std::function<PracticeServices()> services) {
  navigator.registerPage("PlaytestPracticePage", [services](const QVariantMap& arguments) -> QWidget* {
    // A missing argument reads as false.
    return new PlaytestPracticePage(arguments.value("isFromEditProfile").toBool(), services());
  });
  navigator.registerPage("ConnectHeadphonesPage", [services](const QVariantMap& arguments) -> QWidget* {
    std::optional<PlaytestItem> item;
    const QVariant state = arguments.value("state");
    // A missing state, or one of another type, leaves the item empty.
    if (state.canConvert<PlaytestItem>()) item = state.value<PlaytestItem>();
    return new ConnectHeadphonesPage(std::move(item), services());
  });
}
