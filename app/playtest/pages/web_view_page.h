#pragma once

// The page that stands for the host's native web window (surveys, the support page, the privacy
// policy): it asks the host to open the window over the recorder channel, shows a dark page with
// a spinner meanwhile, and closes itself when the service announces a submission or some seconds
// after the tester closed the window.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/model/notification_model.h"
#include "app/utils/clock.h"
#include "engine/encodable_value.h"

class Navigator;
class QLabel;
class QStackedWidget;
class SharedPrefsHelper;
class SocketService;

namespace engine {
class BinaryMessenger;
class MethodChannel;
}  // namespace engine

// The app's end of "gg.vorla.brenvik.webview". The channel has one handler for the whole app;
// the page opened last owns it, and a page gives it up only while it still owns it, so an older
// page going away never silences a newer one.
class WebViewChannel {
 public:
  static constexpr const char* kName = "gg.vorla.brenvik.webview";
  using OnClosed = std::function<void(std::optional<int64_t> windowId)>;

  // No channel (nothing ever reported) when `messenger` is null.
  explicit WebViewChannel(engine::BinaryMessenger* messenger);
  ~WebViewChannel();

  // Makes `onClosed` the one handler of "webViewClosed"; the token names this ownership.
  uint64_t install(OnClosed onClosed);
  // Removes the handler if `token` still owns it; false when a newer owner took over.
  bool remove(uint64_t token);
  bool owns(uint64_t token) const { return token != 0 && token == owner_; }
  // A fresh tag for an opened window; the host echoes it in "webViewClosed".
  int64_t nextWindowId() { return ++lastWindowId_; }

 private:
  std::unique_ptr<engine::MethodChannel> channel_;
  uint64_t owner_ = 0;
  uint64_t lastToken_ = 0;
  int64_t lastWindowId_ = 0;
  OnClosed onClosed_;
};

namespace web_view {

inline constexpr std::chrono::milliseconds kCloseDelay{8000};
inline constexpr int64_t kSurveySubmittedType = 13;
inline constexpr int64_t kScreenerSubmittedType = 27;
inline constexpr const char* kSurveySubmittedBody = "survey_submitted";
inline constexpr const char* kDefaultTitle = "Vorla";
inline constexpr const char* kOpenFailed = "This page could not be opened.";

struct Arguments {
  QString url;
  bool isSurvey = false;
  std::optional<QString> title;
  std::optional<int> width;
  std::optional<int> height;
  // The playtest request a survey page belongs to; its submission alone closes the page.
  std::optional<int64_t> requestId;
};

// "submitted", "screener_submitted", or none when `notification` does not end the page. With a
// request id, a notification about another request ends nothing.
std::optional<QString> submissionResult(const NotificationData& notification, std::optional<int64_t> requestId);
// Only web addresses go to the host's browser window.
bool isOpenable(const QString& url);
// The "openWebView" arguments: the title defaults to "Vorla"; width and height only when set.
engine::EncodableMap openArguments(const Arguments& arguments, int64_t windowId);
// "Hi <name>!"; the name part is empty while the user is unknown.
QString greeting(const std::optional<std::string>& username);

}  // namespace web_view

struct WebViewServices {
  Navigator& navigator;
  // The recorder channel; null in a run without a host (opening then fails).
  engine::MethodChannel* recorder = nullptr;
  std::shared_ptr<WebViewChannel> webView;
  // The notification source; null when the socket was not built.
  SocketService* notifications = nullptr;
  SharedPrefsHelper* prefs = nullptr;
  Clock& clock = Clock::system();
};

class WebViewPage : public QWidget {
  Q_OBJECT
 public:
  WebViewPage(web_view::Arguments arguments, WebViewServices services, QWidget* parent = nullptr);
  ~WebViewPage() override;

  bool windowClosed() const { return windowClosed_; }
  bool openFailed() const { return openFailed_; }
  bool subscribed() const { return static_cast<bool>(subscription_); }
  QString greetingText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QCoro::Task<> readUser();
  QCoro::Task<> openWindow();
  void onWindowClosed(std::optional<int64_t> windowId);
  void onNotification(const NotificationData& notification);
  void onCloseTimer();
  void showOpenFailure();
  // Popping is this page's to do only while it is the top route above another one.
  bool canPopSelf() const;
  void popSelf(const QVariant& result);
  void closeWindow();

  web_view::Arguments arguments_;
  WebViewServices services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> username_;
  QMetaObject::Connection subscription_;
  std::unique_ptr<Clock::Timer> closeTimer_;
  bool windowClosed_ = false;
  bool openStarted_ = false;
  bool openFailed_ = false;
  uint64_t handlerToken_ = 0;
  int64_t windowId_ = 0;
  QLabel* greeting_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* failure_ = nullptr;
};
