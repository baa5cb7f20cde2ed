/*
 * Waits on a timer, reads the stored session and passes the matching route to a navigation
 * callback. The constructor arms the timer, which starts a coroutine; a separate function turns
 * the three stored values into a route. A shared flag tells the coroutine whether the page was
 * destroyed while it was suspended.
 */
#include "app/account/splash_page.h"

#include <QPainter>

#include "app/routes/navigator.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"

namespace account {

StartRoute startRoute(const std::optional<User>& user, SttStatus sttStatus, const std::optional<std::string>& step) {
  const bool complete = user && !common_utils::isNumeric(user->username.value_or(""));
  if (!complete) return {"LoginPage", {}};
  // Tested before the speech test, so "basic" wins even when that test is in progress.
  if (step && *step == "basic")
    return {"ChooseGameGenrePage", {{"isFromEditProfile", false}, {"isFromUpdatePreference", false}}};
  if (sttStatus == SttStatus::inProgress) return {"PlaytestPracticePage", {{"isFromEditProfile", false}}};
  return {"HomePage", {{"routeFrom", QStringLiteral("Notification")}, {"requestId", 0}}};
}

SplashPage::SplashPage(AccountServices services, Clock& clock, Navigate navigate, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), clock_(clock), navigate_(std::move(navigate)) {
  setObjectName("SplashPage");
  if (!navigate_) {
    Navigator& navigator = services_.navigator;
    navigate_ = [&navigator](const StartRoute& r) { navigator.pushReplacementNamed(r.route, r.arguments); };
  }
  timer_ = clock_.singleShot(kDelay, [this] { route(); });
}

SplashPage::~SplashPage() { *alive_ = false; }

QCoro::Task<> SplashPage::route() {
  // This copy keeps the flag readable after the page's own members are gone.
  auto alive = alive_;
  auto& prefs = services_.prefs;
  std::optional<User> user = co_await prefs.getUser();
  SttStatus stt = co_await prefs.getSttStatus();
  std::optional<std::string> step = co_await prefs.getOnboardingStep();
  if (!*alive) co_return;
  // The timer callback doesn't await this task, so a navigation exception is logged here.
  try {
    navigate_(startRoute(user, stt, step));
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("The first page could not be shown: ") + e.what());
  }
}

void SplashPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  static const QPixmap icon(":/assets/images/app_icon.png");
  // Centres a 100-pixel square: a width of 800 puts its left edge at 350.
  const QRect box(width() / 2 - 50, height() / 2 - 50, 100, 100);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(box, icon);
}

}  // namespace account
