// The web view module (data/libvorla_web.so): Qt WebEngine and everything it links load only
// when the first browser window opens.

#include "platform/web/browser_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <memory>

#include "platform/pdf/child_pdf_view.h"

namespace platform::web {
namespace {

// The window's own colour, the application's dark page colour: what shows while a page loads,
// instead of the engine's white.
const QColor kWindowColour(0x0E, 0x0C, 0x12);
const QColor kScrollHandle(0x3A, 0x33, 0x50);

// The document viewer's scroll bars in the application's dark look.
QString scrollBarStyle() {
  return QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
             "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
             "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }"
             "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
             "{ background: none; width: 0; height: 0; }")
      .arg(kScrollHandle.name());
}

// The largest document a window takes, as for a document shown in the application.
constexpr qint64 kMaxDocumentBytes = 32LL * 1024 * 1024;

bool isPdf(const QWebEngineDownloadRequest& download) {
  return download.mimeType().compare("application/pdf", Qt::CaseInsensitive) == 0 ||
         download.url().path().endsWith(".pdf", Qt::CaseInsensitive);
}

// A browser window. The engine has no document viewer of its own here: a PDF document it is
// sent to (an address of a policy, say) would become a download that nobody takes. The window
// takes such a document into a private folder of its own and shows it in the application's
// PDF viewer in place of the page, without any online service.
class BrowserFrame : public QWidget {
 public:
  BrowserFrame() {
    setObjectName(QStringLiteral("VorlaGameWebWindow"));
    QPalette dark = palette();
    dark.setColor(QPalette::Window, kWindowColour);
    dark.setColor(QPalette::Dark, kWindowColour);  // around a document's pages
    setPalette(dark);
    setAutoFillBackground(true);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    view_->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    // Dark while an address loads; a page that paints no background of its own gets the web's
    // usual white once it is there.
    connect(view_, &QWebEngineView::loadStarted, this, [this] { view_->page()->setBackgroundColor(kWindowColour); });
    connect(view_, &QWebEngineView::loadFinished, this, [this] { view_->page()->setBackgroundColor(Qt::white); });
    view_->page()->setBackgroundColor(kWindowColour);
    stack_->addWidget(view_);  // the browser always fills the client area
    connect(view_->page()->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) {
              if (download->page() == view_->page()) takeDownload(download);
            });
  }

  QWebEngineView* view() const { return view_; }
  // Back to the browser, for a new address; a document shown before is dropped with its
  // drawing process.
  void showBrowser() {
    if (pdf_) pdf_->clear();
    stack_->setCurrentWidget(view_);
  }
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
  void takeDownload(QWebEngineDownloadRequest* download) {
    if (!isPdf(*download) || !folder_.isValid()) {
      download->cancel();  // nothing else is downloaded through a window of ours
      return;
    }
    download->setDownloadDirectory(folder_.path());
    download->setDownloadFileName(QStringLiteral("document-%1.pdf").arg(++documents_));
    // A document past the size bound is not taken whole: the download stops there.
    auto tooLarge = std::make_shared<bool>(false);
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, [download, tooLarge] {
      if (*tooLarge || download->receivedBytes() <= kMaxDocumentBytes) return;
      *tooLarge = true;
      download->cancel();
    });
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, tooLarge] {
      if (!download->isFinished()) return;
      const QString path = download->downloadDirectory() + "/" + download->downloadFileName();
      QFile file(path);
      if (*tooLarge || (file.exists() && file.size() > kMaxDocumentBytes))
        showTooLarge();
      else if (download->state() == QWebEngineDownloadRequest::DownloadCompleted && file.open(QIODevice::ReadOnly))
        showDocument(file.readAll());
      file.remove();
    });
    download->accept();
  }

  void showDocument(const QByteArray& bytes) {
    if (!pdf_) {
      pdf_ = new pdf::ChildPdfView(this);
      pdf_->setObjectName(QStringLiteral("VorlaPdfView"));
      pdf_->verticalScrollBar()->setStyleSheet(scrollBarStyle());
      pdf_->horizontalScrollBar()->setStyleSheet(scrollBarStyle());
      pdf_->setLoadedHandler([this](int outcome) {
        if (outcome == pdf::kTooLarge) showTooLarge();
      });
      stack_->addWidget(pdf_);
    }
    pdf_->load(bytes);
    stack_->setCurrentWidget(pdf_);
  }

  // The document is not shown: the window says why.
  void showTooLarge() {
    if (pdf_) pdf_->clear();
    if (!tooLarge_) {
      tooLarge_ = new QLabel(QString::fromUtf8(pdf::kTooLargeText), this);
      tooLarge_->setObjectName(QStringLiteral("VorlaDocumentTooLarge"));
      tooLarge_->setAlignment(Qt::AlignCenter);
      tooLarge_->setWordWrap(true);
      tooLarge_->setStyleSheet(QStringLiteral("QLabel { color: #E6E1EE; font-size: 16px; padding: 24px; }"));
      stack_->addWidget(tooLarge_);
    }
    stack_->setCurrentWidget(tooLarge_);
  }

  QStackedLayout* stack_;
  QWebEngineView* view_;
  pdf::ChildPdfView* pdf_ = nullptr;
  QLabel* tooLarge_ = nullptr;
  QTemporaryDir folder_;  // private (0700), removed with the window
  int documents_ = 0;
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
    frame_->showBrowser();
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
