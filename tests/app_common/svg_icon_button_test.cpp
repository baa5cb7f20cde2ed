#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "app/common/svg_icon_button.h"
#include "app/theme/kit_theme.h"
#include "pixels.h"

using namespace testing_support;

namespace {

struct Case {
  const char* name;
  const char* asset;
  SvgIconButton::Look look;
};

// A picture over the whole button (the logo) and one centred in a larger box (a close icon).
const Case kCases[] = {
    {"whole", "assets/images/ic_vorla.svg", {QSize(160, 50), {}, 6}},
    {"centred", "assets/images/cancel.svg", {QSize(36, 36), QSize(24, 24), 8}},
};

// The smallest rectangle holding every pixel that differs from `ground`.
QRect drawnArea(const QImage& image, QColor ground) {
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!nearColour(image.pixelColor(x, y), ground, 8)) area |= QRect(x, y, 1, 1);
  return area;
}

}  // namespace

// Space, Return and Enter press the button once each, as a click does; the focus ring shows in
// the kit's focus colour only while it has the focus, and the picture sits where its look says.
TEST(SvgIconButton, PressesFromTheKeyboardAndShowsTheRingOnlyWithTheFocus) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, Qt::black);
    window.setPalette(pal);
    window.resize(300, 120);
    auto* button = new SvgIconButton(c.asset, c.look, &window);
    button->move(20, 20);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(button->size(), c.look.size);

    QSignalSpy clicks(button, &QAbstractButton::clicked);
    button->setFocus(Qt::TabFocusReason);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(button, key);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 4);

    const QImage focused = button->grab().toImage();
    const QColor ring = kit::colour::focusRing();
    EXPECT_TRUE(nearColour(focused.pixelColor(button->width() / 2, 0), ring, 24));
    EXPECT_TRUE(nearColour(focused.pixelColor(0, button->height() / 2), ring, 24));
    // The ring follows the rounded corner: the very corner pixel stays unpainted.
    EXPECT_FALSE(nearColour(focused.pixelColor(0, 0), ring, 24));

    button->clearFocus();
    QCoreApplication::processEvents();
    const QImage plain = button->grab().toImage();
    EXPECT_FALSE(nearColour(plain.pixelColor(button->width() / 2, 0), ring, 24)) << "a ring without the focus";
    EXPECT_FALSE(nearColour(plain.pixelColor(0, button->height() / 2), ring, 24));
    if (!c.look.icon.isEmpty()) {
      // The picture is centred, at its own size.
      const QRect drawn = drawnArea(plain, Qt::black);
      ASSERT_TRUE(drawn.isValid());
      EXPECT_LE(drawn.width(), c.look.icon.width());
      EXPECT_LE(drawn.height(), c.look.icon.height());
      EXPECT_NEAR(drawn.center().x(), button->width() / 2, 2);
      EXPECT_NEAR(drawn.center().y(), button->height() / 2, 2);
    }
  }
}
