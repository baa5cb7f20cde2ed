#include "app/common/rows_in_view.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

namespace {

// The widgets of a layout item that Tab stops at, in their order on screen.
void collectTabStops(QLayoutItem* item, std::vector<QWidget*>& out) {
  if (QWidget* w = item->widget()) {
    if (w->focusPolicy() & Qt::TabFocus) out.push_back(w);
    for (QWidget* child : w->findChildren<QWidget*>())
      if (child->focusPolicy() & Qt::TabFocus) out.push_back(child);
  } else if (QLayout* l = item->layout()) {
    for (int i = 0; i < l->count(); ++i) collectTabStops(l->itemAt(i), out);
  }
}

bool across(const QBoxLayout* list) { return list->direction() == QBoxLayout::LeftToRight; }

}  // namespace

RowsInView::RowsInView(QWidget* page) : QObject(page), page_(page) {}

void RowsInView::add(QBoxLayout* list, QScrollArea* view, size_t count, Build build) {
  QScrollBar* bar = across(list) ? view->horizontalScrollBar() : view->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, &RowsInView::buildInView, Qt::UniqueConnection);
  connect(bar, &QScrollBar::rangeChanged, this, &RowsInView::buildInView, Qt::UniqueConnection);
  // A view made larger shows more of the list; a list on a tab that is not in front grows once
  // its tab comes to the front.
  view->viewport()->removeEventFilter(this);
  view->viewport()->installEventFilter(this);
  if (QWidget* holder = list->parentWidget(); holder && holder != view->widget()) {
    holder->removeEventFilter(this);
    holder->installEventFilter(this);
  }
  rows_.push_back({list, view, count, 0, std::move(build), nullptr});
  buildSlice(rows_.back());
  if (rows_.back().built < rows_.back().count) recheckLater();
}

void RowsInView::clear() { rows_.clear(); }

size_t RowsInView::built() const {
  size_t n = 0;
  for (const Rows& rows : rows_) n += rows.built;
  return n;
}

void RowsInView::buildSlice(Rows& rows) {
  // Each slice is a widget of its own. Laying a layout out again asks every item in it for its
  // size afresh, so a list of rows would cost more with each slice added; a list of slices asks
  // each slice, which keeps the sizes of its rows until they change.
  auto* slice = new QWidget;
  auto* sliceRows = new QBoxLayout(rows.list->direction(), slice);
  sliceRows->setContentsMargins(0, 0, 0, 0);
  sliceRows->setSpacing(rows.list->spacing());
  // Rows a screen long in all: the view never shows more than that at once, and tall rows (a
  // grid of big cards) would take several screens at a fixed count.
  const QSize screenSize = page_->screen() ? page_->screen()->geometry().size() : QSize(1920, 1080);
  const int enough = across(rows.list) ? screenSize.width() : screenSize.height();
  const size_t end = std::min(rows.count, rows.built + kRowSlice);
  while (rows.built < end) {
    rows.build(sliceRows, rows.built++);
    const QSize spans = sliceRows->sizeHint();
    if ((across(rows.list) ? spans.width() : spans.height()) >= enough) break;
  }
  rows.list->addWidget(slice);
  // Shown now rather than a turn later, as the layout would: a hidden slice counts for nothing
  // in the list's measure, and the next look would build yet another.
  slice->show();
  // A widget made later joins the window's focus chain at its end, behind everything else on
  // the window: Tab goes on from the last row built before to the new rows instead.
  std::vector<QWidget*> stops;
  for (int i = 0; i < sliceRows->count(); ++i) collectTabStops(sliceRows->itemAt(i), stops);
  for (QWidget* w : stops) {
    if (rows.lastTabStop) QWidget::setTabOrder(rows.lastTabStop, w);
    rows.lastTabStop = w;
  }
}

bool RowsInView::endNearsView(const QWidget* holder, const QRect& placed, const QScrollArea* view, bool across) {
  if (across) {
    const int length = view->viewport()->width();
    const int viewEnd = view->horizontalScrollBar()->value() + length;
    return holder->mapTo(view->widget(), placed.topRight()).x() - viewEnd <= length;
  }
  const int length = view->viewport()->height();
  const int viewEnd = view->verticalScrollBar()->value() + length;
  return holder->mapTo(view->widget(), placed.bottomLeft()).y() - viewEnd <= length;
}

void RowsInView::buildInView() {
  bool more = false;
  for (Rows& rows : rows_) {
    if (rows.built >= rows.count || !rows.view || !rows.list->parentWidget()->isVisible()) continue;
    // A list that has just grown has no place until it is laid out again: where it ends tells
    // nothing before then.
    if (!rows.list->geometry().isValid()) {
      more = true;
      continue;
    }
    // The list's place may still be the one it had before its last slice, squeezed into a
    // holder that has not grown yet: its own measure says where its rows end.
    QRect placed = rows.list->geometry();
    const QSize spans = rows.list->sizeHint();
    if (across(rows.list))
      placed.setWidth(std::max(placed.width(), spans.width()));
    else
      placed.setHeight(std::max(placed.height(), spans.height()));
    if (!endNearsView(rows.list->parentWidget(), placed, rows.view, across(rows.list))) continue;
    buildSlice(rows);
    more = more || rows.built < rows.count;
  }
  if (more) recheckLater();
}

void RowsInView::recheckLater() {
  // The scroll range follows when the new rows are laid out; a range that does not change (the
  // rows still end above the view's bottom) says nothing, so look again then.
  if (recheckPending_) return;
  recheckPending_ = true;
  QTimer::singleShot(0, this, [this] {
    recheckPending_ = false;
    buildInView();
  });
}

bool RowsInView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::Resize) recheckLater();
  return QObject::eventFilter(watched, event);
}
