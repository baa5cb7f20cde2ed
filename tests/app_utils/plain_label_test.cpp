#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>
#include <memory>

#include "app/utils/plain_label.h"
#include "app/utils/toast_overlay.h"

// A word-wrapped label laid out centred at a capped width, as the intro and the toasts lay
// theirs out, is as high as its lines are at the width it is given.
TEST(PlainLabel, ACentredWrappedLabelGetsTheHeightOfItsLines) {
  const QString text =
      "Discover new games from studios around the world, give them your feedback and play them before they are "
      "released!";
  struct Case {
    const char* name;
    int maxWidth;
    int pageWidth;
  };
  for (const Case& c : {Case{"capped below the page", 520, 720}, Case{"page narrower than the cap", 520, 300},
                        Case{"no cap", QWIDGETSIZE_MAX, 400}}) {
    SCOPED_TRACE(c.name);
    QWidget page;
    page.resize(c.pageWidth, 600);
    auto* column = new QVBoxLayout(&page);
    column->addStretch(1);
    auto* label = plainLabel(text, &page);
    label->setFont(QFont(label->font().family(), 18));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(c.maxWidth);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    page.show();
    QApplication::processEvents();
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Its width is the room it has, up to the cap: no narrower guess of its own.
    EXPECT_EQ(label->width(), std::min(c.maxWidth, c.pageWidth - 2 * column->contentsMargins().left()));
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
  }
}

// A toast that needs two lines is shown with both whole.
TEST(PlainLabel, AToastShowsEveryLineWhole) {
  QWidget window;
  window.resize(240, 400);
  window.show();
  ToastOverlay::of(&window)->showToast(ToastKind::error, "Please select at least one genre.");
  QApplication::processEvents();
  auto labels = ToastOverlay::of(&window)->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  QLabel* toast = labels.front();
  EXPECT_GE(toast->height(), toast->heightForWidth(toast->width()));
  EXPECT_GT(toast->heightForWidth(toast->width()), toast->heightForWidth(QWIDGETSIZE_MAX));  // it wraps here
}

// The heights a label keeps are its text's: a new text, font or margin is measured anew.
TEST(PlainLabel, AChangedTextFontOrMarginGetsItsOwnHeight) {
  auto label = std::unique_ptr<QLabel>(plainLabel("short", nullptr));
  label->setWordWrap(true);
  const int oneLine = label->heightForWidth(200);
  EXPECT_EQ(label->heightForWidth(200), oneLine);
  label->setText(QString("many words in a row ").repeated(20));
  const int wrapped = label->heightForWidth(200);
  EXPECT_GT(wrapped, 3 * oneLine);
  EXPECT_GT(label->sizeHint().width(), 200);
  label->setFont(QFont(label->font().family(), 2 * label->font().pointSize()));
  EXPECT_GT(label->heightForWidth(200), wrapped);
  const int bigger = label->heightForWidth(200);
  label->setContentsMargins(0, 30, 0, 30);
  EXPECT_GE(label->heightForWidth(200), bigger + 60);
  label->setText("short");
  EXPECT_LT(label->heightForWidth(200), bigger);
}
