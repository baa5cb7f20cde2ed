#pragma once

// Long lists from the service are built as they come into view: a slice at first, and the next
// one whenever the view is less than a screen above (or to the left of) the last row built. A
// list of thousands then costs what the tester scrolls through, never the whole of it in one
// turn of the event loop.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <vector>

class QBoxLayout;
class QScrollArea;
class QWidget;

class RowsInView : public QObject {
  Q_OBJECT
 public:
  // At most how many rows of a long list are built at a time.
  static constexpr size_t kRowSlice = 16;
  using Build = std::function<void(QBoxLayout* list, size_t i)>;

  // `page` sizes the slices by its screen; the lists it holds go with it.
  explicit RowsInView(QWidget* page);

  // The `count` rows of `list`, which lies inside `view`'s content, built as they come into
  // view: a slice now, the next one whenever the view nears the end of the rows built. A slice
  // ends once it spans the screen, so rows of any size cost what the view needs. A list going
  // left to right grows as `view` is scrolled sideways. Several lists may share a view (one per
  // tab of a tab screen): each grows as the view nears its own end, and a list whose holder is
  // hidden grows once it is shown. `build(slice, i)` adds row i to `slice`.
  void add(QBoxLayout* list, QScrollArea* view, size_t count, Build build);
  // Forgets every list (their widgets are about to go).
  void clear();
  // Builds the next slice of each list in sight whose end nears its view, and looks again a
  // turn later, once the new rows are laid out.
  void buildInView();
  // How many rows of the lists added so far are built.
  size_t built() const;

  // Whether the end of `placed` (in `holder`'s coordinates) lies less than a view's length past
  // the end of what `view` shows, down the view or, `across`, to its right.
  static bool endNearsView(const QWidget* holder, const QRect& placed, const QScrollArea* view, bool across);

 private:
  struct Rows {
    QBoxLayout* list = nullptr;
    QPointer<QScrollArea> view;
    size_t count = 0;
    size_t built = 0;
    Build build;
    // The last widget of the list that Tab stops at: where the next slice's joins the chain.
    QPointer<QWidget> lastTabStop;
  };
  void buildSlice(Rows& rows);
  void recheckLater();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QWidget* page_;
  std::vector<Rows> rows_;
  bool recheckPending_ = false;
};
