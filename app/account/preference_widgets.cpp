/*
 * Provides the painted buttons, chips, page fragments and wrapping container that preference pages
 * are assembled from, and shows the dialog that confirms a save. The painted buttons keep just the
 * mark or flag last given to them: a click goes out through QAbstractButton's signal, and the
 * owner answers with setMark() or setSelected(). The free functions build ordinary widgets under
 * the parent passed in, and the callbacks they use are moved into those widgets. FlowWidget
 * measures and places through one routine, so the height it reports to a layout matches the
 * geometry it applies.
 */
#include "app/account/preference_widgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/common/svg_icon_button.h"
#include "app/theme/kit_theme.h"
#include "app/utils/plain_label.h"

namespace account {

namespace {

// The main Enter key arrives as Key_Return and the keypad's as Key_Enter, so both are tested.
// Testing Space here makes the buttons click on the press, where QAbstractButton alone would wait
// for the release.
bool isActivationKey(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

// The kit's cancel picture on a transparent focusable button: the header's close icon and the
// chips' remove icon.
SvgIconButton* closeIcon(QSize box, QSize icon, QWidget* parent) {
  auto* close = new SvgIconButton("assets/images/cancel.svg", {box, icon, 8}, parent);
  close->setObjectName("CloseButton");
  // A default for assistive technology; RemovableChip replaces it with a name that tells its
  // button from its neighbours'.
  close->setAccessibleName(QObject::tr("Close"));
  return close;
}

}  // namespace

// ---- TickRow ----

TickRow::TickRow(const QString& label, Mark mark, QFont font, QWidget* parent) : QAbstractButton(parent), mark_(mark) {
  setText(label);
  setFont(font);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // The row stretches so that its whole line can be clicked, while its height stays at sizeHint().
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The size hint does not depend on the mark, so a repaint is enough and no layout pass is asked
// for.
void TickRow::setMark(Mark mark) {
  mark_ = mark;
  update();
}

// Must agree with paintEvent(): the box starts at x 4, the text 12 after it, and 4 stay free at
// the right. For a box of width b and a text of width t this hint gives b + 20 + t, of which
// paintEvent() leaves exactly t for the text, so nothing is cut at the hinted width.
QSize TickRow::sizeHint() const {
  const QFontMetrics fm(font());
  return {kit::size::tickBox + 12 + fm.horizontalAdvance(text()) + 8, std::max(kit::size::tickBox, fm.height()) + 8};
}

void TickRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(4, (height() - kit::size::tickBox) / 2.0, kit::size::tickBox, kit::size::tickBox);
  if (mark_ == Mark::partial) {
    const QRectF inner = box.adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::tickFill());
    p.drawRoundedRect(inner, kit::size::tickRadius, kit::size::tickRadius);
    p.setPen(QPen(kit::colour::white(), 2.6, Qt::SolidLine, Qt::RoundCap));
    // The dash covers the middle half of the inner square: with an inner width of 16 it runs from
    // 4 to 12, and the round caps add 1.3 at each end.
    p.drawLine(QPointF(inner.left() + inner.width() * 0.25, inner.center().y()),
               QPointF(inner.right() - inner.width() * 0.25, inner.center().y()));
  } else {
    paintTickBox(p, box, mark_ == Mark::ticked);
  }
  p.setPen(kit::colour::white());
  p.setFont(font());
  const QRect textRect(static_cast<int>(box.right()) + 12, 0, width() - static_cast<int>(box.right()) - 16, height());
  // In a row narrower than its hint the label ends in an ellipsis instead of running past the
  // edge.
  p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width()));
  if (hasFocus()) paintFocusRing(p, rect(), 6);
}

// Going through click() gives the keyboard the same clicked signal as the mouse. Other keys keep
// the base class's handling.
void TickRow::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event))
    click();
  else
    QAbstractButton::keyPressEvent(event);
}

// ---- OptionChip ----

OptionChip::OptionChip(const QString& label, bool selected, QWidget* parent)
    : QAbstractButton(parent), selected_(selected) {
  setText(label);
  setFont(kit::font::text(14, selected ? 700 : 400));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label);
}

// A selected label is bold and so usually wider, which changes sizeHint(). updateGeometry() tells
// a parent layout about it, but FlowWidget places its children by hand, so a chip inside one also
// needs FlowWidget::relayout().
void OptionChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setFont(kit::font::text(14, selected ? 700 : 400));
  updateGeometry();
  update();
}

// Leaves 16 at each side of the text and 8 above and below it. A font height of 17 gives a chip 33
// high, which paintEvent() insets to 31 and rounds with a radius of 15.5.
QSize OptionChip::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(text()) + 32, fm.height() + 16};
}

void OptionChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset keeps the outline inside the widget: a 1.5 pen reaches 0.75 to either side of its
  // path and would otherwise be clipped at the edge.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = r.height() / 2;
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::deepPurple());
  } else {
    p.setPen(QPen(kit::colour::fieldBorder(), 1.5));
    p.setBrush(Qt::NoBrush);
  }
  p.drawRoundedRect(r, radius, radius);
  p.setPen(selected_ ? kit::colour::white() : kit::colour::mutedText());
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) paintFocusRing(p, rect(), radius);
}

void OptionChip::keyPressEvent(QKeyEvent* event) {
  if (isActivationKey(event))
    click();
  else
    QAbstractButton::keyPressEvent(event);
}

// ---- RemovableChip ----

RemovableChip::RemovableChip(const QString& label, int maxTextWidth, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent) {
  setObjectName("SelectedGameChip");
  // A plain QWidget subclass does not paint a style sheet background unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground, true);
  // Qt style sheets write the "::" of a namespaced class as "--", so the selector has to change if
  // the class is renamed or moved.
  setStyleSheet("account--RemovableChip { background: #4E1CA1; border-radius: 16px; }");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 4, 6, 4);
  row->setSpacing(4);
  auto* name = plainLabel(QString(), this);
  name->setFont(kit::font::text(14, 600));
  name->setStyleSheet("color: #FFFFFF; background: transparent;");
  // The text is cut once, here, and measured with the label's font, so the font must be set first.
  // The tooltip keeps the full name.
  name->setText(QFontMetrics(name->font()).elidedText(label, Qt::ElideRight, maxTextWidth));
  name->setToolTip(plainToolTip(label));
  row->addWidget(name);
  auto* close = closeIcon(QSize(28, 28), QSize(20, 20), this);
  close->setAccessibleName(tr("Remove %1").arg(label));
  // onRemove is called without a test for empty, so it has to be callable.
  connect(close, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
  row->addWidget(close);
  close_ = close;
}

// ---- header, search, retry ----

QWidget* preferencePageHeader(const QString& title, const QString& subtitle, bool withCloseIcon,
                              std::function<void()> onBack, std::function<void()> onClose, QWidget* parent) {
  auto* header = new QWidget(parent);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  // Just one of the two icons is built, so the callback for the other is never used and may be
  // empty.
  if (!withCloseIcon) {
    auto* back = new CustomBackButton(std::move(onBack), header);
    back->setObjectName("BackButton");
    row->addWidget(back);
  }
  auto* heading = plainLabel(title, header);
  heading->setObjectName("PageTitle");
  heading->setFont(kit::font::display(34));
  heading->setStyleSheet("color: #FFFFFF;");
  // The stretch gives the title all spare width, which pushes a close icon to the right edge.
  row->addWidget(heading, 1);
  if (withCloseIcon) {
    auto* close = closeIcon(QSize(36, 36), QSize(24, 24), header);
    QObject::connect(close, &QAbstractButton::clicked, header, [onClose = std::move(onClose)] { onClose(); });
    row->addWidget(close, 0, Qt::AlignTop);
  }
  column->addLayout(row);
  auto* line = plainLabel(subtitle, header);
  line->setFont(kit::font::text(15));
  line->setStyleSheet("color: #B4ACB6;");
  line->setWordWrap(true);
  column->addWidget(line);
  return header;
}

void usePageBackground(QWidget* page) {
  // Qt fills the widget from the palette's Window role. Children inherit the palette but paint no
  // background of their own unless they ask for it.
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, kit::colour::pageBackground());
  page->setPalette(pal);
}

QScrollArea* transparentScrollArea(QWidget* content, QWidget* parent) {
  auto* scroll = new ScrollPane(parent);
  // Lets the content follow the width of the viewport, so wrapped labels and flow rows break again
  // when the page is resized.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(kit::verticalScrollBarStyle());
  // QScrollArea switches on background filling for the widget it is given, so the second selector
  // (area, viewport, content) has to clear that one too.
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->setWidget(content);
  return scroll;
}

void tabInReadingOrder(QWidget* root) {
  // Children are kept in layout order, so the tree read depth first is the page read downwards.
  QWidget* previous = nullptr;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // TabFocus is one bit of the policy, so this accepts StrongFocus and WheelFocus and leaves out
    // widgets that take focus by click alone.
    if (!(w->focusPolicy() & Qt::TabFocus)) continue;
    // Links neighbours pair by pair: for controls A, B and C it sets A before B, then B before C.
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

QLineEdit* preferenceSearchBox(const QString& hint, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName("SearchBox");
  box->setPlaceholderText(hint);
  box->setClearButtonEnabled(true);
  box->setFont(kit::font::text(15));
  box->setMinimumHeight(kit::size::fieldHeight);
  box->setStyleSheet(
      "QLineEdit { background: #231E35; color: #F7EDFF; border: 1px solid #3A3350; border-radius: 4px; padding: 0 "
      "12px; }"
      "QLineEdit:focus { border: 2px solid #C6C0FF; }");
  return box;
}

// The view just reports the tap and does not hide itself, so whoever starts the new load has to
// take it away.
QWidget* retryView(const QString& message, std::function<void()> onRetry, QWidget* parent) {
  auto* view = new QWidget(parent);
  view->setObjectName("RetryView");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 24, 0, 24);
  column->setSpacing(16);
  auto* text = plainLabel(message, view);
  text->setObjectName("ErrorMessage");
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  text->setFont(kit::font::text(16));
  text->setStyleSheet("color: #FFFFFF;");
  column->addWidget(text);
  auto* retry = new CustomButton(std::move(onRetry), QObject::tr("Retry"), {},
                                 ButtonDecoration::gradient(kit::colour::deepPurple(), kit::colour::purple(), 8), view);
  retry->setObjectName("RetryButton");
  retry->setFixedWidth(200);
  column->addWidget(retry, 0, Qt::AlignHCenter);
  return view;
}

// ---- FlowWidget ----

FlowWidget::FlowWidget(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Takes ownership through the parent. show() is needed because a child added to a visible parent
// stays hidden otherwise. The item gets its geometry from the next resizeEvent() or relayout(),
// not here.
void FlowWidget::addItem(QWidget* child) {
  child->setParent(this);
  items_.append(child);
  child->show();
  updateGeometry();
}

// `index` must lie within the list. The child leaves the list and is hidden before relayout(), so
// the gap closes at once although the object lives a little longer.
void FlowWidget::removeItem(qsizetype index) {
  QWidget* child = items_.takeAt(index);
  child->hide();
  child->deleteLater();
  relayout();
}

// Walks the items once and returns the height they need, moving them only when `apply` is set.
// With spacing 8, width 200 and items 90, 90 and 60 wide, all 30 high, the first two start at 0
// and 98. The third would end at 256, so it wraps to y 38 and the result is 68.
int FlowWidget::place(int width, bool apply) const {
  int x = 0, y = 0, rowHeight = 0;
  for (QWidget* item : items_) {
    const QSize hint = item->sizeHint();
    // The test x > 0 stops an item wider than the whole row from leaving an empty row above it; it
    // gets a row of its own and is narrowed to `width` below.
    if (x > 0 && x + hint.width() > width) {
      x = 0;
      y += rowHeight + spacing_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(x, y, std::min(hint.width(), width), hint.height());
    x += hint.width() + spacing_;
    rowHeight = std::max(rowHeight, hint.height());
  }
  return items_.isEmpty() ? 0 : y + rowHeight;
}

void FlowWidget::relayout() {
  place(width(), true);
  updateGeometry();
}

int FlowWidget::heightForWidth(int width) const { return place(width, false); }

QSize FlowWidget::sizeHint() const {
  // Uses 600 as the width as long as the widget has none, so that the first hint already allows
  // for wrapping.
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

// A minimum width of 0 lets the parent shrink the flow freely, while the minimum height still
// covers the rows at the current width.
QSize FlowWidget::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : 600)}; }

void FlowWidget::resizeEvent(QResizeEvent*) {
  place(width(), true);
  // A new width can change the number of rows, so the parent has to ask for the height again. This
  // settles, because the same width gives the same height.
  updateGeometry();
}

}  // namespace account

#include <QPointer>

#include "app/common/dialog_helper.h"
#include "app/home/widgets/home_dialogs.h"
#include "app/routes/navigator.h"

namespace account {

void showPreferencesSaved(const AccountServices& services, QWidget* page, std::function<void()> afterClosed) {
  Navigator& nav = services.navigator;
  QWidget* context = nav.context() ? nav.context() : page->window();
  KitDialog* dialog = UpdateGenreRecentGamesDialog::show(context, {nav, services.prefs, services.analytics},
                                                         kPreferencesSavedMessage, "Profile Updated!", true);
  QPointer<QWidget> alive(page);
  if (!dialog) {
    // One is open already: nothing to wait for.
    if (alive && afterClosed) afterClosed();
    return;
  }
  // Waiting for the dialog's destruction covers each way of closing that deletes it. With `page`
  // as the context, the connection also ends when the page goes first.
  QObject::connect(dialog, &QObject::destroyed, page, [alive, afterClosed = std::move(afterClosed)] {
    if (alive && afterClosed) afterClosed();
  });
}

}  // namespace account
