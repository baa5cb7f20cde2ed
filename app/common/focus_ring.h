#pragma once

#include <QScrollArea>

// Draws the kit's focus ring over `target` while it has the keyboard focus, for widgets that
// paint no focus of their own (scroll areas, document views). The ring is a child of `target`
// above its contents that takes no input.
void showFocusRing(QWidget* target, qreal radius = 8);

// A scroll area that is a keyboard stop only while it has something to scroll (then the arrow
// and page keys scroll it, and it shows the focus ring); with nothing to scroll Tab passes it by.
class ScrollPane : public QScrollArea {
  Q_OBJECT
 public:
  explicit ScrollPane(QWidget* parent = nullptr);

 private:
  void updateFocusPolicy();
};
