// The web view module (data/libvorla_web.so): Qt WebEngine and everything it links load only
// when the first browser window opens.

#include "platform/web/browser_window.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

namespace platform::web {
namespace {

class BrowserFrame : public QWidget {
 public:
  BrowserFrame() {
    setObjectName(QStringLiteral("VorlaGameWebWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    layout->addWidget(view_);  // the browser always fills the client area
  }

  QWebEngineView* view() const { return view_; }
  std::function<void()> onClosed;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (auto handler = std::move(onClosed)) {
      onClosed = nullptr;
      handler();
    }
  }

 private:
  QWebEngineView* view_;
};

class QtBrowserWindow : public BrowserWindow {
 public:
  QtBrowserWindow() : frame_(new BrowserFrame) {}
  ~QtBrowserWindow() override {
    if (!frame_) return;
    frame_->onClosed = nullptr;
    // deleteLater: this may run inside the frame's own close handling.
    frame_->hide();
    frame_->deleteLater();
  }

  void open(const QString& title, const QRect& geometry, const QUrl& url) override {
    if (!frame_) return;
    frame_->setWindowTitle(title);
    frame_->setGeometry(geometry);
    frame_->show();
    frame_->activateWindow();
    frame_->view()->load(url);
  }

  void close() override {
    if (frame_) frame_->close();
  }

  void setClosedHandler(std::function<void()> handler) override {
    if (frame_) frame_->onClosed = std::move(handler);
  }

 private:
  QPointer<BrowserFrame> frame_;
};

}  // namespace
}  // namespace platform::web

extern "C" __attribute__((visibility("default"))) platform::web::BrowserWindow* vorla_web_create_browser_window() {
  return new platform::web::QtBrowserWindow();
}
