/*
 * Builds the tutorial as a row of ready-made pages and lets the tester move between them. Each
 * entry of kPages goes through tutorialPage, which stacks title, picture, description and dots in
 * a column, and the resulting widgets are handed to one PageView. Position decides the extras:
 * index 0 gets the pulsing microphone and the slide hint, while the entry flagged isLastPage gets
 * the button that pops the route with kResult. Moving between pages changes no widget state here,
 * because each page draws its own dots with its own fixed index.
 */
#include "app/playtest/pages/screen_record_tutorial.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <functional>
#include <iterator>
#include <vector>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/page_view.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace {

using screen_record_tutorial::TutorialPageData;

constexpr QSize kImageSize(480, 360);

// The page's picture, scaled to fit the room it gets and kept in proportion; on the first page
// a small microphone pulses over its lower edge.
class TutorialImage : public QWidget {
 public:
  TutorialImage(const QString& asset, bool withMicrophone, QWidget* parent) : QWidget(parent), asset_(asset) {
    // The picture may shrink to half size, 240 by 180, before the layout stops squeezing it.
    setMinimumSize(kImageSize / 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (!withMicrophone) return;
    // pulse_ stays null on pages without the microphone, and paintEvent uses that as its test for
    // drawing the badge.
    pulse_ = new QVariantAnimation(this);
    pulse_->setStartValue(0.0);
    pulse_->setEndValue(1.0);
    pulse_->setDuration(1400);
    // A loop count of -1 repeats the animation without end; the parent set above ends it together
    // with the widget.
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      phase_ = v.toReal();
      update();
    });
    pulse_->start();
  }
  QSize sizeHint() const override { return kImageSize; }
  // The picture's place inside the widget.
  QRect imageRect() const {
    // The 4:3 shape is kept and the spare room split evenly: a widget of 800 by 360 gives a 480 by
    // 360 picture at x = 160, one of 600 by 600 gives 600 by 450 at y = 75.
    const QSize fitted = kImageSize.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect r = imageRect();
    p.drawImage(r, assetImage(asset_, kImageSize));
    if (!pulse_) return;
    // A red microphone badge with a ring that grows and fades, over the bottom of the picture.
    const qreal badge = r.height() * 0.09;
    // Sizes follow the drawn picture, not the widget, so the badge scales with it. At a height of
    // 360 the radius is 32.4, and the centre lies 1.2 radii above the lower edge, which leaves
    // about 6 pixels below the badge.
    const QPointF centre(r.center().x(), r.bottom() - badge * 1.2);
    QColor ring = kit::colour::red();
    // Halfway through a pulse, at phase 0.5, the ring has opacity 0.3 and 1.4 times the badge's
    // radius. It reaches 1.8 times just as it turns fully transparent, so the jump back to the
    // start is softened. It is painted before the badge, which covers its middle.
    ring.setAlphaF(0.6 * (1 - phase_));
    p.setPen(Qt::NoPen);
    p.setBrush(ring);
    const qreal grown = badge * (1 + 0.8 * phase_);
    p.drawEllipse(centre, grown, grown);
    p.setBrush(kit::colour::red());
    p.drawEllipse(centre, badge, badge);
    const QSizeF icon(badge * 1.1, badge * 1.1);
    p.drawImage(QRectF(centre - QPointF(icon.width() / 2, icon.height() / 2), icon),
                assetImage("assets/images/ic_microphone.svg", icon.toSize(), devicePixelRatioF()));
  }

 private:
  QString asset_;
  QVariantAnimation* pulse_ = nullptr;
  qreal phase_ = 0;
};

// One dot per page, the current one white and the others dimmed.
class TutorialDots : public QWidget {
 public:
  TutorialDots(int count, int current, QWidget* parent) : QWidget(parent), count_(count), current_(current) {
    // Each dot takes a 16 pixel step, so two pages need a width of 32. This must agree with the
    // step in paintEvent, where the 8 pixel dots start at x = 2 and x = 18.
    setFixedSize(count * 16, 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count_; ++i) {
      p.setBrush(i == current_ ? kit::colour::white() : kit::colour::grey());
      p.drawEllipse(QRectF(i * 16 + 2, 2, 8, 8));
    }
  }

 private:
  int count_;
  int current_;
};

// gotIt is an output that is written only for a page flagged as last; for other pages it keeps its
// value and onGotIt is dropped unused. The widgets made here are parented to the page, which
// itself belongs to parent.
QWidget* tutorialPage(const TutorialPageData& data, int index, int count, CustomButton*& gotIt,
                      std::function<void()> onGotIt, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(16);
  auto* title = playtest_parts::label(data.title, kit::font::display(32, 700), kit::colour::paleLilac(), page);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  // The stretch of 1 gives the picture the height the texts leave over.
  column->addWidget(new TutorialImage(data.image, index == 0, page), 1);
  auto* description = playtest_parts::label(data.description, kit::font::text(16), kit::colour::white(), page);
  description->setAlignment(Qt::AlignCenter);
  addCentredText(column, description, 560);
  if (index == 0) {
    auto* hint =
        playtest_parts::label(screen_record_tutorial::kSlideHint, kit::font::text(14), kit::colour::lightGrey(), page);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
  }
  column->addWidget(new TutorialDots(count, index, page), 0, Qt::AlignHCenter);
  if (data.isLastPage) {
    gotIt = new CustomButton(std::move(onGotIt), "Got it!", kit::colour::white(),
                             ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::buttonRadius), page);
    gotIt->setObjectName("GotItButton");
    gotIt->setFixedWidth(240);
    column->addWidget(gotIt, 0, Qt::AlignHCenter);
  }
  return page;
}

}  // namespace

ScreenRecordTutorial::ScreenRecordTutorial(Navigator& navigator, QWidget* parent)
    : QWidget(parent), navigator_(navigator) {
  setObjectName("ScreenRecordTutorial");
  // Without a focus policy the widget could not take keyboard focus by click or Tab, and the arrow
  // keys would not reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  auto* column = playtest_parts::pageColumn(this);
  const int count = static_cast<int>(std::size(screen_record_tutorial::kPages));
  std::vector<QWidget*> pages;
  for (int i = 0; i < count; ++i) {
    // Every round passes the same gotIt_, so it ends up holding the button of the entry flagged as
    // last.
    pages.push_back(tutorialPage(
        screen_record_tutorial::kPages[i], i, count, gotIt_,
        [this] { navigator_.pop(QString(screen_record_tutorial::kResult)); }, this));
  }
  pager_ = new PageView(std::move(pages), this);
  column->addWidget(pager_, 1);
}

int ScreenRecordTutorial::currentIndex() const { return pager_->currentIndex(); }

void ScreenRecordTutorial::keyPressEvent(QKeyEvent* event) {
  // Steps count from the pager's target index, not its current one, so a press during a slide
  // builds on the page already being headed for. Keys other than these two go to the base class.
  if (event->key() == Qt::Key_Right) return pager_->animateTo(pager_->targetIndex() + 1);
  if (event->key() == Qt::Key_Left) return pager_->animateTo(pager_->targetIndex() - 1);
  QWidget::keyPressEvent(event);
}
