/*
 * Shows a notification card that slides over the top of its parent widget. present() rebuilds the
 * card's widgets through build() and then animates the banner between its resting place and a
 * point above the parent. The banner paints the background itself, while texts and buttons sit in
 * one content widget that each build replaces. Long texts are cut to a number of lines at the
 * current width. Closing and acting are only reported through the two callbacks: the card stays
 * until the owner calls present() again.
 */
#include "app/home/widgets/notification_banner.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QTextLayout>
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
  // HexArgb carries the fill's alpha into the style sheet; plain name() writes only red, green and
  // blue, so the text colour is always opaque.
  chip->setStyleSheet(QString("QLabel { background: %1; color: %2; border-radius: 6px; padding: 2px 8px; }")
                          .arg(fill.name(QColor::HexArgb), colour.name()));
  // Maximum keeps the chip no wider than its text when the layout has room to spare.
  chip->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return chip;
}

// A wrapped label of at most `lines` lines: the text that does not fit ends the last line with
// an ellipsis. The lines are worked out at the label's width and joined with explicit breaks,
// so the label never wraps them again into one line more.
class ClampedLabel : public QLabel {
 public:
  // `toLabel` turns the clamped plain text (lines joined by U+2028) into what the label shows.
  ClampedLabel(const QString& text, int lines, std::function<QString(const QString&)> toLabel, QWidget* parent)
      : QLabel(parent), full_(text), lines_(lines), toLabel_(std::move(toLabel)) {
    setWordWrap(true);
    setAccessibleName(text);
    clamp(0);
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    // The lines depend on the width alone, so a change of height, which setText() itself may bring
    // about, does not clamp again.
    if (e->size().width() != e->oldSize().width()) clamp(e->size().width());
    QLabel::resizeEvent(e);
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    // build() sets the font after construction, so lines measured with the earlier font have to be
    // worked out anew.
    if (e->type() == QEvent::FontChange) clamp(width());
  }

 private:
  // Lays the full text out at the given width, keeps the first lines_ lines and hands them to
  // toLabel_. It starts from full_ each time, so a wider label gets back words that a narrower one
  // had cut.
  void clamp(int width) {
    // The constructor calls with 0, before a width is known: the whole text is set and the first
    // resize clamps it.
    if (width <= 0) {
      setText(toLabel_(full_));
      return;
    }
    // Styled text may set words in bold: the lines are measured in bold so none grows too wide.
    QFont measure = font();
    if (textFormat() == Qt::RichText) measure.setBold(true);
    const QFontMetrics metrics(measure);
    QTextLayout layout(full_, measure);
    QTextOption option;
    // A word longer than the line is broken inside rather than running past the label's edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> spans;  // start, length of each line
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    QStringList shown;
    for (size_t i = 0; i < spans.size() && int(i) < lines_; ++i) {
      // Only a text with more lines than allowed gets an ellipsis. With lines_ at 3 and five lines
      // laid out, i = 2 takes everything from the third line's start and elides it; with exactly
      // three lines, the third is shown as it is.
      const bool last = int(i) == lines_ - 1 && spans.size() > size_t(lines_);
      const QString piece = last ? full_.mid(spans[i].first) : full_.mid(spans[i].first, spans[i].second);
      // simplified() turns line breaks in the remainder into spaces, since elidedText() must give
      // a single line; trimmed() drops the space left where a line wrapped.
      shown << (last ? metrics.elidedText(piece.simplified(), Qt::ElideRight, width) : piece.trimmed());
    }
    setText(toLabel_(shown.join(QChar(0x2028))));
  }

  QString full_;
  int lines_;
  std::function<QString(const QString&)> toLabel_;
};

}  // namespace

NotificationBanner::NotificationBanner(std::function<void()> onDismiss, std::function<void()> onAction, QWidget* parent,
                                       NetworkImageCache* images)
    : QWidget(parent), onDismiss_(std::move(onDismiss)), onAction_(std::move(onAction)), images_(images) {
  setObjectName("NotificationBanner");
  // Lets the banner take the keyboard focus by Tab or click, which Escape in keyPressEvent()
  // depends on.
  setFocusPolicy(Qt::StrongFocus);
  slide_ = new QPropertyAnimation(this, "pos", this);
  slide_->setDuration(kSlideMs);
  slide_->setEasingCurve(QEasingCurve::InOutCubic);
  // The animation ends this way in both directions; shown_ tells a finished slide out, after which
  // the widget is hidden, from a finished slide in.
  connect(slide_, &QAbstractAnimation::finished, this, [this] {
    if (!shown_) hide();
  });
  hide();
}

void NotificationBanner::build(const NotificationData& n) {
  // The old buttons go with their parent here, so a pointer taken from actionButton() or
  // closeButton() must not be kept across a call to present().
  delete content_;
  // Kept because paintEvent() picks the background by it long after the notification itself is
  // gone.
  type_ = n.customData.type;
  content_ = new QWidget(this);
  auto* row = new QHBoxLayout(content_);
  row->setContentsMargins(16, 14, 16, 14);
  row->setSpacing(14);
  // Any web address loads; one that is refused or fails shows the default game picture.
  if (n.customData.icon && !n.customData.icon->empty())
    row->addWidget(new NetworkImageView(networkImageProvider(n.customData.icon), QSize(80, 80), 10, ImageFit::cover,
                                        kDefaultGameImage, content_, images_),
                   0, Qt::AlignVCenter);
  // The texts stand as one block in the middle of the card's height, beside the picture.
  auto* column = new QVBoxLayout;
  column->setSpacing(4);
  column->addStretch(1);
  if (auto chip = shell::bannerChip(n.customData))
    column->addWidget(chipLabel(chip->text, chip->fill, chip->label, content_), 0, Qt::AlignLeft);
  const QColor messageColour = shell::bannerMessageColour(type_);
  auto* message = new ClampedLabel(
      QString::fromStdString(n.message.value_or(n.body)), 3,
      [messageColour](const QString& plain) {
        // The separators become <br> only after the markup is built, so the tag never passes
        // through acceptedStyledText() as if it were part of the message.
        return shell::styledTextHtml(shell::acceptedStyledText(plain), messageColour)
            .replace(QChar(0x2028), QStringLiteral("<br>"));
      },
      content_);
  message->setObjectName("BannerMessage");
  message->setTextFormat(Qt::RichText);
  message->setFont(kit::font::text(13));
  message->setOpenExternalLinks(false);
  column->addWidget(message);
  auto* title = new ClampedLabel(
      QString::fromStdString(n.title), 2,
      [](const QString& plain) { return QString(plain).replace(QChar(0x2028), '\n'); }, content_);
  title->setObjectName("BannerTitle");
  title->setTextFormat(Qt::PlainText);
  title->setFont(kit::font::text(15, 700));
  title->setStyleSheet("color: white;");
  column->addWidget(title);
  if (shell::isScreenerType(type_)) {
    auto* screener = plainLabel("Screener Survey", content_);
    screener->setFont(kit::font::text(12, 600));
    screener->setStyleSheet(QString("color: %1;").arg(kit::colour::paleLilac().name()));
    column->addWidget(screener);
  }
  column->addStretch(1);
  row->addLayout(column, 1);
  // The previous button was deleted with the old content. A type without an action label leaves
  // this null, so callers of actionButton() must expect null.
  action_ = nullptr;
  if (auto label = shell::bannerActionLabel(type_)) {
    auto* actions = new QVBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    // The count chip stands above the button and is therefore shown only for types that have an
    // action.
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
  // The card is the banner's height; the few pixels around it keep it off the window's edges.
  setFixedHeight(shell::bannerHeight(n.title) + 2 * kMarginV);
  // No layout of the banner holds the content, so its geometry is set by hand wherever the size
  // may have changed.
  content_->setGeometry(cardRect());
  // A child created while its parent is already visible stays hidden until it is shown explicitly.
  content_->show();
}

void NotificationBanner::present(const std::optional<NotificationData>& notification, bool visible) {
  // Runs even when the banner is already out, so a new notification replaces the card in place
  // without a second slide. When hiding, the old content stays for the slide out.
  if (visible && notification) build(*notification);
  if (visible == shown_) return;
  shown_ = visible;
  if (parentWidget()) setFixedWidth(parentWidget()->width());
  // A hidden widget receives its resize event only once it is shown, so the content is fitted here
  // already.
  if (content_) content_->setGeometry(cardRect());
  const QPoint home(0, 0);
  // One and a half heights clears the parent's top edge: a card of 130 makes a banner of 138,
  // which starts at y = -207.
  const QPoint above(0, -int(1.5 * height()));
  slide_->stop();
  // Hiding starts from the current position, so a card dismissed halfway through its slide in
  // turns back without a jump.
  slide_->setStartValue(visible ? above : pos());
  slide_->setEndValue(visible ? home : above);
  if (visible) {
    // Moved before it is shown, so it does not appear for a moment at its last position.
    move(above);
    show();
    raise();
  }
  slide_->start();
}

// Uses the same cardRect() as the content, which keeps the two aligned; the margin around it stays
// unpainted.
void NotificationBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(cardRect()), 14, 14);
  p.fillPath(path, shell::bannerBackground(type_));
  p.setPen(QPen(kit::colour::dialogBorder(), 1));
  p.drawPath(path);
}

void NotificationBanner::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (content_) content_->setGeometry(cardRect());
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
