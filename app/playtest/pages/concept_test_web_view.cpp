/*
 * Shows a web address with a button that opens it in the browser and a line telling how that went.
 * The constructor builds the page and decides whether the button is offered at all; a click runs
 * open(), which calls the stored opener and writes the outcome into the notice. The close button
 * pops the page through the navigator, which is held by reference and must outlive the page.
 */
#include "app/playtest/pages/concept_test_web_view.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/form_controls.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"

ConceptTestWebView::ConceptTestWebView(QString title, QString url, Navigator& navigator,
                                       std::function<bool(const QUrl&)> openUrl, QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      url_(std::move(url)),
      navigator_(navigator),
      openUrl_(openUrl ? std::move(openUrl) : [](const QUrl& u) { return QDesktopServices::openUrl(u); }) {
  setObjectName("ConceptTestWebView");
  auto* column = playtest_parts::pageColumn(this);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 12, 16, 12);
  barRow->setSpacing(12);
  auto* close = new QToolButton(bar);
  close->setObjectName("ConceptTestWebViewClose");
  close->setText(QString::fromUtf8("\u2715"));
  close->setAccessibleName("Close");
  close->setFont(kit::font::text(18, 700));
  close->setFixedSize(36, 36);
  close->setFocusPolicy(Qt::StrongFocus);
  close->setStyleSheet(QString("QToolButton { color: %1; border: none; background: transparent; }"
                               "QToolButton:focus { border: 2px solid %2; border-radius: 18px; }")
                           .arg(kit::colour::white().name(), kit::colour::focusRing().name()));
  // The page closes with the value true whether or not the address was opened, so the result says
  // nothing about the browser.
  connect(close, &QToolButton::clicked, this, [this] { navigator_.pop(true); });
  close_ = close;
  barRow->addWidget(close);
  // The members are read from here on, as the title and url parameters were moved from in the
  // initialiser list.
  auto* heading = playtest_parts::label(title_, kit::font::text(18, 700), kit::colour::white(), bar);
  heading->setObjectName("ConceptTestWebViewTitle");
  barRow->addWidget(heading, 1);
  column->addWidget(bar);

  auto* body = new QWidget(this);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(24, 24, 24, 24);
  list->setSpacing(16);
  list->addStretch(1);
  auto* address = playtest_parts::label(url_, kit::font::text(14), kit::colour::lightGrey(), body);
  address->setAlignment(Qt::AlignHCenter);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  list->addWidget(address);
  // The lambda calls open() at click time, so notice_, created a few lines further down, is set by
  // then.
  open_ = new CustomButton([this] { open(); }, "Open in browser", kit::colour::buttonText(),
                           ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius), body);
  open_->setObjectName("ConceptTestWebViewOpen");
  open_->setMaximumWidth(320);
  list->addWidget(open_, 0, Qt::AlignHCenter);
  notice_ = playtest_parts::label("", kit::font::text(13), kit::colour::lightGrey(), body);
  notice_->setAlignment(Qt::AlignHCenter);
  list->addWidget(notice_);
  list->addStretch(2);
  column->addWidget(body, 1);
  if (!web_view::isOpenable(url_)) {
    // Only web addresses leave the application: nothing else is handed to the system.
    open_->hide();
    notice_->setText(web_view::kOpenFailed);
  }
}

QString ConceptTestWebView::notice() const { return notice_->text(); }

// The address is tested again although the constructor hides the button, because openButton()
// hands that button out and a click can be triggered from code. The opener's return value picks
// the notice: true reports success, false logs the address and shows the failure text. The button
// stays in place, so the tester can try again.
void ConceptTestWebView::open() {
  if (!web_view::isOpenable(url_)) return;
  if (openUrl_(QUrl(url_))) {
    notice_->setText("Opened in your browser.");
  } else {
    common_utils::logger().w("Concept test page: the browser did not open " + url_.toStdString());
    notice_->setText(web_view::kOpenFailed);
  }
}
