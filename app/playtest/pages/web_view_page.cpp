/*
 * Opens a native web window through the host and keeps a placeholder page in the navigator until
 * that window is finished with. The first show queues openWindow, which takes ownership of the
 * shared WebViewChannel, draws a window id and sends "openWebView" over the recorder channel. From
 * then on the page can end in three ways: a matching notification pops it with a result, a
 * reported window close pops it empty after a delay, or the tester leaves it. Since a pop may
 * destroy the page and coroutines may outlive it, alive_ is copied before such a point and checked
 * before members are touched again. Ownership tokens decide which page may close the window.
 */
#include "app/playtest/pages/web_view_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/routes/navigator.h"
#include "app/services/socket/socket_service.h"
#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"
#include "engine/method_channel.h"

using common_utils::logger;

WebViewChannel::WebViewChannel(engine::BinaryMessenger* messenger)
    : channel_(messenger ? std::make_unique<engine::MethodChannel>(messenger, kName) : nullptr) {}

// The installed handler captures this, so it has to come off before the object goes.
WebViewChannel::~WebViewChannel() {
  if (channel_) channel_->setMethodCallHandler(nullptr);
}

uint64_t WebViewChannel::install(OnClosed onClosed) {
  // Tokens start at 1, leaving 0 to mean no owner. If one page installs and gets 1 and another
  // then gets 2, the first page's remove(1) returns false and leaves the second page's handler in
  // place. The bookkeeping works the same without a channel.
  owner_ = ++lastToken_;
  onClosed_ = std::move(onClosed);
  if (channel_) {
    channel_->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
          if (call.method == "webViewClosed" && onClosed_) {
            std::optional<int64_t> windowId;
            if (const auto* id = call.arguments.find("windowId")) {
              // The id is accepted as a 32-bit or a 64-bit integer and widened to 64 bits. A
              // missing id or another type is passed on as none, which WebViewPage ignores.
              if (const auto* i32 = id->getIf<int32_t>()) windowId = *i32;
              if (const auto* i64 = id->getIf<int64_t>()) windowId = *i64;
            }
            // A copy: the handler may hand the channel to another page.
            auto callback = onClosed_;
            callback(windowId);
          }
          // Every call is answered with success, including methods not handled here, so the host
          // is not left waiting for a reply.
          if (result) result->success();
        });
  }
  return owner_;
}

bool WebViewChannel::remove(uint64_t token) {
  // Clearing the owner below makes a second call with the same token fail, so true comes at most
  // once per ownership. WebViewPage relies on this as its permission to close the window.
  if (!owns(token)) return false;
  owner_ = 0;
  onClosed_ = nullptr;
  if (channel_) channel_->setMethodCallHandler(nullptr);
  return true;
}

namespace web_view {

std::optional<QString> submissionResult(const NotificationData& notification, std::optional<int64_t> requestId) {
  std::optional<QString> result;
  // The survey test comes first, so a body of "survey_submitted" gives "submitted" even when the
  // type is 27.
  if (notification.body == kSurveySubmittedBody || notification.customData.type == kSurveySubmittedType)
    result = "submitted";
  else if (notification.customData.type == kScreenerSubmittedType)
    result = "screener_submitted";
  // With request id 7, a submission for id 9 yields none; without a request id any submission
  // counts.
  if (result && requestId && notification.customData.id != *requestId) return std::nullopt;
  return result;
}

bool isOpenable(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  // The host test turns away addresses such as "https:page", which have a web scheme but name no
  // server.
  return parsed.isValid() && (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

engine::EncodableMap openArguments(const Arguments& arguments, int64_t windowId) {
  engine::EncodableMap map{{"url", engine::EncodableValue(arguments.url.toStdString())},
                           {"title", engine::EncodableValue(arguments.title.value_or(kDefaultTitle).toStdString())},
                           {"windowId", engine::EncodableValue(windowId)}};
  if (arguments.width) map.emplace("width", engine::EncodableValue(int64_t{*arguments.width}));
  if (arguments.height) map.emplace("height", engine::EncodableValue(int64_t{*arguments.height}));
  return map;
}

QString greeting(const std::optional<std::string>& username) {
  return "Hi " + QString::fromStdString(username.value_or("")) + "!";
}

}  // namespace web_view

using playtest_parts::label;

WebViewPage::WebViewPage(web_view::Arguments arguments, WebViewServices services, QWidget* parent)
    : QWidget(parent), arguments_(std::move(arguments)), services_(std::move(services)) {
  setObjectName("WebViewPage");
  auto* column = playtest_parts::pageColumn(this);
  // Only the survey layout has a back arrow, and only the other layout has a greeting, so
  // greeting_ stays null for surveys.
  if (arguments_.isSurvey) {
    column->addSpacing(40);
    auto* bar = new QWidget(this);
    bar->setFixedHeight(80);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    auto* back = new CustomBackButton([this] { popSelf({}); }, bar);
    back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    back->setObjectName("WebViewBack");
    back->setAccessibleName("Back");
    row->addWidget(back);
    row->addWidget(playtest_parts::appBarLogo(QSize(90, 30), bar));
    row->addStretch();
    column->addWidget(bar);
  } else {
    auto* header = new QWidget(this);
    header->setFixedHeight(120);
    auto* lines = new QVBoxLayout(header);
    lines->setContentsMargins(24, 16, 24, 16);
    lines->setSpacing(4);
    lines->addStretch();
    greeting_ = label(web_view::greeting(std::nullopt), kit::font::text(20, 700), kit::colour::white(), header);
    greeting_->setObjectName("WebViewGreeting");
    lines->addWidget(greeting_);
    lines->addWidget(label("How can we help you?", kit::font::text(20, 700), kit::colour::purple(), header));
    lines->addStretch();
    column->addWidget(header);
  }

  content_ = new QStackedWidget(this);
  // The first widget added to a stack becomes the current one, so the spinner shows until
  // showOpenFailure switches away from it.
  content_->addWidget(playtest_parts::spinnerArea(content_));

  failure_ = playtest_parts::failureArea(web_view::kOpenFailed,
                                         {{"Go back", "WebViewFailureBack", [this] { popSelf({}); }}}, content_);
  failure_->setObjectName("WebViewFailure");
  content_->addWidget(failure_);
  column->addWidget(content_, 1);

  // This runs after the header is built because the coroutine starts at once and may set the
  // greeting's text.
  readUser();
  if (services_.notifications)
    subscription_ = QObject::connect(services_.notifications, &SocketService::notificationStream, this,
                                     [this](const NotificationData& n) { onNotification(n); });
}

// If openWindow never ran, handlerToken_ is still 0, which owns nothing, so no close request is
// sent.
WebViewPage::~WebViewPage() {
  *alive_ = false;
  closeTimer_.reset();
  QObject::disconnect(subscription_);
  // Only the page that still owns the channel owns the window: an older page going away must
  // not close the window a newer one opened.
  if (services_.webView && services_.webView->remove(handlerToken_)) closeWindow();
}

QString WebViewPage::greetingText() const { return greeting_ ? greeting_->text() : QString(); }

// Surveys leave early, which is what makes the use of greeting_ at the end valid. A failed read is
// only logged, and the greeting then keeps its empty name.
QCoro::Task<> WebViewPage::readUser() {
  if (!services_.prefs || arguments_.isSurvey) co_return;
  auto alive = alive_;
  std::optional<User> user;
  try {
    user = co_await services_.prefs->getUser();
  } catch (const std::exception& e) {
    logger().w(std::string("WebViewPage: no stored user: ") + e.what());
  }
  if (!*alive || !user) co_return;
  username_ = user->username;
  greeting_->setText(web_view::greeting(username_));
}

void WebViewPage::keyPressEvent(QKeyEvent* event) {
  // Escape leaves the page as its back arrow does; inside the shell it goes on to the shell.
  if (event->key() == Qt::Key_Escape && canPopSelf()) return popSelf({});
  QWidget::keyPressEvent(event);
}

void WebViewPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page hidden and shown again, for instance when a route above it closes, must not open a
  // second window.
  if (openStarted_) return;
  openStarted_ = true;
  // After the first frame, as the window opens over a page already on screen.
  QTimer::singleShot(0, this, [this] { openWindow(); });
}

QCoro::Task<> WebViewPage::openWindow() {
  auto alive = alive_;
  if (services_.webView) {
    // The handler and the id are in place before the host is asked to open anything, so even an
    // immediate close report finds its page.
    handlerToken_ = services_.webView->install([this](std::optional<int64_t> id) { onWindowClosed(id); });
    windowId_ = services_.webView->nextWindowId();
  }
  if (!web_view::isOpenable(arguments_.url) || !services_.recorder) {
    logger().e("WebViewPage: not a web address, or no host: " + arguments_.url.toStdString());
    showOpenFailure();
    co_return;
  }
  engine::EncodableValue args(web_view::openArguments(arguments_, windowId_));
  try {
    co_await services_.recorder->invokeMethod("openWebView", std::move(args));
  } catch (const std::exception& e) {
    // The page may have been destroyed during the wait. A successful open needs no such check,
    // since nothing of the page is touched afterwards.
    if (!*alive) co_return;
    logger().e(std::string("WebViewPage: openWebView failed: ") + e.what());
    showOpenFailure();
  }
}

void WebViewPage::showOpenFailure() {
  openFailed_ = true;
  content_->setCurrentWidget(failure_);
  // The button is hidden when the page cannot pop itself, as a press would then do nothing. The
  // name must match the one the constructor gives to failureArea.
  failure_->findChild<CustomButton*>("WebViewFailureBack")->setVisible(canPopSelf());
}

void WebViewPage::onWindowClosed(std::optional<int64_t> windowId) {
  // The closing of a window this page did not open (one it replaced, say) is not its business.
  if (!windowId || *windowId != windowId_) return;
  windowClosed_ = true;
  // The delay leaves a submission notice 8 seconds to arrive after the window closes. If one does,
  // onNotification drops this timer and the page ends with that result instead of an empty one.
  closeTimer_ = services_.clock.singleShot(web_view::kCloseDelay, [this] { onCloseTimer(); });
}

void WebViewPage::onCloseTimer() {
  if (windowClosed_ && canPopSelf()) popSelf({});
}

void WebViewPage::onNotification(const NotificationData& notification) {
  const auto result = web_view::submissionResult(notification, arguments_.requestId);
  if (!result) return;
  closeTimer_.reset();
  windowClosed_ = false;
  // The timer and the subscription are given up before the pop, so neither can end the page a
  // second time.
  QObject::disconnect(subscription_);
  subscription_ = {};
  // Popping may destroy the page, so the flag is held in a local copy that stays readable
  // afterwards.
  auto alive = alive_;
  popSelf(*result);
  // A page gone already closed its window on the way out.
  if (!*alive) return;
  // A page that is not on top stays alive through popSelf, yet its window is still closed here,
  // provided no newer page has taken the channel. Without a channel there is no ownership to
  // check.
  if (!services_.webView || services_.webView->remove(handlerToken_)) closeWindow();
  handlerToken_ = 0;
}

bool WebViewPage::canPopSelf() const {
  return services_.navigator.currentPage() == this && services_.navigator.canPop();
}

// Every way of leaving goes through this test, so a late timer or notification cannot pop a route
// lying above this page. Callers must treat the page as possibly gone once this returns.
void WebViewPage::popSelf(const QVariant& result) {
  if (canPopSelf()) services_.navigator.pop(result);
}

void WebViewPage::closeWindow() {
  if (!services_.recorder) return;
  // The request names no window, which is why callers settle ownership first. No reply is asked
  // for, since this also runs from the destructor.
  services_.recorder->invokeMethod("closeWebView", engine::EncodableValue(), nullptr);
}
