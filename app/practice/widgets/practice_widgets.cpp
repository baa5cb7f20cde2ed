/*
 * Paints the wizard's small widgets by hand and makes its styled labels and page backgrounds. The
 * widgets keep the few values their paint code reads; setters change those and call update(), so
 * drawing happens later in paintEvent. A checklist row does not tick itself: a click only reports
 * the wished value to the callback, and the tick moves once the owner calls setValue.
 */
#include "app/practice/widgets/practice_widgets.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/theme/practice_theme.h"
#include "app/utils/plain_label.h"

AssetPicture::AssetPicture(QString asset, QSize size, QWidget* parent) : QWidget(parent), asset_(std::move(asset)) {
  setFixedSize(size);
}

void AssetPicture::setAsset(const QString& asset) {
  if (asset == asset_) return;
  asset_ = asset;
  update();
}

void AssetPicture::setTint(const QColor& tint) {
  tint_ = tint;
  update();
}

void AssetPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QImage image = assetImage(asset_, size(), devicePixelRatioF());
  if (tint_.isValid()) {
    // The tint needs an alpha channel to work on. QImage data is shared until written to, so
    // painting here changes this local copy and not the image assetImage gave.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&image);
    // SourceIn keeps the fill only where the picture has alpha: a clear pixel stays clear and a
    // half-covered edge pixel gets half the tint. The picture's own colours drop out.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), tint_);
  }
  p.drawImage(rect(), image);
}

namespace {

// The bars of wave.svg: 4 wide with round ends, 10 apart, around the middle line; their resting
// half-lengths.
constexpr qreal kWaveRest[] = {3, 8, 14, 6, 11, 4, 16, 8, 12, 5, 9, 3};
// With 12 bars the last one is centred at 4 + 10 * 11 = 114 and ends at 116, inside the width of
// 120.
constexpr int kWaveBars = static_cast<int>(std::size(kWaveRest));

}  // namespace

WaveformView::WaveformView(QWidget* parent) : QWidget(parent), cycle_(new QVariantAnimation(this)) {
  setFixedSize(120, 40);
  cycle_->setStartValue(0.0);
  cycle_->setEndValue(1.0);
  cycle_->setDuration(kCycleMs);
  // Loops until stopped. The jump from 1 back to 0 does not show, because halfLength repeats every
  // half cycle: a bar swells twice in 1200 ms.
  cycle_->setLoopCount(-1);
  connect(cycle_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    phase_ = v.toReal();
    update();
  });
}

void WaveformView::setAnimated(bool animated) {
  if (animated == isAnimated()) return;
  if (animated) {
    cycle_->start();
  } else {
    cycle_->stop();
    // Stopping leaves the last phase behind and brings no further valueChanged, so both the reset
    // and the repaint to the still picture are done by hand.
    phase_ = 0;
    update();
  }
}

bool WaveformView::isAnimated() const { return cycle_->state() == QAbstractAnimation::Running; }

qreal WaveformView::halfLength(int index, std::optional<qreal> phase) {
  const qreal rest = kWaveRest[index];
  if (!phase) return rest;
  // A wave running from left to right over the bars, each keeping a little of its own height,
  // between a third of its resting length and a little more than all of it.
  const qreal wave = std::abs(std::sin(M_PI * (2 * *phase - index / 6.0)));
  // Bar 6 rests at 16. At phase 0 its wave is 0, giving 5.6; at the peak 16 * 1.2 = 19.2 is cut to
  // 17, which with the 2 pixels of round cap stays within the 20 above and below the middle.
  // `index` is not checked and must be 0 to 11.
  return std::min<qreal>(17, rest * (0.35 + 0.85 * wave));
}

void WaveformView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!isAnimated()) {
    p.drawImage(rect(), assetImage("assets/images/wave.svg", size(), devicePixelRatioF()));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(width() / 120.0, height() / 40.0);
  p.setPen(QPen(practice_theme::lavender(), 4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < kWaveBars; ++i) {
    const qreal x = 4 + 10 * i;
    const qreal half = halfLength(i, phase_);
    p.drawLine(QPointF(x, 20 - half), QPointF(x, 20 + half));
  }
}

namespace {

constexpr int kBox = 24;

// The round tick box of a checklist row.
class CircleBox : public QWidget {
 public:
  explicit CircleBox(const bool& ticked, QWidget* parent) : QWidget(parent), ticked_(ticked) {
    setFixedSize(kBox, kBox);
    // Clicks pass through to the row, which is the button; the row's labels and icon do the same.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 2 pixel pen falls outside the ellipse, so the inset keeps the ring from being
    // cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(kit::colour::white(), 2));
    p.setBrush(ticked_ ? kit::colour::purple() : Qt::transparent);
    p.drawEllipse(r);
    if (ticked_) {
      QPainterPath tick;
      tick.moveTo(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52);
      tick.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
      tick.lineTo(r.left() + r.width() * 0.74, r.top() + r.height() * 0.36);
      p.setPen(QPen(kit::colour::white(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    }
  }

 private:
  // Refers to the row's own value_, so there is no second copy to keep in step. The bool must
  // outlive the box, and whoever changes it must repaint the box.
  const bool& ticked_;
};

}  // namespace

CircleCheckboxOption::CircleCheckboxOption(const QString& icon, const QString& title, const QString& subtitle,
                                           std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent), onChanged_(std::move(onChanged)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The title lives in a child label and the button's own text is empty, so assistive tools need
  // the name set here.
  setAccessibleName(title);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(12);
  box_ = new CircleBox(value_, this);
  row->addWidget(box_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* picture = new AssetPicture(icon, QSize(20, 20), this);
  picture->setObjectName("OptionIcon");
  picture->setTint(practice_theme::lavender());
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(picture);
  auto* titleLabel = practiceLabel(title, 16, 600, practice_theme::lavender(), this);
  titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleLabel, 1);
  texts->addLayout(titleRow);
  auto* sub = practiceLabel(subtitle, 14, 400, practice_theme::subtitle(), this);
  sub->setWordWrap(true);
  sub->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(sub);
  row->addLayout(texts, 1);
  // value_ is still the old value here. If the owner does not answer with setValue, the row stays
  // as it was.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onChanged_) onChanged_(!value_);
  });
}

// Does not call onChanged_, so the owner can call it from inside that callback without a loop.
void CircleCheckboxOption::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  setAccessibleDescription(value ? "ticked" : "not ticked");
  box_->update();
}

QSize CircleCheckboxOption::sizeHint() const { return layout()->sizeHint(); }

// Only the keyboard focus ring is drawn here; the box, icon and labels are child widgets that
// paint themselves.
void CircleCheckboxOption::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), 8);
}

void setHalfStrength(QWidget* widget, bool half) {
  if (!half) {
    widget->setGraphicsEffect(nullptr);
    return;
  }
  // The widget owns its effect and deletes the old one when another, or null, is set, so repeated
  // calls leave nothing behind. The effect dims the children too.
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(practice_theme::unreachedOpacity);
  widget->setGraphicsEffect(effect);
}

QLabel* practiceLabel(const QString& text, int pixelSize, int weight, const QColor& colour, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setFont(kit::font::text(pixelSize, weight));
  // A style sheet, not the palette: pages style their backgrounds with style sheets, and those
  // win over a child's palette.
  label->setStyleSheet(QString("color: %1;").arg(colour.name(QColor::HexArgb)));
  return label;
}

Panel::Panel(QColor fill, int radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

void Panel::setFill(QColor fill) {
  fill_ = fill;
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawRoundedRect(rect(), radius_, radius_);
}

// The #name selector keeps the rule off the children. It matches by object name, so a later
// rename, such as Navigator::buildPage gives the page it returns, must use the same name. Any
// style sheet the page had is replaced.
void paintBackground(QWidget* page, const QString& objectName, const QColor& colour) {
  page->setObjectName(objectName);
  // Without this attribute a QWidget subclass does not draw a style sheet background.
  page->setAttribute(Qt::WA_StyledBackground, true);
  page->setStyleSheet(QString("#%1 { background: %2; }").arg(objectName, colour.name(QColor::HexArgb)));
}

QLabel* practiceTitle(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = plainLabel(text, parent);
  label->setFont(kit::font::display(pixelSize));
  label->setStyleSheet(QString("color: %1;").arg(kit::colour::white().name()));
  label->setAlignment(Qt::AlignHCenter);
  return label;
}
