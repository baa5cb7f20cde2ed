/*
 * Provides the app's form inputs: buttons, a text field, a drop-down, tick lists, a yes/no row and
 * a date picker, painted with the kit theme's colours and sizes. The choosing rules sit in a plain
 * model and free functions that touch no widget; the widgets hand input to them, redraw from the
 * result and then call the caller's callback. Tick lists share their items with the caller through
 * pointers, so a tap has changed the items before the callback runs. A picked date travels from
 * the dialog through a coroutine into the field's text as dd/MM/yyyy, and that text is parsed
 * again at the next opening.
 */
#include "app/common/form_controls.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// "#AARRGGBB" for style sheets, from a theme colour.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// The validity of the colours picks the style: a valid gradientBottom selects the gradient and
// leaves fill unused, and with neither set the box stays transparent. The painter's pen and brush
// are left changed, so callers set their own afterwards.
void paintDecoration(QPainter& p, const QRectF& r, const ButtonDecoration& d) {
  p.setPen(Qt::NoPen);
  if (d.gradientBottom.isValid()) {
    // The gradient runs upwards, so stop 0 is the bottom colour and stop 1 the top one.
    QLinearGradient g(r.bottomLeft(), r.topLeft());
    g.setColorAt(0, d.gradientBottom);
    g.setColorAt(1, d.gradientTop);
    p.setBrush(g);
  } else {
    p.setBrush(d.fill.isValid() ? d.fill : kit::colour::transparent());
  }
  QRectF box = r;
  if (d.border.isValid()) {
    p.setPen(QPen(d.border, 1));
    // A 1-wide pen straddles its path; half a pixel inwards keeps the whole stroke inside r. An
    // edge from 0 to 100 is drawn along 0.5 to 99.5.
    box = r.adjusted(0.5, 0.5, -0.5, -0.5);
  }
  p.drawRoundedRect(box, d.radius, d.radius);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

DropdownModel::DropdownModel(std::vector<std::string> items, std::optional<std::string> initial, std::string hint)
    : items_(std::move(items)), hint_(std::move(hint)), selection_(initial.value_or("")) {
  // The selection may so far be empty or name no item; build turns it into one of the offered
  // entries.
  build();
}

// The current selection survives when the new items still contain it; otherwise build falls back
// to the hint.
void DropdownModel::setItems(std::vector<std::string> items) {
  items_ = std::move(items);
  build();
}

// No value and an empty string mean the same: the hint is shown.
void DropdownModel::setInitial(std::optional<std::string> initial) {
  selection_ = initial.value_or("");
  build();
}

// Restores the rule that selection_ is one of offered_. With items A and B, the hint "Pick" and
// the selection C, the offer becomes Pick, A, B and the selection Pick; with the selection A the
// offer is A, B, so the hint can no longer be chosen once a real item is.
void DropdownModel::build() {
  const bool placeholder = selection_.empty() || selection_ == hint_;
  const bool known = std::find(items_.begin(), items_.end(), selection_) != items_.end();
  if (placeholder || !known) {
    offered_ = {hint_};
    offered_.insert(offered_.end(), items_.begin(), items_.end());
    selection_ = hint_;
  } else {
    offered_ = items_;
  }
}

// The range test comes first because it guards the offered_[index] read. Requiring index 0, where
// build puts the hint, keeps a later item with the same text from being taken for it.
bool DropdownModel::isHintEntry(int index) const {
  return index >= 0 && static_cast<size_t>(index) < offered_.size() && offered_[index] == hint_ && !selectionIsReal() &&
         index == 0;
}

// The first match wins when items repeat. After build the selection is in the offer; -1 is the
// combo box's value for no current entry.
int DropdownModel::selectedIndex() const {
  auto it = std::find(offered_.begin(), offered_.end(), selection_);
  return it == offered_.end() ? -1 : static_cast<int>(it - offered_.begin());
}

// An index out of range or on the hint entry gives no value and leaves the model as it was. A pick
// can move the entries: from Pick, A, B, pick(1) returns A, and A then stands at index 0, so
// indexes taken before the call no longer hold.
std::optional<std::string> DropdownModel::pick(int index) {
  if (index < 0 || static_cast<size_t>(index) >= offered_.size() || isHintEntry(index)) return std::nullopt;
  // A copy, since build replaces offered_ and a reference into it would dangle.
  std::string picked = offered_[index];
  selection_ = picked;
  build();
  return picked;
}

namespace tick_lists {

namespace {
// Keeps the order of the items and skips null ones. The result points at the same items, not at
// copies.
std::vector<ItemPtr> selected(const std::vector<ItemPtr>& items) {
  std::vector<ItemPtr> out;
  for (const auto& item : items)
    if (item && item->selected) out.push_back(item);
  return out;
}
}  // namespace

// A bad index or a null item changes nothing, yet the ticked items are still returned.
std::vector<ItemPtr> multiToggle(const std::vector<ItemPtr>& items, size_t index) {
  if (index < items.size() && items[index]) items[index]->selected = !items[index]->selected;
  return selected(items);
}

// Sets a given state, so a repeated call changes nothing more, unlike multiToggle.
std::vector<ItemPtr> multiSet(const std::vector<ItemPtr>& items, size_t index, bool value) {
  if (index < items.size() && items[index]) items[index]->selected = value;
  return selected(items);
}

// Returns the whole list, not just the ticked item as the multi functions do, so the caller has to
// look for the ticked one. Choosing the ticked item again leaves it ticked; an index past the end
// unticks the list.
std::vector<ItemPtr> singleSelect(const std::vector<ItemPtr>& items, size_t index) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i]) items[i]->selected = i == index;
  return items;
}

}  // namespace tick_lists

// Separates the day the calendar opens at (initial) from the day that counts as an answer
// (chosen). A current date in 1850 opens at 1 January 1900 and one after today opens at today,
// both with nothing chosen.
DatePickerSetup datePickerSetup(std::optional<QDate> current, QDate today) {
  DatePickerSetup s;
  s.first = QDate(1900, 1, 1);
  s.last = today;
  s.initial = (!current || !current->isValid() || *current > today) ? today : *current;
  if (s.initial < s.first) s.initial = s.first;
  // Only a date within the range counts as already answered; a clamped one must be confirmed by
  // the user.
  if (current && current->isValid() && *current >= s.first && *current <= s.last) s.chosen = *current;
  return s;
}

// Takes one or two digits for day and month but four for the year: "5/3/2020" is 5 March 2020.
// "31/02/2020" has the right shape but is no real day, so it gives nothing, as does a date outside
// the setup's range.
std::optional<QDate> parseTypedDate(const QString& text, const DatePickerSetup& setup) {
  static const QRegularExpression shape(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
  const QRegularExpressionMatch m = shape.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  // QDate wants year, month, day, so the day-first groups are read in reverse.
  const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
  if (!d.isValid() || d < setup.first || d > setup.last) return std::nullopt;
  return d;
}

// ---------------------------------------------------------------------------------------------
// Painting helpers

ButtonDecoration ButtonDecoration::solid(QColor fill, int radius) {
  // Colours not set here stay invalid, which is how paintDecoration knows to leave out the border
  // and the gradient.
  ButtonDecoration d;
  d.fill = fill;
  d.radius = radius;
  return d;
}

// The bottom colour comes first in the arguments, and it alone makes paintDecoration draw a
// gradient.
ButtonDecoration ButtonDecoration::gradient(QColor bottom, QColor top, int radius) {
  ButtonDecoration d;
  d.gradientBottom = bottom;
  d.gradientTop = top;
  d.radius = radius;
  return d;
}

// With no valid fill the inside stays transparent, so whatever lies behind the button shows
// through.
ButtonDecoration ButtonDecoration::outlined(QColor border, int radius) {
  ButtonDecoration d;
  d.border = border;
  d.radius = radius;
  return d;
}

namespace {

// The WCAG relative luminance: each sRGB channel is made linear, then weighted by how bright the
// eye sees it. The weights add up to 1, so black gives 0 and white 1.
double relativeLuminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal colours
// to 21 for white on black: 1.05 / 0.05.
double contrast(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ring lies along the button's edge: the fill on one side, the page on the other. It must
// stand out from both by 3:1. The kit's pale ring does on the dark fills; on the purple ones
// white does, and on a white fill a mid purple that the dark page also sets off.
QColor focusRingOn(const ButtonDecoration& d) {
  // Collects the colours the ring has to stand out from, starting with the page.
  std::vector<QColor> beside{kit::colour::pageBackground()};
  // A mostly transparent fill is left out, since the page shows through it and is already in the
  // list.
  for (const QColor& c : {d.fill, d.gradientTop, d.gradientBottom})
    if (c.isValid() && c.alpha() > 128) beside.push_back(c);
  QColor best;
  double bestWorst = 0;
  for (const QColor& ring : {kit::colour::focusRing(), kit::colour::white(), kit::colour::focusRingOnLight()}) {
    // 21 is the highest ratio there is, so the first comparison can only keep or lower it.
    double worst = 21;
    for (const QColor& c : beside) worst = std::min(worst, contrast(ring, c));
    // The order of the candidates is the order of preference: the first that reaches 3 against its
    // worst neighbour wins, even if a later one would contrast more.
    if (worst >= 3) return ring;
    // Remembers the least bad ring in case none reaches 3. With worst ratios of 2.1, 2.8 and 2.5
    // the second is returned.
    if (worst > bestWorst) best = ring, bestWorst = worst;
  }
  return best;
}

// Insets the path by half the pen so the whole stroke stays within r; a ring along a widget's edge
// would otherwise lose its outer half to clipping.
void paintFocusRingIn(QPainter& p, const QRectF& r, qreal radius, const QColor& colour) {
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, kit::size::focusRingWidth));
  const qreal inset = kit::size::focusRingWidth / 2.0;
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
  p.restore();
}

}  // namespace

// Takes the kit's standard ring colour without the contrast test that CustomButton makes through
// focusRingOn.
void paintFocusRing(QPainter& p, const QRectF& r, qreal radius) {
  paintFocusRingIn(p, r, radius, kit::colour::focusRing());
}

void paintTickBox(QPainter& p, const QRectF& r, bool ticked) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = r.adjusted(2, 2, -2, -2);
  if (ticked) {
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::tickFill());
    p.drawRoundedRect(box, kit::size::tickRadius, kit::size::tickRadius);
    QPainterPath tick;
    // The tick's corners are fractions of the box, so it scales with it. For a 24 square at the
    // origin the box starts at 2 and is 20 wide, which puts the corners at (6.4, 12.4), (10.4,
    // 16.4) and (17.6, 8).
    tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
    p.setPen(QPen(kit::colour::white(), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else {
    p.setPen(QPen(kit::colour::tickBorder(), 2.5));
    p.setBrush(Qt::NoBrush);
    // The 2.5-wide pen reaches 1.25 beyond its path; moving in by 1 keeps the empty box about as
    // large as the filled one.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kit::size::tickRadius, kit::size::tickRadius);
  }
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// Buttons

CustomButton::CustomButton(std::function<void()> onTap, const QString& label, QColor labelColour,
                           std::optional<ButtonDecoration> decoration, QWidget* parent)
    : QAbstractButton(parent),
      onTap_(std::move(onTap)),
      labelColour_(labelColour.isValid() ? labelColour : kit::colour::white()),
      decoration_(decoration.value_or(ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius))),
      labelFont_(kit::font::mediumTitle()) {
  setText(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Mouse, Space and the click() in keyPressEvent all end in clicked, so the callback runs once
  // per press whichever way it came. An empty callback is allowed.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
}

// The 32 of side room is more than the 16 that shownLabel holds back, so at the hinted width the
// label is shown whole. A fixedHeight_ of 0 or less means the height follows the font.
QSize CustomButton::sizeHint() const {
  const QFontMetrics fm(labelFont_);
  const int h = fixedHeight_ > 0 ? fixedHeight_ : fm.height() + 2 * kit::size::buttonPaddingV;
  const int iconPart = icon().isNull() ? 0 : iconSize().width() + kit::size::buttonIconGap;
  return {fm.horizontalAdvance(text()) + iconPart + 32, h};
}

// Works out the label as painted: 8 is kept free at each side, plus the icon and its gap when
// there is one. The room is held at 0 or more for very narrow buttons.
QString CustomButton::shownLabel() const {
  const QFontMetrics fm(labelFont_);
  const int room = icon().isNull() ? width() - 16 : width() - 16 - iconSize().width() - kit::size::buttonIconGap;
  return fm.elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

void CustomButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A button that cannot be pressed must look it.
  if (!isEnabled()) p.setOpacity(0.4);
  const QRectF r = rect();
  paintDecoration(p, r, decoration_);
  if (isDown()) p.fillRect(r, kit::colour::veil38());
  p.setPen(labelColour_);
  p.setFont(labelFont_);
  const QFontMetrics fm(labelFont_);
  if (icon().isNull()) {
    p.drawText(r.adjusted(8, 0, -8, 0), Qt::AlignCenter, shownLabel());
  } else {
    // Icon and label centred together as one group; the label gives way when space runs out.
    const QSize is = iconSize();
    const QString label = shownLabel();
    const int group = is.width() + kit::size::buttonIconGap + fm.horizontalAdvance(label);
    // A group 100 wide in a button of 200 starts at 50. The elided label already keeps the group
    // within the side margins, so the 8 matters just where the icon itself hardly fits.
    const int left = std::max(8, (width() - group) / 2);
    const QRect iconBox(left, (height() - is.height()) / 2, is.width(), is.height());
    icon().paint(&p, iconBox, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // QRect::right() is the last pixel inside the box, hence the + 1. The text box runs past the
    // button's right edge, which does no harm because the label was already cut to fit.
    const QRectF textBox(iconBox.right() + 1 + kit::size::buttonIconGap, 0, width(), height());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, label);
  }
  // Drawn last, so that neither the fill nor the pressed veil covers it.
  if (hasFocus()) paintFocusRingIn(p, r, decoration_.radius, focusRingOn(decoration_));
}

// QAbstractButton presses on Space by itself but not on Enter. Returning without calling the base
// keeps the key from travelling on to a dialog, which could act on it a second time. click() does
// nothing while the button is disabled.
void CustomButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

CustomBackButton::CustomBackButton(std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The button paints just an arrow, so a screen reader has no text to read without this name.
  setAccessibleName(tr("Back"));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_) onTap_();
  });
}

QSize CustomBackButton::sizeHint() const { return {kit::size::backButtonHeight * 2, kit::size::backButtonHeight}; }

void CustomBackButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintDecoration(p, rect(), ButtonDecoration::solid(kit::colour::backButton(), kit::size::buttonRadius));
  QSvgRenderer arrow(kit::assetPath("assets/images/ic_back.svg"));
  const QRectF icon(width() / 2.0 - 12, height() / 2.0 - 12, 24, 24);
  arrow.render(&p, icon);
  if (hasFocus()) paintFocusRing(p, rect(), kit::size::buttonRadius);
}

// Enter presses here for the same reason as in CustomButton.
void CustomBackButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Text field

CustomTextFieldWidget::CustomTextFieldWidget(std::function<void(const QString&)> onChanged,
                                             std::optional<QString> errorText, const QString& hint, bool enabled,
                                             QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit(this)), errorLabel_(plainLabel(QString(), this)) {
  auto* column = new QVBoxLayout(this);
  // The margin around the line edit is where paintEvent draws the focus ring; without it the ring
  // would be clipped.
  const int ring = kit::size::focusRingWidth;
  column->setContentsMargins(ring, ring, ring, ring);
  column->setSpacing(6);
  edit_->setPlaceholderText(hint);
  edit_->setFont(kit::font::largeBody());
  edit_->setFixedHeight(kit::size::fieldHeight);
  edit_->setEnabled(enabled);
  // The line edit takes the focus while this widget paints the ring, so its focus changes have to
  // be watched.
  edit_->installEventFilter(this);
  // The text and the hint colours come through the palette alone: a colour in the style sheet
  // would also make the hint half of the text colour, unlike a dropdown's hint.
  QPalette pal = edit_->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    pal.setColor(group, QPalette::PlaceholderText, kit::colour::hint());
  pal.setColor(QPalette::Active, QPalette::Text, kit::colour::white());
  pal.setColor(QPalette::Inactive, QPalette::Text, kit::colour::white());
  pal.setColor(QPalette::Disabled, QPalette::Text, kit::colour::textSoft());
  edit_->setPalette(pal);
  edit_->setCursorMoveStyle(Qt::LogicalMoveStyle);
  column->addWidget(edit_);
  errorLabel_->setFont(kit::font::smallBody());
  errorLabel_->setWordWrap(true);
  errorLabel_->setStyleSheet(QString("color: %1;").arg(css(kit::colour::errorText())));
  column->addWidget(errorLabel_);
  // Calling setFocus on this widget puts the caret in the line edit.
  setFocusProxy(edit_);
  // textChanged also fires for setText, so the callback runs for changes made by code as well as
  // for typing. attachDatePicker relies on this to report a picked date.
  connect(edit_, &QLineEdit::textChanged, this, [onChanged = std::move(onChanged)](const QString& text) {
    if (onChanged) onChanged(text);
  });
  restyle();
  // Also hides the label when there is no error.
  setErrorText(std::move(errorText));
}

// QString::arg fills the lowest numbers still open, so the calls must stay in this order: the
// first fills %1 and %2, the next %3, the last %4 and %5.
void CustomTextFieldWidget::restyle() {
  edit_->setStyleSheet(QString("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px;"
                               " padding: 0 12px; selection-background-color: %4; }"
                               "QLineEdit:focus { border: 1px solid %5; }")
                           .arg(css(kit::colour::fieldFill()), css(kit::colour::fieldBorder()))
                           .arg(kit::size::fieldRadius)
                           .arg(css(kit::colour::purple()), css(kit::colour::fieldFocusBorder())));
  // A white cursor, 2 wide: the text colour draws it.
  edit_->setProperty("cursorWidth", kit::size::cursorWidth);
}

QString CustomTextFieldWidget::text() const { return edit_->text(); }
void CustomTextFieldWidget::setText(const QString& text) { edit_->setText(text); }

// An empty text counts as no error. The hidden label takes no room in the layout, so the field
// grows taller when an error appears.
void CustomTextFieldWidget::setErrorText(std::optional<QString> errorText) {
  error_ = std::move(errorText);
  errorLabel_->setText(error_.value_or(QString()));
  errorLabel_->setVisible(error_.has_value() && !error_->isEmpty());
}

// Asks for a repaint and then passes the event on, so the line edit still handles its own focus.
bool CustomTextFieldWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
  return QWidget::eventFilter(watched, event);
}

// The ring lies just outside the line edit, in the layout's margin. Its radius grows by the same
// width so that its corners follow the field's.
void CustomTextFieldWidget::paintEvent(QPaintEvent*) {
  if (!edit_->hasFocus()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int w = kit::size::focusRingWidth;
  paintFocusRing(p, QRectF(edit_->geometry()).adjusted(-w, -w, w, w), kit::size::fieldRadius + w);
}

// ---------------------------------------------------------------------------------------------
// Dropdown

namespace {

// Entries of the open list: a thin divider, a 16 gap and the text; the hint entry in the hint
// colour.
class DropdownEntryDelegate : public QStyledItemDelegate {
 public:
  DropdownEntryDelegate(const DropdownModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    const QRect r = option.rect;
    // The keyboard's entry and the one under the mouse get the same highlight.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) p->fillRect(r, kit::colour::tagFill());
    p->setPen(QPen(kit::colour::hint(), 1));
    p->drawLine(r.topLeft(), r.topRight());
    p->setFont(kit::font::mediumTitle());
    p->setPen(model_->isHintEntry(index.row()) ? kit::colour::hint() : kit::colour::entryText());
    // A name longer than the list is wide ends in an ellipsis rather than in half a letter.
    const QRect textRect = r.adjusted(16, 0, -8, 0);
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(p->font()).elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    p->restore();
  }
  // One height for each row lets placePopup work out the list's height from row 0 alone.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {120, kit::size::fieldHeight};
  }

 private:
  // Not owned: the drop-down's own model, read at each paint, so the hint colour follows the
  // current offer.
  const DropdownModel* model_;
};

}  // namespace

CustomDropdownWidget::CustomDropdownWidget(std::vector<std::string> items,
                                           std::function<void(const std::string&)> onChanged,
                                           std::optional<std::string> initial, std::string hint, QWidget* parent)
    : QComboBox(parent),
      model_(std::move(items), std::move(initial), std::move(hint)),
      onChanged_(std::move(onChanged)) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* list = new QListView(this);
  list->setItemDelegate(new DropdownEntryDelegate(&model_, list));
  list->setStyleSheet(QString("QListView { background: %1; border: none; border-radius: %2px; outline: 0; }")
                          .arg(css(kit::colour::dropdownList()))
                          .arg(kit::size::fieldRadius));
  // The strips that scroll a long list (above and below it) in the list's own dark colour, not
  // the platform's light grey. The open list takes the field's palette (the field draws itself).
  QPalette p = palette();
  p.setColor(QPalette::Window, kit::colour::dropdownList());
  p.setColor(QPalette::Button, kit::colour::dropdownList());
  for (const QPalette::ColorRole text : {QPalette::WindowText, QPalette::ButtonText})
    p.setColor(text, kit::colour::entryText());
  setPalette(p);
  setView(list);
  // activated is sent for a user's choice and not for setCurrentIndex, so rebuild and
  // showSelection report nothing. It also fires when the current entry is chosen again, and the
  // callback then runs with the same value.
  connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { pickEntry(index); });
  rebuild();
}

// Refills the box from the model. The combo box moves its current index by itself during clear and
// addItem, so the right one is set once the entries are in, and the flag makes pickEntry ignore
// calls meanwhile.
void CustomDropdownWidget::rebuild() {
  rebuilding_ = true;
  clear();
  for (const auto& entry : model_.offered()) addItem(q(entry));
  setCurrentIndex(model_.selectedIndex());
  rebuilding_ = false;
  update();
}

void CustomDropdownWidget::pickEntry(int index) {
  if (rebuilding_) return;
  const std::optional<std::string> picked = model_.pick(index);
  if (!picked) {
    // The box may already have moved to the refused entry; this puts it back on the model's
    // selection.
    setCurrentIndex(model_.selectedIndex());
    return;
  }
  // Before the callback, which may read this widget or change it through showSelection. The picked
  // text is a copy and outlives the rebuild.
  rebuild();
  if (onChanged_) onChanged_(*picked);
}

// Shows a value set by code, without calling onChanged_. A value that is not among the items shows
// the hint.
void CustomDropdownWidget::showSelection(const std::optional<std::string>& value) {
  model_.setInitial(value);
  rebuild();
}

void CustomDropdownWidget::showPopup() {
  // Set before the list opens, so the repaint draws the chevron pointing up.
  open_ = true;
  update();
  QComboBox::showPopup();
  // The strips that scroll a long list belong to the list's window, which takes no palette from
  // the field; under a page's style sheet they were drawn in the platform's light grey. They
  // take the field's dark one (the list keeps its own style).
  if (QWidget* popup = view()->window(); popup && popup != window())
    for (QWidget* part : popup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (part != view() && !part->isAncestorOf(view())) part->setPalette(palette());
  // After QComboBox::showPopup, which gives the list a geometry of its own that would undo this
  // one.
  placePopup();
}

// Moves the open list below the field or, failing that, above it, and keeps it within the app
// window.
void CustomDropdownWidget::placePopup() {
  // Qt lays the list over the field (the current entry on top of it) and keeps it on the
  // screen only, so a long list covered the field and ran past the bottom of the window.
  QWidget* popup = view()->window();
  if (!popup || popup == window() || count() == 0) return;
  // The list is a window of its own, so everything is worked out in screen coordinates.
  const QRect area(window()->mapToGlobal(QPoint()), window()->size());
  const QRect field(mapToGlobal(QPoint()), size());
  const int gap = 4;  // between the field and its list
  // What the popup needs besides its rows, such as frames and margins, measured as it stands now.
  const int chrome = std::max(0, popup->height() - view()->viewport()->height());
  const int wanted = std::min(count(), maxVisibleItems()) * view()->sizeHintForRow(0) + chrome;
  const int below = area.y() + area.height() - (field.y() + field.height()) - gap;
  const int above = field.y() - area.y() - gap;
  // Below is preferred when the list fits there or there is at least as much room as above. In a
  // window from 0 to 600 with the field from 500 to 548, 48 is left below and 496 above; a list of
  // 240 goes above, from 256 to 496, ending 4 short of the field.
  const bool under = wanted <= below || below >= above;
  // Where neither side has enough room the list is cut to what there is and scrolls.
  const int height = std::max(0, std::min(wanted, under ? below : above));
  const int y = under ? field.y() + field.height() + gap : field.y() - gap - height;
  popup->setGeometry(field.x(), y, field.width(), height);
  // After the resize, as a shorter list may have pushed the current entry out of view.
  view()->scrollTo(view()->currentIndex());
}

// Qt also calls this itself when an entry is chosen or the list is dismissed, so the chevron turns
// back in those cases too.
void CustomDropdownWidget::hidePopup() {
  QComboBox::hidePopup();
  open_ = false;
  update();
}

QSize CustomDropdownWidget::sizeHint() const { return {240, kit::size::fieldHeight}; }

// Paints the whole field without the base class. The text comes from the model, not from the combo
// box's current entry.
void CustomDropdownWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDropdownField(p, rect(), q(model_.selection()), model_.selectionIsReal(), open_, hasFocus());
}

void paintDropdownField(QPainter& p, const QRectF& r, const QString& text, bool isValue, bool open, bool focused) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paintDecoration(p, r, ButtonDecoration::solid(kit::colour::fieldFill(), kit::size::fieldRadius));
  p.setFont(kit::font::mediumTitle());
  p.setPen(isValue ? kit::colour::white() : kit::colour::hint());
  // The 44 at the right is room for the chevron, whose centre is 22 from the edge and whose arms
  // reach 6 to each side.
  const QRectF textRect = r.adjusted(16, 0, -44, 0);
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, int(textRect.width())));
  // The chevron points down while closed and up while open.
  const QPointF c(r.right() - 22, r.center().y());
  QPainterPath chevron;
  // y grows downwards, so with 3 the tip lies 6 below the ends of the arms, and with -3 it lies 6
  // above them.
  const qreal dy = open ? -3 : 3;
  chevron.moveTo(c.x() - 6, c.y() - dy);
  chevron.lineTo(c.x(), c.y() + dy);
  chevron.lineTo(c.x() + 6, c.y() - dy);
  p.setPen(QPen(kit::colour::white(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(chevron);
  if (focused) paintFocusRing(p, r, kit::size::fieldRadius);
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// Tick boxes

TickOption::TickOption(const QString& label, bool ticked, QWidget* parent)
    : QWidget(parent), label_(label), ticked_(ticked) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(kit::font::mediumTitle());
  setAccessibleName(label);
}

// Only changes what is drawn and calls neither onBox nor onLabel, so an owner can set it from
// inside those callbacks without starting a loop.
void TickOption::setTicked(bool ticked) {
  if (ticked_ == ticked) return;
  ticked_ = ticked;
  update();
}

QRect TickOption::boxRect() const {
  return {2, (height() - kit::size::tickBox) / 2, kit::size::tickBox, kit::size::tickBox};
}

QRect TickOption::labelRect() const {
  // right() is the box's last pixel, so a box 24 wide starting at 2 ends at 25 and the label
  // starts at 33.
  const int x = boxRect().right() + 8;
  return {x, 0, width() - x, height()};
}

QSize TickOption::sizeHint() const {
  const QFontMetrics fm(font());
  // Leaves labelRect 9 more than the text needs, so at the hinted width the label is not cut.
  return {2 + kit::size::tickBox + 8 + fm.horizontalAdvance(label_) + 8,
          std::max(kit::size::tickBox + 8, fm.height() + 8)};
}

void TickOption::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintTickBox(p, boxRect(), ticked_);
  p.setPen(kit::colour::white());
  p.setFont(font());
  const QRect lr = labelRect();
  p.drawText(lr, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font()).elidedText(label_, Qt::ElideRight, lr.width()));
  if (hasFocus()) paintFocusRing(p, rect(), kit::size::tickRadius);
}

// The box, with 2 more pixels on each side, and the rest of the row are separate targets. onBox is
// given the state the user asks for; ticked_ itself stays as it is until the owner calls
// setTicked.
void TickOption::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  if (boxRect().adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
    if (onBox) onBox(!ticked_);
  } else if (onLabel) {
    onLabel();
  }
}

// Space stands for a press on the box and Enter for one on the label. The arrows follow the
// window's Tab order, so from the last option they leave the list.
void TickOption::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      if (onBox) onBox(!ticked_);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (onLabel) onLabel();
      return;
    case Qt::Key_Left:
    case Qt::Key_Up:
      focusPreviousChild();
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      focusNextChild();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

TickList::TickList(std::vector<ItemPtr> items, std::function<void(std::vector<ItemPtr>)> onChanged, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), onChanged_(std::move(onChanged)) {
  // options_[i] shows items_[i], and the index lambdas of both lists depend on that order. No item
  // may be null, since each is read here and in refresh.
  for (const auto& item : items_) options_.push_back(new TickOption(q(item->label), item->selected, this));
}

void TickList::refresh() {
  // Reads each item again rather than just the tapped one, because a single selection unticks
  // others too.
  for (size_t i = 0; i < items_.size(); ++i) options_[i]->setTicked(items_[i]->selected);
}

// Runs after a tick_lists function has changed the items. The ticks are redrawn first, so the
// callback finds the view and the items in step.
void TickList::changed(std::vector<ItemPtr> result) {
  refresh();
  if (onChanged_) onChanged_(std::move(result));
}

CheckboxMultiSelection::CheckboxMultiSelection(std::vector<ItemPtr> items,
                                               std::function<void(std::vector<ItemPtr>)> onChanged, QWidget* parent)
    : TickList(std::move(items), std::move(onChanged), parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  for (size_t i = 0; i < options_.size(); ++i) {
    // The box hands over the state it wants and the label merely flips the item; while the view
    // matches the items both give the same result.
    options_[i]->onBox = [this, i](bool nowTicked) { changed(tick_lists::multiSet(items_, i, nowTicked)); };
    options_[i]->onLabel = [this, i] { changed(tick_lists::multiToggle(items_, i)); };
    row->addWidget(options_[i]);
  }
  row->addStretch(1);
}

CheckboxSingleSelection::CheckboxSingleSelection(std::vector<ItemPtr> items,
                                                 std::function<void(std::vector<ItemPtr>)> onChanged, QWidget* parent)
    : TickList(std::move(items), std::move(onChanged), parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  for (size_t i = 0; i < options_.size(); ++i) {
    options_[i]->setFillRow(true);
    // The wanted state is ignored, so pressing the ticked box keeps it ticked: once something is
    // chosen, one item stays chosen.
    options_[i]->onBox = [this, i](bool) { changed(tick_lists::singleSelect(items_, i)); };
    options_[i]->onLabel = [this, i] { changed(tick_lists::singleSelect(items_, i)); };
    column->addWidget(options_[i]);
  }
}

YesNoSelectorRow::YesNoSelectorRow(std::optional<bool> value, std::function<void(std::optional<bool>)> onChanged,
                                   QWidget* parent)
    : QWidget(parent),
      value_(value),
      onChanged_(std::move(onChanged)),
      yes_(new TickOption(tr("Yes"), yes_no::ticked(value, true), this)),
      no_(new TickOption(tr("No"), yes_no::ticked(value, false), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kit::size::yesNoGap);
  row->addWidget(yes_);
  row->addWidget(no_);
  row->addStretch(1);
  for (auto [option, v] : {std::pair{yes_, true}, std::pair{no_, false}}) {
    // A plain copy, as not all compilers let a lambda capture a structured binding.
    const bool optionValue = v;
    // The row just reports the tap. Its ticks stay as they are until the caller passes the new
    // value to setValue.
    option->onLabel = [this, optionValue] {
      if (onChanged_) onChanged_(yes_no::labelTapped(optionValue));
    };
    option->onBox = [this, optionValue](bool nowTicked) {
      if (onChanged_) onChanged_(yes_no::boxChanged(optionValue, nowTicked));
    };
  }
}

// Updates both ticks without calling onChanged_, so it can be called from within that callback.
void YesNoSelectorRow::setValue(std::optional<bool> value) {
  value_ = value;
  yes_->setTicked(yes_no::ticked(value, true));
  no_->setTicked(yes_no::ticked(value, false));
}

// ---------------------------------------------------------------------------------------------
// Date picker

DatePickerDialog::DatePickerDialog(QWidget* parent, const DatePickerSetup& setup)
    : KitDialog(parent, true,
                KitDialog::Look{kit::colour::dialogCardPurple(), kit::colour::dialogBorder(), kit::size::dialogRadius,
                                kit::size::dialogWidth, false}),
      setup_(setup),
      calendar_(new QCalendarWidget(card())),
      typed_(new QLineEdit(card())),
      error_(new QLabel(card())),
      chosen_(setup.chosen) {
  // datePicker reads the chosen date once the dialog has finished, and deletes it then.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName("DatePickerDialog");
  setWindowTitle(tr("Select date"));
  setModal(true);
  // A setup whose message was emptied gets the default one back, so a refused date does not show a
  // blank error.
  if (setup_.invalidText.isEmpty()) setup_.invalidText = DatePickerSetup{}.invalidText;
  // The range goes in before the date so that the date is checked against the right limits.
  // selectionChanged is not connected yet, so opening at a day does not count as choosing it.
  calendar_->setDateRange(setup.first, setup.last);
  showCalendarDate(setup.initial);
  // Typed digits go to the field, in the app's own day-first order, never to the calendar's
  // month-first editor.
  calendar_->setDateEditEnabled(false);
  calendar_->setGridVisible(false);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar_->setFont(kit::font::text(14));
  setStyleSheet(QString("QCalendarWidget QWidget { alternate-background-color: %1; background: %1; color: %2; }"
                        "QCalendarWidget QToolButton { color: %2; background: transparent; border: none;"
                        " font-weight: 600; padding: 4px 8px; }"
                        // The month's own chevron sits beside its name (below), not under it.
                        "QCalendarWidget QToolButton::menu-indicator { image: none; width: 0px; }"
                        "QCalendarWidget QAbstractItemView:enabled { selection-background-color: %3;"
                        " selection-color: %2; }"
                        "QCalendarWidget QAbstractItemView:disabled { color: %4; }"
                        "QCalendarWidget QSpinBox { background: %5; color: %2; }"
                        "QCalendarWidget QMenu { background: %5; color: %2; }")
                    .arg(css(kit::colour::dialogCardPurple()), css(kit::colour::white()), css(kit::colour::purple()),
                         css(kit::colour::grey()), css(kit::colour::fieldFill())));
  // The month arrows in the kit's own chevrons.
  for (auto [name, left] : {std::pair{"qt_calendar_prevmonth", true}, std::pair{"qt_calendar_nextmonth", false}}) {
    // These are the names QCalendarWidget gives its own buttons; where one is not found, the
    // button keeps its standard icon.
    if (auto* b = calendar_->findChild<QToolButton*>(name)) {
      QPixmap chevron(24, 24);
      chevron.fill(Qt::transparent);
      QPainter p(&chevron);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(kit::colour::white(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // For the left arrow the points are (15, 6), (9, 12), (15, 18), with the tip at the left; -3
      // mirrors them for the right one.
      const qreal dx = left ? 3 : -3;
      p.drawPolyline(QPolygonF({QPointF(12 + dx, 6), QPointF(12 - dx, 12), QPointF(12 + dx, 18)}));
      // Painting has to end before the pixmap is handed to the icon.
      p.end();
      b->setIcon(QIcon(chevron));
    }
  }
  if (auto* month = calendar_->findChild<QToolButton*>("qt_calendar_monthbutton")) {
    QPixmap chevron(16, 16);
    chevron.fill(Qt::transparent);
    QPainter p(&chevron);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kit::colour::white(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}));
    p.end();
    month->setIcon(QIcon(chevron));
    month->setIconSize(QSize(16, 16));
    month->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    month->setLayoutDirection(Qt::RightToLeft);  // the chevron after the name
  }
  QTextCharFormat weekend;
  weekend.setForeground(kit::colour::paleLilac());
  calendar_->setWeekdayTextFormat(Qt::Saturday, weekend);
  calendar_->setWeekdayTextFormat(Qt::Sunday, weekend);

  typed_->setObjectName("DateInput");
  typed_->setPlaceholderText(QStringLiteral("DD/MM/YYYY"));
  // Limits the characters and the length but lets half-typed text such as "12/" stand;
  // parseTypedDate decides whether it is a date.
  typed_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9/]{0,10}")), typed_));
  typed_->setFont(kit::font::text(16));
  typed_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
              " padding: 8px 12px; }")
          .arg(css(kit::colour::fieldFill()), css(kit::colour::white()), css(kit::colour::fieldBorder()))
          .arg(kit::size::fieldRadius));
  if (chosen_) typed_->setText(chosen_->toString(QStringLiteral("dd/MM/yyyy")));
  error_->setObjectName("DateError");
  error_->setFont(kit::font::text(13));
  error_->setStyleSheet(QString("color: %1;").arg(css(kit::colour::errorText())));
  error_->hide();
  // textEdited fires for typing but not for setText, so dates written by the calendar's handlers
  // do not come back here.
  connect(typed_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // What is typed is the answer: a date while it is a whole one, else nothing yet.
    error_->hide();
    // While "5/3/202" stands in the field nothing is chosen, even if a date was before; the last
    // digit makes it a date again.
    chosen_ = parseTypedDate(text, setup_);
    if (chosen_) showCalendarDate(*chosen_);
  });
  // An Enter on half-typed text arrives too, because the validator accepts it; tryAccept then
  // shows the error.
  connect(typed_, &QLineEdit::returnPressed, this, [this] { tryAccept(); });
  connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] {
    // Without this a typed "5/3/2020" would be rewritten as "05/03/2020" under the user's cursor.
    if (settingCalendar_) return;
    // A day picked with the mouse or the arrow keys.
    chosen_ = calendar_->selectedDate();
    typed_->setText(chosen_->toString(QStringLiteral("dd/MM/yyyy")));
    error_->hide();
  });
  // selectionChanged stays silent when the marked day is clicked. With nothing chosen the calendar
  // still marks a day, and a click on it has to count as the answer.
  connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate date) {
    chosen_ = date;  // also the day that was already selected
    typed_->setText(date.toString(QStringLiteral("dd/MM/yyyy")));
    error_->hide();
  });

  QVBoxLayout* column = content();
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  column->addWidget(typed_);
  column->addWidget(error_);
  column->addWidget(calendar_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* cancel =
      new CustomButton([this] { reject(); }, tr("Cancel"), kit::colour::white(),
                       ButtonDecoration::outlined(kit::colour::paleLilac(), kit::size::buttonRadius), card());
  cancel->setObjectName("cancel");
  auto* ok = new CustomButton([this] { tryAccept(); }, tr("OK"), {}, std::nullopt, card());
  ok->setObjectName("ok");
  row->addWidget(cancel);
  row->addWidget(ok);
  column->addLayout(row);
  // Enter (or a double click) in the calendar picks the day it marks.
  connect(calendar_, &QCalendarWidget::activated, this, [this](QDate date) {
    chosen_ = date;
    typed_->setText(date.toString(QStringLiteral("dd/MM/yyyy")));
    tryAccept();
  });
  typed_->setFocus();
}

// setSelectedDate sends selectionChanged before it returns, so the flag covers exactly this
// change.
void DatePickerDialog::showCalendarDate(QDate date) {
  settingCalendar_ = true;
  calendar_->setSelectedDate(date);
  settingCalendar_ = false;
}

// isHidden tells whether the label itself was hidden; isVisible would also be false while the
// dialog is not on screen.
QString DatePickerDialog::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

// An invalid date stands for nothing chosen; datePicker tests for it.
QDate DatePickerDialog::selectedDate() const { return chosen_.value_or(QDate()); }

// Text in the field decides over an earlier choice. Emptying the field by typing has already
// cleared chosen_, so OK on an empty field is refused too. After a refusal the dialog stays open
// with the text selected, ready to be overtyped.
void DatePickerDialog::tryAccept() {
  const QString text = typed_->text().trimmed();
  if (!text.isEmpty()) chosen_ = parseTypedDate(text, setup_);
  if (!chosen_) {
    error_->setText(setup_.invalidText);
    error_->show();
    typed_->setFocus();
    typed_->selectAll();
    return;
  }
  accept();
}

// The parameters are taken by value because the coroutine outlives the caller's statement while
// the dialog is open. context is used just before the wait, so it may disappear during it.
QCoro::Task<> datePicker(QWidget* context, std::optional<QDate> current, std::function<void(QDate)> onPicked,
                         QString invalidText) {
  DatePickerSetup setup = datePickerSetup(current, QDate::currentDate());
  if (!invalidText.isEmpty()) setup.invalidText = invalidText;
  QPointer<DatePickerDialog> dialog = new DatePickerDialog(context ? context->window() : nullptr, setup);
  dialog->present();
  dialog->dateInput()->setFocus();
  // The dialog is deleted here rather than on close: the awaited signal must still reach us.
  const int result = co_await qCoro(dialog.data(), &QDialog::finished);
  // The dialog may have been deleted during the wait, for example along with its parent window;
  // there is then nothing to read.
  if (!dialog) co_return;
  const QDate picked = dialog->selectedDate();
  // Deferred, since this code may be running inside the dialog's own finished signal. The date was
  // copied out first.
  dialog->deleteLater();
  // Cancelling or closing the dialog leaves the caller's date alone, as the callback does not run.
  if (result == QDialog::Accepted && picked.isValid() && onPicked) onPicked(picked);
}

namespace {

// Opens the picker for a date field on a left click and on Space (the line edit is read-only,
// so a click would otherwise only place the caret and Space would do nothing); Enter opens it
// through the field's own returnPressed.
class DateFieldOpener : public QObject {
 public:
  // The line edit owns this object as its child, so the filter goes away with it.
  DateFieldOpener(QLineEdit* edit, std::function<void()> open) : QObject(edit), open_(std::move(open)) {
    edit->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The release is swallowed after opening, so the line edit does not act on it as well.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      open_();
      return true;
    }
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Space with Ctrl, Alt or Shift is passed on; the keypad flag is ignored.
      if (key->key() == Qt::Key_Space && !(key->modifiers() & ~Qt::KeypadModifier)) {
        // A held key repeats: the repeats are swallowed without opening another dialog.
        if (!key->isAutoRepeat()) open_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> open_;
};

}  // namespace

void attachDatePicker(CustomTextFieldWidget* field, std::function<void(QDate)> onPicked, QString invalidText) {
  field->lineEdit()->setReadOnly(true);
  // The dialog does not block, so the field can be deleted while it is open; the pointer then
  // turns null, and each use tests it first.
  QPointer<CustomTextFieldWidget> guarded(field);
  auto open = [guarded, onPicked = std::move(onPicked), invalidText] {
    if (!guarded) return;
    const QDate current = QDate::fromString(guarded->text(), QStringLiteral("dd/MM/yyyy"));
    // Named first: g++ 12 mishandles a conditional's temporary inside the call.
    std::optional<QDate> start;
    // An empty or unreadable text leaves start unset, and the picker opens at today with nothing
    // chosen.
    if (current.isValid()) start = current;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without being held.
    datePicker(
        guarded, start,
        [guarded, onPicked](QDate picked) {
          if (!guarded) return;
          // Setting the text runs the field's own onChanged before onPicked is called.
          guarded->setText(picked.toString(QStringLiteral("dd/MM/yyyy")));
          if (onPicked) onPicked(picked);
        },
        invalidText);
  };
  // The field is the context object, so the connection ends when it is destroyed.
  QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, field, open);
  new DateFieldOpener(field->lineEdit(), open);
  // The calendar icon at the end of the field opens the picker too.
  QAction* calendar =
      field->lineEdit()->addAction(QIcon(kit::assetPath("assets/images/ic_calendar.svg")), QLineEdit::TrailingPosition);
  calendar->setObjectName("CalendarIcon");
  calendar->setText(QObject::tr("Choose a date"));
  QObject::connect(calendar, &QAction::triggered, field, open);
}
