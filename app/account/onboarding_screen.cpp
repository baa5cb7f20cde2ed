/*
 * Shows the intro pages in a pager with dots and two buttons laid over it. Buttons and keys only
 * ask the pager to slide; its currentChanged signal then sets page_ and moves the dots, so a swipe
 * and a press end in the same place. Every way out goes through skip(), which calls finish_ and
 * ignores further requests once that has succeeded.
 */
#include "app/account/onboarding_screen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/common/form_controls.h"
#include "app/common/page_view.h"
#include "app/theme/account_theme.h"
#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace account {

namespace {

namespace look = account_theme;

// The page dots: the current one 12×12 pink, the others 8×8 grey, each with 4 either side;
// sizes and colours ease over 150 ms.
class Dots : public QWidget {
 public:
  Dots(int count, QWidget* parent) : QWidget(parent), count_(count) {
    setObjectName("IntroDots");
    // Room for one current dot, the rest idle, and a margin on both sides of each. Three dots take
    // 12 + 2 × 8 + 2 × 3 × 4 = 52 by 12.
    setFixedSize(look::dotCurrent + (count - 1) * look::dotIdleSize + 2 * count * look::dotMargin, look::dotCurrent);
    // Clicks and swipes that start on the dots go to what lies beneath them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    anim_ = new QVariantAnimation(this);
    anim_->setDuration(look::dotAnimationMs);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      t_ = v.toReal();
      update();
    });
  }
  // A change during a running ease starts over from 0: the dot that was current shrinks from its
  // full size and the new one grows from the idle size, wherever the earlier ease had got to.
  void setCurrent(int i) {
    previous_ = current_;
    current_ = i;
    anim_->stop();
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor idle = look::dotIdle(), on = kit::colour::pink();
    for (int i = 0; i < count_; ++i) {
      const qreal g = grow(i, t_);
      // Colour and size share this factor, so a dot halfway in size is also halfway between grey
      // and pink.
      p.setBrush(QColor::fromRgbF(idle.redF() + (on.redF() - idle.redF()) * g,
                                  idle.greenF() + (on.greenF() - idle.greenF()) * g,
                                  idle.blueF() + (on.blueF() - idle.blueF()) * g));
      p.drawEllipse(dotRect(i, t_));
    }
  }

 private:
  // How far dot `i` is from its idle look (0) to the current page's (1).
  qreal grow(int i, qreal t) const { return i == current_ ? t : (i == previous_ ? 1 - t : 0); }
  qreal size(int i, qreal t) const { return look::dotIdleSize + (look::dotCurrent - look::dotIdleSize) * grow(i, t); }
  // Adds up the dots before this one to find its place. With three dots at rest on the first page,
  // dot 1 starts at 12 + 8 + 4 = 24, and 2 from the top, as it is 8 high in a row of 12.
  QRectF dotRect(int i, qreal t) const {
    qreal x = 0;
    for (int j = 0; j < i; ++j) x += size(j, t) + 2 * look::dotMargin;
    // The row is centred: while one dot grows and another shrinks its width stays the same.
    qreal total = 0;
    // Halfway through a change the two moving dots are 10 each, so 10 + 10 + 8 plus 24 of margins
    // is again 52.
    for (int j = 0; j < count_; ++j) total += size(j, t) + 2 * look::dotMargin;
    const qreal d = size(i, t);
    return QRectF((width() - total) / 2 + x + look::dotMargin, (height() - d) / 2, d, d);
  }

  int count_;
  QVariantAnimation* anim_;
  int current_ = 0;
  // No dot has this index, so none shrinks before the first change. With t_ starting at 1, the
  // first dot is drawn at full size without an ease.
  int previous_ = -1;
  qreal t_ = 1;
};

// One intro page: its picture filling the page, the title and text above the controls.
class IntroPageView : public QWidget {
 public:
  IntroPageView(const IntroPage& content, QWidget* parent) : QWidget(parent), picture_(content.image) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(look::introSide, 0, look::introSide, look::introTextBottom);
    column->setSpacing(0);
    // Takes up the free height, so the texts rest on the bottom margin and a wrapped line makes
    // them grow upwards.
    column->addStretch(1);
    auto* title = plainLabel(content.title, this);
    title->setObjectName("IntroTitle");
    title->setFont(look::introTitle());
    title->setStyleSheet(QString("color: %1;").arg(kit::colour::white().name()));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addSpacing(look::introTitleGap);
    auto* text = plainLabel(content.text, this);
    text->setObjectName("IntroText");
    text->setFont(look::introText());
    text->setStyleSheet(QString("color: %1;").arg(kit::colour::mutedText().name()));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), kit::colour::black());
    // A picture that could not be loaded leaves a black page with its texts still readable.
    if (picture_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The picture covers the page and is centred; what hangs over is cut off at the widget's own
    // edges, so no clip is set.
    const QSize scaled = picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawPixmap(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), picture_);
  }

 private:
  QPixmap picture_;
};

}  // namespace

OnboardingScreen::OnboardingScreen(std::function<void()> finish, QWidget* parent)
    : QWidget(parent), finish_(std::move(finish)) {
  setObjectName("OnboardingScreen");
  // Needed for the black set below to be painted, since a plain child widget does not fill its own
  // background.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::colour::black());
  setPalette(pal);

  // The pages fill the screen; the dots, "NEXT" and "Skip" lie over them (placed on resize).
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  std::vector<QWidget*> pages;
  for (const IntroPage& p : kIntroPages) pages.push_back(new IntroPageView(p, this));
  pages_ = new PageView(std::move(pages), this);
  pages_->setObjectName("IntroPages");
  column->addWidget(pages_, 1);

  auto* dots = new Dots(pages_->count(), this);
  // The member is a plain QWidget, so the typed pointer is kept for the connection below, which
  // calls setCurrent().
  dots_ = dots;
  // A swipe or a slide: the page in view is the current one, for the dots and for "NEXT".
  connect(pages_, &PageView::currentChanged, this, [this, dots](int page) {
    page_ = page;
    dots->setCurrent(page);
  });
  next_ = new CustomButton([this] { next(); }, "NEXT", {}, std::nullopt, this);
  next_->setObjectName("NextButton");
  auto* skip = new QPushButton("Skip", this);
  skip->setObjectName("SkipButton");
  skip->setFlat(true);
  skip->setCursor(Qt::PointingHandCursor);
  skip->setFont(look::introSkip());
  skip->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 2px 12px;"
                              " border-radius: 6px; }"
                              "QPushButton:focus { border: %2px solid %3; }")
                          .arg(kit::colour::mutedText().name())
                          .arg(kit::size::focusRingWidth)
                          .arg(kit::colour::focusRing().name()));
  connect(skip, &QPushButton::clicked, this, &OnboardingScreen::skip);
  skip_ = skip;
  setTabOrder(next_, skip_);
  next_->setFocus();
}

// The buttons are placed from the bottom up: "Skip" first, then "NEXT", whose position is measured
// from the top of "Skip". The dots are measured from the screen's bottom, independently of both.
void OnboardingScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = width(), h = height();
  const QSize skip = skip_->sizeHint();
  skip_->setGeometry((w - skip.width()) / 2, h - look::introButtonsBottom - skip.height(), skip.width(), skip.height());
  const int nextHeight = next_->sizeHint().height();
  // The lower limit of 0 keeps the width from going negative in a window narrower than the two
  // side margins.
  next_->setGeometry(look::introSide, skip_->y() - look::skipGap - nextHeight, std::max(0, w - 2 * look::introSide),
                     nextHeight);
  dots_->move((w - dots_->width()) / 2, h - look::dotsBottom - dots_->height());
  // The pager is a sibling that fills the screen, so these must be above it in the stacking order
  // to be seen and clicked.
  for (QWidget* overlay : {static_cast<QWidget*>(dots_), static_cast<QWidget*>(next_), static_cast<QWidget*>(skip_)})
    overlay->raise();
}

QAbstractButton* OnboardingScreen::nextButton() const { return next_; }

void OnboardingScreen::slideTo(int page) { pages_->animateTo(page); }

void OnboardingScreen::next() {
  // From where a running slide is going: NEXT pressed twice turns two pages.
  const int from = pages_->targetIndex();
  // On the first page, a second press during the slide finds target 1 and goes on to 2. With three
  // pages, a target of 2 leaves the carousel, as 2 + 1 is not below 3.
  if (from + 1 < pages_->count()) {
    slideTo(from + 1);
    return;
  }
  skip();
}

void OnboardingScreen::skip() {
  if (left_) return;
  // Set before the call, so a second press or key while finish_ runs does not call it again.
  left_ = true;
  try {
    finish_();
  } catch (const std::exception& e) {
    // Leaving failed, so the screen stays usable and the tester can try again.
    left_ = false;
    common_utils::logger().e(std::string("The profile form could not be opened: ") + e.what());
  }
}

void OnboardingScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return skip();
  if (event->key() == Qt::Key_Right) return next();
  // Left counts from the page in view, whereas Right goes through next() and counts from the
  // slide's target. On the first page Left falls through to the base class, which leaves the key
  // to the parent.
  if (event->key() == Qt::Key_Left && page_ > 0) return slideTo(page_ - 1);
  QWidget::keyPressEvent(event);
}

}  // namespace account
