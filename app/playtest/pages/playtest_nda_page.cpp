/*
 * Shows an agreement document and lets the tester accept it. The bloc holds the state: the
 * constructor wires the widgets and asks for the agreement, and each state change runs render(),
 * which starts the document load once per successful fetch and picks the view to show. The load,
 * the PDF viewer's handlers and the footer send their outcomes back as bloc events rather than
 * changing the views themselves. The tick box and the accept button follow the gate worked out
 * from that state and the tick. Downloads outlive a render, so a liveness flag and an attempt
 * number discard results that come too late.
 */
#include "app/playtest/pages/playtest_nda_page.h"

#include <QCheckBox>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QScrollBar>
#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/bounded_download.h"
#include "app/utils/logger.h"

using common_utils::logger;

namespace nda {

// The link is percent-decoded as a whole before parsing, so one that starts with "https%3A%2F%2F"
// still yields a scheme and a host. Other schemes, a missing host or text that strict parsing
// rejects give nullopt, which render() turns into the failure view.
std::optional<QUrl> documentAddress(const std::string& ndaLink) {
  const QString decoded = QUrl::fromPercentEncoding(QByteArray::fromStdString(ndaLink));
  const QUrl url(decoded, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

QString analyticsTitle(const PageArguments& arguments) {
  return arguments.isMock ? QStringLiteral("mock playtest") : arguments.title;
}

// The address is taken by value because the coroutine's frame must own it across the wait. Errors
// are not caught here: an exception from the download reaches the catch in loadDocument().
QCoro::Task<QByteArray> downloadDocument(QUrl address) {
  // The download ends inside its reply's finished() emission: the manager, which deletes its
  // replies with it, goes on a later turn of the event loop.
  std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> network(
      new QNetworkAccessManager, [](QNetworkAccessManager* n) { n->deleteLater(); });
  QNetworkRequest request(address);
  // Redirects are followed from http to https or within the same scheme, but not from https down
  // to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Bounded in size and time: a peer that stops answering or never stops sending ends in the
  // failure view.
  co_return co_await downloadBounded(network.get(), request, DownloadLimits::document());
}

}  // namespace nda

using playtest_parts::label;

namespace {

// The agreement's tick box in the kit's size on the white footer: the kit's box, a grey outline
// while it cannot be ticked yet, and the text in black (grey while disabled).
class AgreementBox : public QCheckBox {
 public:
  AgreementBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFont(kit::font::text(14, 500));
    setCursor(Qt::PointingHandCursor);
  }
  // The 4 spare pixels leave room around the box and text for the focus ring, which is drawn
  // inside the widget's own edge.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {kBox + kGap + fm.horizontalAdvance(text()) + 4, std::max(kBox, fm.height()) + 4};
  }
  // The text is painted on one line without wrapping, so a layout must not squeeze the widget
  // below its full width.
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, (height() - kBox) / 2.0, kBox, kBox);
    if (isEnabled()) {
      paintTickBox(p, box, isChecked());
    } else {
      p.setPen(QPen(kit::colour::lightGrey(), 2.5));
      p.drawRoundedRect(box.adjusted(3, 3, -3, -3), kit::size::tickRadius, kit::size::tickRadius);
    }
    p.setPen(isEnabled() ? QColor(Qt::black) : kit::colour::lightGrey());
    p.setFont(font());
    p.drawText(QRectF(kBox + kGap, 0, width() - kBox - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), kit::size::tickRadius);
  }
  // The whole widget takes the click, because the box and text are painted at positions of their
  // own and not where the desktop style expects them.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  static constexpr int kBox = kit::size::tickBox;
  static constexpr int kGap = 10;
};

}  // namespace

// The bloc is built from the services_ member and not from the parameter, which has already been
// moved from.
PlaytestNdaPage::PlaytestNdaPage(nda::PageArguments arguments, NdaPageServices services, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      services_(std::move(services)),
      bloc_(std::make_unique<PlaytestNdaBloc>(services_.calls, services_.prefs)) {
  setObjectName("PlaytestNdaPage");
  auto* column = playtest_parts::pageColumn(this);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 12, 16, 12);
  barRow->setSpacing(16);
  auto* back = new CustomBackButton([this] { services_.navigator.pop(); }, bar);
  back->setObjectName("NdaBack");
  back->setAccessibleName("Back");
  back->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  barRow->addWidget(back);
  barRow->addWidget(playtest_parts::appBarLogo(QSize(100, 28), bar));
  barRow->addStretch();
  column->addWidget(bar);

  content_ = new QStackedWidget(this);
  spinner_ = playtest_parts::spinnerArea(content_);
  content_->addWidget(spinner_);
  // Retry sends the same fetch event as the constructor. The loading state that follows makes
  // render() drop the earlier document, so nothing needs resetting here.
  failure_ =
      playtest_parts::failureArea(nda::kDocumentFailed,
                                  {{"Retry", "NdaRetry", [this] { bloc_->add(FetchNdaEvent{arguments_.reqId}); }},
                                   {"Go back", "NdaFailureBack", [this] { services_.navigator.pop(); }}},
                                  content_);
  failure_->setObjectName("NdaFailure");
  content_->addWidget(failure_);
  auto wordsView = [this](const char* name, const char* text) {
    auto* view = new QWidget(content_);
    view->setObjectName(name);
    auto* viewColumn = new QVBoxLayout(view);
    viewColumn->setContentsMargins(24, 24, 24, 24);
    auto* words = label(text, kit::font::text(16, 500), kit::colour::textSoft(), view);
    words->setAlignment(Qt::AlignCenter);
    words->setWordWrap(true);
    viewColumn->addWidget(words, 0, Qt::AlignCenter);
    content_->addWidget(view);
    return view;
  };
  noDocument_ = wordsView("NdaNoDocument", nda::kNoDocument);
  tooLarge_ = wordsView("NdaTooLarge", nda::kDocumentTooLarge);
  std::string pdfError;
  pdf_ = platform::pdf::createPdfView(content_, &pdfError);
  if (pdf_) {
    viewer_ = pdf_->widget();
    // The document's scroll bar in the kit's dark look, not the desktop's light one.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(viewer_)) {
      area->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The document scrolls with the arrow and page keys when it has the focus.
    showFocusRing(viewer_);
    pdf_->setPageChangedHandler([this](int page) { onPageChanged(page); });
    // A positive number is the page count. The too-large code is tested next and every other
    // value, zero included, counts as an unreadable document, so that code must not be positive.
    pdf_->setLoadedHandler([this](int pages) {
      if (pages > 0) {
        bloc_->add(NdaDocumentLoadedEvent{});
      } else if (pages == platform::pdf::kTooLarge) {
        logger().e("NDA document is too large to show");
        bloc_->add(NdaDocumentTooLargeEvent{});
      } else {
        logger().e("NDA document is not a readable PDF");
        bloc_->add(NdaDocumentFailedEvent{});
      }
    });
    // Emits documentRendered() once per document, however many pages are drawn. Drawing reported
    // before the state says the document is loaded is ignored, and resetDocument() arms the signal
    // again.
    pdf_->setPageRenderedHandler([this] {
      if (rendered_ || !bloc_->state().documentLoaded) return;
      rendered_ = true;
      emit documentRendered();
    });
  } else {
    // Without the viewer the document cannot be shown, so it cannot be accepted either.
    logger().e("NDA document cannot be shown: " + pdfError);
    // An empty widget takes the viewer's place, so the code below and render() can use viewer_
    // without a null check.
    viewer_ = new QWidget(content_);
  }
  viewer_->setObjectName("NdaViewer");
  content_->addWidget(viewer_);
  column->addWidget(content_, 1);

  // The footer: a white panel under the document.
  auto* footer = new QWidget(this);
  footer->setObjectName("NdaFooter");
  footer->setAttribute(Qt::WA_StyledBackground, true);
  footer->setStyleSheet("#NdaFooter { background: white; }");
  auto* lines = new QVBoxLayout(footer);
  lines->setContentsMargins(24, 12, 24, 16);
  lines->setSpacing(10);
  hint_ = new QWidget(footer);
  auto* hintRow = new QHBoxLayout(hint_);
  hintRow->setContentsMargins(0, 0, 0, 0);
  auto* hintButton = new QPushButton(QStringLiteral("\u2193  ") + nda::kScrollHint, hint_);
  hintButton->setObjectName("NdaScrollHint");
  hintButton->setFlat(true);
  hintButton->setAutoDefault(true);  // Enter presses it like Space, as on every other button
  hintButton->setFont(kit::font::text(14, 500));
  hintButton->setStyleSheet(
      "QPushButton { color: #6D6D6D; border: none; padding: 4px; }"
      "QPushButton:focus { border: 2px solid #4E1CA1; border-radius: 4px; }");
  connect(hintButton, &QPushButton::clicked, this, [this] { scrollToEnd(); });
  hintRow->addWidget(hintButton, 0, Qt::AlignHCenter);
  lines->addWidget(hint_);
  agreement_ = new AgreementBox(nda::kAgreement, footer);
  agreement_->setObjectName("NdaAgreement");
  // The tick is kept in agreed_ and not in the bloc, so render() has to be called by hand for the
  // accept button to follow it.
  connect(agreement_, &QCheckBox::toggled, this, [this](bool on) {
    agreed_ = on;
    render();
  });
  lines->addWidget(agreement_);
  error_ = label(QString(), kit::font::text(14, 500), kit::colour::red(), footer);
  error_->setObjectName("NdaError");
  error_->hide();
  lines->addWidget(error_);
  accept_ = new CustomButton([this] { acceptTapped(); }, nda::kAccept);
  accept_->setObjectName("NdaAccept");
  accept_->setParent(footer);
  lines->addWidget(accept_);
  column->addWidget(footer);

  // Connected before the first fetch is sent, so no state change is missed. The direct render() at
  // the end draws the starting state without waiting for one.
  connect(bloc_.get(), &BlocSignals::stateChanged, this, [this] { render(); });
  bloc_->add(FetchNdaEvent{arguments_.reqId});
  render();
}

PlaytestNdaPage::~PlaytestNdaPage() {
  *alive_ = false;
  // The document view is one of the children Qt deletes after this page's own members are gone,
  // and it still tells of a page change as it closes its document.
  if (pdf_) {
    pdf_->setPageChangedHandler({});
    pdf_->setLoadedHandler({});
    pdf_->setPageRenderedHandler({});
  }
  bloc_->close();
}

// isVisible() is also false while the page itself is not on screen, so the text is empty then even
// if an error is set.
QString PlaytestNdaPage::errorText() const { return error_->isVisible() ? error_->text() : QString(); }

void PlaytestNdaPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (tracked_) return;
  tracked_ = true;
  // Reported on a later turn of the event loop, once the show has been handled. With the page as
  // context, the call is dropped if the page is deleted first.
  QTimer::singleShot(0, this, [this] {
    if (services_.trackViewed) services_.trackViewed(nda::analyticsTitle(arguments_));
  });
}

// Runs on every state change and may itself add events, so each one-time step sets its flag before
// it acts.
void PlaytestNdaPage::render() {
  const auto& state = bloc_->state();
  using Result = PlaytestNdaState::Result;
  // Loading after a document was already requested means a new fetch, such as a retry: the old
  // document is dropped so that the next success loads again.
  if (state.result == Result::loading && documentRequested_) resetDocument();
  if (state.result == Result::success && !documentRequested_) {
    documentRequested_ = true;
    const std::string link = state.ndaResponse && state.ndaResponse->data ? state.ndaResponse->data->ndaLink : "";
    if (link.empty()) {
      logger().w("NDA without a document");
      bloc_->add(NdaWithoutDocumentEvent{});
    } else if (auto address = nda::documentAddress(link); address && state.ndaId() > 0) {
      // The returned task is not kept: the coroutine starts at once and carries on by itself,
      // which is why it is handed the attempt number to check later.
      loadDocument(*address, attempt_);
    } else {
      // Only a document with an id can be accepted: without one there is nothing to show.
      logger().w("NDA without a web document to show");
      bloc_->add(NdaDocumentFailedEvent{});
    }
  }
  // The order decides when several flags are set: an error hides even a loaded document, and the
  // spinner is left for when nothing else applies.
  QWidget* shown = state.result == Result::error ? failure_
                   : state.documentTooLarge      ? tooLarge_
                   : state.documentLoaded        ? viewer_
                   : state.noDocument            ? noDocument_
                                                 : spinner_;
  content_->setCurrentWidget(shown);
  hint_->setVisible(!state.hasScrolledToBottom);
  const auto gate = nda::gate(state, agreed_);
  agreement_->setEnabled(gate.checkboxEnabled);
  accept_->setEnabled(gate.buttonActive);
  error_->setText(QString::fromStdString(state.submitError.value_or("")));
  error_->setVisible(state.submitError.has_value());
  // Pops once, and only while this page is the current one; otherwise the pop would close
  // whichever page lies on top of it.
  if (state.accepted && !popped_) {
    popped_ = true;
    if (services_.navigator.isMounted() && services_.navigator.currentPage() == this)
      services_.navigator.pop(QStringLiteral("accepted"));
  }
}

// Raising the number disowns a download still running: one started as attempt 3 finds attempt_ at
// 4 when it ends and leaves without touching the viewer.
void PlaytestNdaPage::resetDocument() {
  ++attempt_;
  documentRequested_ = false;
  rendered_ = false;
  if (pdf_) pdf_->clear();
}

QCoro::Task<> PlaytestNdaPage::loadDocument(QUrl address, uint64_t attempt) {
  // A copy of the shared flag, readable after the page is gone. After the wait it must be tested
  // before any member, attempt_ included.
  auto alive = alive_;
  if (!pdf_) {
    bloc_->add(NdaDocumentFailedEvent{});
    co_return;
  }
  QByteArray bytes;
  try {
    auto downloading = services_.download(address);
    bytes = co_await std::move(downloading);
  } catch (const std::exception& e) {
    // A failure of an abandoned download is dropped too, so it cannot put the failure view over a
    // newer attempt.
    if (!*alive || attempt != attempt_) co_return;
    logger().e(std::string("NDA document not loaded: ") + e.what());
    bloc_->add(NdaDocumentFailedEvent{});
    co_return;
  }
  if (!*alive || attempt != attempt_) co_return;
  // Set before load() so that the limits are in place when the bytes are read. The outcome arrives
  // through the loaded handler, not here.
  pdf_->setLimits(services_.documentLimits);
  pdf_->load(bytes);
}

// Pages count from zero, so in a 10-page document page 9 is the end. The check for a positive
// count keeps an empty viewer from matching page -1 with 0 - 1.
void PlaytestNdaPage::onPageChanged(int page) {
  if (pdf_ && pdf_->pageCount() > 0 && page == pdf_->pageCount() - 1) bloc_->add(ScrollToBottomEvent{});
}

// The event is sent directly as well, so reaching the end does not depend on the viewer reporting
// a page change.
void PlaytestNdaPage::scrollToEnd() {
  if (pdf_ && pdf_->pageCount() > 0) pdf_->jumpToPage(pdf_->pageCount() - 1);
  bloc_->add(ScrollToBottomEvent{});
}

// The gate is asked again at the tap, so the submission rests on the current state and not on how
// the button was last drawn.
void PlaytestNdaPage::acceptTapped() {
  if (!nda::gate(bloc_->state(), agreed_).buttonActive) return;
  bool ok = false;
  // Empty text, letters or a number too big for 64 bits leave ok false, and then nothing is
  // submitted.
  const qlonglong responseId = arguments_.responseId.toLongLong(&ok, 10);
  if (!ok) {
    logger().e("NDA not accepted: the response id is not a number");
    return;
  }
  bloc_->add(SubmitNdaEvent{responseId, bloc_->state().ndaId()});
}
