#include <QVBoxLayout>

#include "app/main/screen_frame.h"
#include "gallery/gallery.h"

namespace gallery {

QWidget* fill(QWidget* page, QWidget* content) {
  // In the application's own frame: the screen capped in width and centred, dark beside it.
  auto* frame = new main::ScreenFrame(page);
  auto* l = new QVBoxLayout(page);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(frame);
  // The control the screen chose for the keyboard, as the navigator gives it the focus when it
  // shows the screen (moving the screen into the frame forgets it).
  QWidget* chosen = content->focusWidget();
  auto* screen = new QVBoxLayout(frame->screenHost());
  screen->setContentsMargins(0, 0, 0, 0);
  screen->addWidget(content);
  if (chosen) chosen->setFocus(Qt::OtherFocusReason);
  return nullptr;
}

}  // namespace gallery
