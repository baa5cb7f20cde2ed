#include "app/home/widgets/notification_banner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/home/shell_model.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace {

QLabel* chipLabel(const QString& text, const QColor& fill, const QColor& colour, QWidget* parent) {
  auto* chip = plainLabel(text, parent);
  chip->setFont(kit::font::text(11, 600));
  chip->setStyleSheet(QString("QLabel { background: %1; color: %2; border-radius: 6px; padding: 2px 8px; }")
                          .arg(fill.name(QColor::HexArgb), colour.name()));
  chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return chip;
}

}  // namespace

NotificationBanner::NotificationBanner(std::function<void()> onDismiss, std::function<void()> onAction, QWidget* parent,
                                       NetworkImageCache* images)
    : QWidget(parent), onDismiss_(std::move(onDismiss)), onAction_(std::move(onAction)), images_(images) {
  setObjectName("NotificationBanner");
  setFocusPolicy(Qt::StrongFocus);
  slide_ = new QPropertyAnimation(this, "pos", this);
  slide_->setDuration(kSlideMs);
  slide_->setEasingCurve(QEasingCurve::InOutCubic);
  connect(slide_, &QAbstractAnimation::finished, this, [this] {
    if (!shown_) hide();
  });
  hide();
}

void NotificationBanner::build(const NotificationData& n) {
  delete content_;
  type_ = n.customData.type;
  content_ = new QWidget(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  // The icon loads only over https.
  if (n.customData.icon && !n.customData.icon->empty())
    row->addWidget(new NetworkImageView(networkImageWidget(n.customData.icon), QSize(80, 80), 10, ImageFit::cover,
                                        kDefaultGameImage, content_, images_),
                   0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  if (auto chip = shell::bannerChip(n.customData))
    column->addWidget(chipLabel(chip->text, chip->fill, chip->label, content_), 0, Qt::AlignLeft);
  auto* message = new QLabel(content_);
  message->setObjectName("BannerMessage");
  message->setTextFormat(Qt::RichText);
  message->setText(shell::styledTextHtml(shell::acceptedStyledText(QString::fromStdString(n.message.value_or(n.body))),
                                         shell::bannerMessageColour(type_)));
  message->setWordWrap(true);
  message->setFont(kit::font::text(13));
  message->setMaximumHeight(QFontMetrics(message->font()).lineSpacing() * 3 + 2);
  message->setOpenExternalLinks(false);
  column->addWidget(message);
  auto* title = plainLabel(QString::fromStdString(n.title), content_);
  title->setObjectName("BannerTitle");
  title->setWordWrap(true);
  title->setFont(kit::font::text(15, 700));
  title->setStyleSheet("color: white;");
  title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
  column->addWidget(title);
  if (shell::isScreenerType(type_)) {
    auto* screener = plainLabel("Screener Survey", content_);
    screener->setFont(kit::font::text(12, 600));
    screener->setStyleSheet(QString("color: %1;").arg(kit::colour::paleLilac().name()));
    column->addWidget(screener);
  }
  column->addStretch(1);
  row->addLayout(column, 1);
  action_ = nullptr;
  if (auto label = shell::bannerActionLabel(type_)) {
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    if (auto count = shell::bannerCountChip(n.customData))
      actions->addWidget(chipLabel(*count, kit::colour::tagFill(), kit::colour::nearWhite(), content_), 0,
                         Qt::AlignHCenter);
    action_ = new CustomButton(
        [this] {
          if (onAction_) onAction_();
        },
        *label, kit::colour::buttonText(),
        ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), 6), content_);
    action_->setObjectName("BannerAction");
    action_->setMinimumWidth(150);
    actions->addWidget(action_);
    actions->addStretch(1);
    row->addLayout(actions);
  }
  auto* close = new QToolButton(content_);
  close->setObjectName("BannerClose");
  close->setText(QString::fromUtf8("✕"));
  close->setToolTip("Close");
  close->setAccessibleName("Close notification");
  close->setAutoRaise(true);
  close->setStyleSheet(
      "QToolButton { color: white; border: none; font-size: 16px; padding: 4px; }"
      "QToolButton:focus { border: 2px solid #c6c0ff; border-radius: 4px; }");
  connect(close, &QToolButton::clicked, this, [this] {
    if (onDismiss_) onDismiss_();
  });
  close_ = close;
  row->addWidget(close, 0, Qt::AlignTop);
  setFixedHeight(shell::bannerHeight(n.title));
  content_->setGeometry(rect());
  content_->resize(width(), height());
  content_->show();
}

void NotificationBanner::present(const std::optional<NotificationData>& notification, bool visible) {
  if (visible && notification) build(*notification);
  if (visible == shown_) return;
  shown_ = visible;
  if (parentWidget()) setFixedWidth(parentWidget()->width());
  if (content_) content_->resize(width(), height());
  const QPoint home(0, 0);
  const QPoint above(0, -int(1.5 * height()));
  slide_->stop();
  slide_->setStartValue(visible ? above : pos());
  slide_->setEndValue(visible ? home : above);
  if (visible) {
    move(above);
    show();
    raise();
  }
  slide_->start();
}

void NotificationBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(8, 4, -8, -4), 14, 14);
  p.fillPath(path, shell::bannerBackground(type_));
  p.setPen(QPen(kit::colour::dialogBorder(), 1));
  p.drawPath(path);
  if (content_) content_->setGeometry(rect().adjusted(8, 4, -8, -4));
}

void NotificationBanner::mouseReleaseEvent(QMouseEvent*) {
  if (onDismiss_) onDismiss_();  // a tap outside the action column
}

void NotificationBanner::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (onDismiss_) onDismiss_();
    return;
  }
  QWidget::keyPressEvent(event);
}
