#pragma once

// Rounded dialog cards on the screen of an X server without a compositor (the test bed's): a
// see-through corner shows black there, so the corners must show the window under the dialog.

#include <gtest/gtest.h>

#include <QColor>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "pixels.h"

namespace testing_support {

// Makes `window` a plain window in `colour` at `geometry`, shown and exposed on the screen.
inline void showPlainWindow(QWidget& window, QColor colour, QRect geometry) {
  window.setAutoFillBackground(true);
  QPalette p = window.palette();
  p.setColor(QPalette::Window, colour);
  window.setPalette(p);
  window.setGeometry(geometry);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The outermost pixel of each corner of `dialog` lies outside its rounded card and shows
// `under` on the screen; the middle of the card's top edge does not.
inline void expectCornersShow(QWidget* dialog, QColor under) {
  const QRect card(dialog->mapToGlobal(QPoint()), dialog->size());
  QScreen* screen = dialog->screen();
  const auto onScreen = [&](QPoint at) {
    return screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
  };
  for (const QPoint corner : {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()}) {
    SCOPED_TRACE(testing::Message() << corner.x() << "," << corner.y());
    EXPECT_TRUE(QTest::qWaitFor([&] { return nearColour(onScreen(corner), under, 12); }, 2000))
        << onScreen(corner).name().toStdString();
  }
  const QColor edge = onScreen(QPoint(card.center().x(), card.top() + 6));
  EXPECT_FALSE(nearColour(edge, under, 40)) << "the card is not on the screen: " << edge.name().toStdString();
}

}  // namespace testing_support
