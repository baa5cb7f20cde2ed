#pragma once

#include <QScrollArea>
#include <optional>

// Draws the kit's focus ring over `target` while it has the keyboard focus, for widgets that
// paint no focus of their own (scroll areas, document views). The ring is a child of `target`
// above its contents that takes no input.
void showFocusRing(QWidget* target, qreal radius = 8);

// A scroll area that is a keyboard stop only while it has something to scroll (then the arrow
// and page keys scroll it, and it shows the focus ring); with nothing to scroll Tab passes it by.
// The wheel over a closed drop-down, spin box or slider inside it scrolls the pane instead of
// changing the control.
class ScrollPane : public QScrollArea {
  Q_OBJECT
 public:
  explicit ScrollPane(QWidget* parent = nullptr);

  // Keeps the vertical scroll bar's room at the right at all times, with the kit's bar in
  // `handle` drawn only while there is something to scroll: content centred in the pane then
  // stays where it is when the page grows long enough to scroll.
  void keepScrollBarRoom(const QColor& handle);

 private:
  void updateFocusPolicy();
  void updateScrollBarLook();
  QColor handle_;
  std::optional<bool> barShown_;
};
