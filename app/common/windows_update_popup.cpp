/*
 * Builds the card that offers a new build and runs its update as one coroutine. A change of stage
 * goes through setStage, which stores it, has render set the widgets from it and then emits the
 * signal, so what is shown follows from stage_, progress_ and manifest_. The primary button runs
 * startUpdate: download, checksum, installer. A caught exception or a checksum mismatch ends in
 * the error stage, from which the same button starts over. The bar is told by its range alone
 * whether to show a fraction or a sliding segment.
 */
#include "app/common/windows_update_popup.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <exception>

#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace {

// The popup's look, in one place.
struct PopupStyle {
  static QColor card() { return kit::colour::dialogCardPurple(); }
  static QColor accent() { return kit::colour::purple(); }
  static QColor title() { return kit::colour::paleLilac(); }
  static QColor body() { return kit::colour::argb(0xE6FFFFFF); }   // white at 90 %
  static QColor track() { return kit::colour::argb(0x33FFFFFF); }  // white at 20 %
  static QColor gradientTop() { return kit::colour::deepPurple(); }
  static constexpr int kTitleSize = 28;
  static constexpr int kBodySize = 12;
  static constexpr int kButtonLabelSize = 14;
  static constexpr int kLaterSize = 13;
  static constexpr int kBarHeight = 6;
  static constexpr int kBarRadius = 8;
  static constexpr int kButtonHeight = 38;
  static constexpr int kButtonRadius = 12;
  static constexpr int kBusyCycleMs = 1200;
};

// HexArgb keeps the alpha, which a plain name() would drop: white at 90 % becomes "#e6ffffff".
QString cssColour(const QColor& c) { return c.name(QColor::HexArgb); }

// A thin bar with round ends: the fraction done, or a segment sliding to and fro while it has
// no fraction to show.
class UpdateProgressBar : public QProgressBar {
 public:
  // busy_ is a member and also has the bar as its QObject parent. Members are destroyed before
  // QObject deletes its children, so it has left the child list by then and is not deleted twice.
  explicit UpdateProgressBar(QWidget* parent) : QProgressBar(parent), busy_(this) {
    setTextVisible(false);
    setFixedHeight(PopupStyle::kBarHeight);
    busy_.setStartValue(0.0);
    busy_.setEndValue(1.0);
    busy_.setDuration(PopupStyle::kBusyCycleMs);
    busy_.setLoopCount(-1);
    connect(&busy_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = rect();
    p.setBrush(PopupStyle::track());
    p.drawRoundedRect(r, PopupStyle::kBarRadius, PopupStyle::kBarRadius);
    // Equal ends of the range mean busy: render sets 0..0 while verifying and 0..1000 otherwise.
    const bool busy = maximum() == minimum();
    // Painting is where the animation follows the range, so a changed range takes effect at the
    // next paint.
    if (busy != (busy_.state() == QAbstractAnimation::Running)) {
      if (busy)
        busy_.start();
      else
        busy_.stop();
    }
    QRectF bar = r;
    if (busy) {
      // A third of the track, gliding across and back.
      const qreal t = busy_.currentValue().toReal();
      // Folds the running 0..1 into a way out and back: t = 0.25 gives 0.5, 0.5 gives 1, 0.75
      // gives 0.5 again. On a track 300 wide the segment is 100 wide, so at t = 0.25 it starts at
      // 100.
      const qreal along = t < 0.5 ? t * 2 : (1 - t) * 2;
      bar.setWidth(r.width() / 3);
      bar.moveLeft(r.left() + along * (r.width() - bar.width()));
    } else {
      // Never zero here, since equal ends took the busy branch.
      const qreal span = maximum() - minimum();
      bar.setWidth(r.width() * (value() - minimum()) / span);
    }
    // A value at the minimum, or below it as a reset QProgressBar holds, leaves only the track.
    if (bar.width() <= 0) return;
    p.setBrush(PopupStyle::accent());
    p.drawRoundedRect(bar, PopupStyle::kBarRadius, PopupStyle::kBarRadius);
  }
  // A hidden widget gets no paint events, so paintEvent could not stop the animation and it would
  // tick on unseen. If the range still means busy when the bar is shown again, the next paint
  // restarts it.
  void hideEvent(QHideEvent* event) override {
    busy_.stop();
    QProgressBar::hideEvent(event);
  }

 private:
  QVariantAnimation busy_;
};

}  // namespace

WindowsUpdatePopup::WindowsUpdatePopup(WindowsUpdateManifest manifest, std::function<void()> later, QWidget* parent,
                                       std::unique_ptr<WindowsUpdateService> service)
    : QWidget(parent),
      manifest_(std::move(manifest)),
      laterCallback_(std::move(later)),
      service_(service ? std::move(service) : std::make_unique<WindowsUpdateService>()) {
  setObjectName("WindowsUpdatePopup");
  // Without this attribute a QWidget subclass does not draw the background and border of its style
  // sheet. The id selector below keeps both off the child widgets.
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QString("#WindowsUpdatePopup { background: %1; border: 1px solid %2; border-radius: %3px; }")
                    .arg(cssColour(PopupStyle::card()), cssColour(PopupStyle::accent()))
                    .arg(kCornerRadius));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* title = plainLabel(kTitle, this);
  title->setObjectName("title");
  QFont font = kit::font::make("RiftBold", PopupStyle::kTitleSize, QFont::Bold, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  title->setFont(font);
  title->setAlignment(Qt::AlignHCenter);
  title->setStyleSheet(QString("color: %1;").arg(cssColour(PopupStyle::title())));
  column->addWidget(title);

  body_ = plainLabel(QString(), this);
  body_->setObjectName("body");
  body_->setWordWrap(true);
  body_->setAlignment(Qt::AlignHCenter);
  body_->setFont(kit::font::text(PopupStyle::kBodySize));
  body_->setStyleSheet(QString("color: %1;").arg(cssColour(PopupStyle::body())));
  column->addWidget(body_);

  bar_ = new UpdateProgressBar(this);
  bar_->setObjectName("progress");
  column->addWidget(bar_);

  primary_ = new QPushButton(this);
  primary_->setObjectName("primary");
  primary_->setFixedHeight(PopupStyle::kButtonHeight);
  primary_->setCursor(Qt::PointingHandCursor);
  QFont label = kit::font::text(PopupStyle::kButtonLabelSize, QFont::Bold);
  label.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  primary_->setFont(label);
  primary_->setStyleSheet(
      QString("QPushButton { color: white; border: none; border-radius: %1px;"
              " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %3); }"
              "QPushButton:focus { border: 2px solid %4; }")
          .arg(PopupStyle::kButtonRadius)
          .arg(cssColour(PopupStyle::gradientTop()), cssColour(PopupStyle::accent()), cssColour(kit::colour::white())));
  column->addWidget(primary_);

  later_ = new QPushButton("Later", this);
  later_->setObjectName("later");
  later_->setFlat(true);
  later_->setCursor(Qt::PointingHandCursor);
  later_->setFont(kit::font::text(PopupStyle::kLaterSize));
  later_->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 4px 12px; }"
                                "QPushButton:focus { border: 1px solid %2; border-radius: 4px; }")
                            .arg(cssColour(PopupStyle::body()), cssColour(kit::colour::focusRing())));
  column->addWidget(later_, 0, Qt::AlignHCenter);

  // The returned task is dropped: a QCoro task starts at once and runs on without it. No caller
  // would see a failure, so startUpdate catches exceptions itself.
  connect(primary_, &QPushButton::clicked, this, [this] { startUpdate(); });
  // Only passes the press on: the stage stays as it is, and an empty callback is skipped.
  connect(later_, &QPushButton::clicked, this, [this] {
    if (laterCallback_) laterCallback_();
  });
  // Comes last because it writes to body_, bar_, primary_ and later_, which must all exist. It
  // sets up the first stage without emitting stageChanged.
  render();
}

WindowsUpdatePopup::~WindowsUpdatePopup() = default;

// The signal comes last, so a directly connected slot finds stage() and the widgets already in the
// new state.
void WindowsUpdatePopup::setStage(Stage stage) {
  stage_ = stage;
  render();
  emit stageChanged(stage);
}

void WindowsUpdatePopup::render() {
  // The two stages in which no update is running. Hiding the buttons in the others keeps a second
  // startUpdate from being clicked into the first.
  const bool offering = stage_ == Stage::available || stage_ == Stage::error;
  switch (stage_) {
    case Stage::available:
      body_->setText(
          QString::fromStdString(manifest_.releaseNotes.empty() ? std::string(kDefaultNotes) : manifest_.releaseNotes));
      break;
    case Stage::downloading:
      body_->setText(kDownloading);
      break;
    case Stage::verifying:
      body_->setText(kVerifying);
      break;
    case Stage::error:
      body_->setText(kError);
      break;
  }
  bar_->setVisible(!offering);
  if (stage_ == Stage::verifying) {
    bar_->setRange(0, 0);  // no fraction: runs on its own
  } else {
    bar_->setRange(0, 1000);
    // The bar counts in thousandths: 0.256 becomes 256.
    bar_->setValue(static_cast<int>(std::lround(progress_ * 1000)));
  }
  primary_->setVisible(offering);
  primary_->setText(stage_ == Stage::error ? "Retry" : "Update Now");
  // A mandatory build has no "Later" in the error stage either, which leaves "Retry" as the only
  // button.
  later_->setVisible(offering && !manifest_.mandatory);
}

QCoro::Task<> WindowsUpdatePopup::startUpdate() {
  // The popup may be closed while a step runs; after that nothing more happens.
  QPointer<WindowsUpdatePopup> self(this);
  WindowsUpdateService* service = service_.get();
  try {
    setStage(Stage::downloading);
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    std::function<void(int64_t, int64_t)> onProgress = [self](int64_t received, int64_t total) {
      // A report without a total changes nothing: the bar keeps its last value.
      if (!self || total <= 0) return;
      // With 512 of 2048 bytes received this gives 0.25 and the bar shows 250. The stage is
      // unchanged, so the bar is set directly, without render or a signal.
      self->progress_ = static_cast<double>(received) / static_cast<double>(total);
      self->bar_->setValue(static_cast<int>(std::lround(self->progress_ * 1000)));
    };
    const std::string file = co_await service->downloadInstaller(manifest_, std::move(onProgress));
    // The popup may have been destroyed during the download, and `this` with it. The test must
    // stay ahead of setStage and manifest_, which both go through `this`.
    if (!self) co_return;
    setStage(Stage::verifying);
    if (!service->verifyChecksum(file, manifest_.sha512)) {
      common_utils::logger().w("Update installer checksum mismatch, deleted: " + file);
      // A mismatch is a return value, not an exception, so it needs its own way to the error
      // stage.
      setStage(Stage::error);
      co_return;
    }
    // No stage follows a successful hand-over: if this call returns, the card stays at verifying
    // with its buttons hidden.
    service->installAndRestart(file);
  } catch (const std::exception& e) {
    common_utils::logger().w(std::string("Update failed: ") + e.what());
    // A failed download can arrive here after the popup is gone; it is then logged and nothing
    // else.
    if (self) self->setStage(Stage::error);
  }
}
