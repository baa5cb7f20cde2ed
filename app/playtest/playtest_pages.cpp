#include "app/playtest/playtest_pages.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/routes/navigator.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/process_wide.h"

namespace {

template <typename T>
std::optional<T> optionalArgument(const QVariantMap& arguments, const char* key) {
  const QVariant value = arguments.value(key);
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.value<T>();
}

}  // namespace

void registerPlaytestPages(Navigator& navigator, PlaytestPageServices services) {
  // One handler for the whole app, shared by every web view page of the run.
  auto webView = std::make_shared<WebViewChannel>(services.messenger);
  navigator.registerPage("WebViewPage", [&navigator, services, webView](const QVariantMap& arguments) -> QWidget* {
    web_view::Arguments a;
    a.url = arguments.value("url").toString();
    a.isSurvey = arguments.value("isSurvey").toBool();
    a.title = optionalArgument<QString>(arguments, "title");
    a.width = optionalArgument<int>(arguments, "width");
    a.height = optionalArgument<int>(arguments, "height");
    a.requestId = optionalArgument<qlonglong>(arguments, "requestId");
    // The socket and the store are built after the pages are registered: looked up per page.
    return new WebViewPage(std::move(a), {navigator, services.recorder.get(), webView,
                                          ProcessWide<SocketService>::find(), ProcessWide<SharedPrefsHelper>::find(),
                                          services.clock});
  });
}
