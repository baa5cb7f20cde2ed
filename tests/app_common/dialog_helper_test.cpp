/*
 * Tests the app's dialogs in two groups. The first checks, by tables and without a window, the
 * plain functions that work out button colour, picture and texts from data. The second opens real
 * dialogs over a shown host window and drives them with clicks, keys and grabbed pixels. Dialogs
 * are children of that host and may be deleted while a test still refers to them, so many are held
 * in a QPointer. Closing may finish in the event loop, so events are processed before a future is
 * read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"

namespace {

// A window for the dialogs to open over.
class DialogHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves room around a dialog's card, so that the point (3, 3) used by clickOutside() lies off
    // the card.
    host.resize(800, 600);
    host.show();
  }
  void TearDown() override {
    // Deletes at once what a test left open, so nothing carries over to the next one. Direct
    // children only: a dialog nested in another would already be gone with its parent when the
    // loop reached it.
    for (auto* d : host.findChildren<KitDialog*>(Qt::FindDirectChildrenOnly)) delete d;
  }
  // The dialog also covers the area around its card, so a tap outside is a click on the dialog
  // itself near its top left corner.
  static void clickOutside(KitDialog* d) { QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(3, 3)); }
  // `name` is the label's object name and must exist in the dialog, since the result is used
  // unchecked.
  static QString label(KitDialog* d, const char* name) { return d->findChild<QLabel*>(name)->text(); }
  static CustomButton* button(KitDialog* d) { return d->findChild<CustomButton*>("button"); }
  QWidget host;
};

}  // namespace

// The button turns red when its whole text is "delete" in whatever case; "Delete account" merely
// contains the word and stays purple.
TEST(DialogModels, ButtonColourAndPictureRules) {
  EXPECT_EQ(dialogButtonGradient("Delete"), DialogButtonGradient::red);
  EXPECT_EQ(dialogButtonGradient("DELETE"), DialogButtonGradient::red);
  EXPECT_EQ(dialogButtonGradient("delete"), DialogButtonGradient::red);
  EXPECT_EQ(dialogButtonGradient("Delete account"), DialogButtonGradient::purple);
  EXPECT_EQ(dialogButtonGradient(""), DialogButtonGradient::purple);

  struct Case {
    std::string url;
    ImageSource::Kind kind;
    QString ref;
    // Side of the square picture: 120 for the logo and for web pictures, 220 for the other
    // built-in ones. A refused address falls back to the logo and so also gets 120.
    int size;
  };
  const Case cases[] = {
      {"", ImageSource::Kind::asset, kBrokenConsoleImage, 220},
      {kLogoWhiteImage, ImageSource::Kind::asset, kLogoWhiteImage, 120},
      {"https://cdn.test/game.png", ImageSource::Kind::network, "https://cdn.test/game.png", 120},
      // Plain http loads too, with the logo while it loads or when it fails.
      {"http://cdn.test/logo.png", ImageSource::Kind::network, "http://cdn.test/logo.png", 120},
      {"assets/images/loader.png", ImageSource::Kind::asset, "assets/images/loader.png", 220},
      // What is neither a web address nor one of our pictures is never read: the logo shows.
      {"file:///etc/passwd", ImageSource::Kind::asset, kLogoWhiteImage, 120},
      {"http://", ImageSource::Kind::asset, kLogoWhiteImage, 120},
      {"ftp://cdn.test/logo.png", ImageSource::Kind::asset, kLogoWhiteImage, 120},
      {"assets/images/no_such_picture.png", ImageSource::Kind::asset, kLogoWhiteImage, 120},
  };
  for (const auto& c : cases) {
    const DialogPicture p = dialogPicture(c.url);
    EXPECT_EQ(p.source.kind, c.kind) << c.url;
    EXPECT_EQ(p.source.ref, c.ref) << c.url;
    EXPECT_EQ(p.size, c.size) << c.url;
    // Every picture has something to show: its asset, or a fallback for a network one.
    if (p.source.kind == ImageSource::Kind::network) {
      EXPECT_EQ(p.fallback, kLogoWhiteImage) << c.url;
    }
  }
}

// Days left are numberOfDays minus runningSession, and a missing session counts as 1: 5 and 4 give
// 1, 5 and none give 4, 3 and 5 give -2. "days" is used above 1; 1, 0 and negative numbers take
// "day".
TEST(DialogModels, DaysRunningTexts) {
  // Arguments left out stay empty in the CustomData, which is how the rows reach the fallbacks.
  auto data = [](std::optional<int64_t> days, std::optional<int64_t> session, std::optional<std::string> type = {},
                 std::optional<std::string> remaining = {}) {
    CustomData d;
    d.numberOfDays = days;
    d.runningSession = session;
    d.sessionType = std::move(type);
    d.remainingTime = std::move(remaining);
    return d;
  };
  struct Case {
    CustomData data;
    std::string timeLeft;
    std::string warning;
  };
  // A multi-session playtest has no count of days, so its warning is this fixed sentence.
  const std::string multiWarning =
      "If you do not finish the tasks within the given time, you will be disqualified from the playtest.";
  // The type must match "MULTI_SESSION" exactly. Then remainingTime goes into the sentence as it
  // is, and a missing one leaves two blanks in a row. In lower case the type is ignored and the
  // days are counted: 5 - 1 = 4.
  const Case cases[] = {
      {data(5, 4), "You have 1 day left to complete your playtest.",
       "If you do not finish the tasks within the next 1 day, you will be disqualified from the playtest."},
      {data(5, std::nullopt), "You have 4 days left to complete your playtest.",
       "If you do not finish the tasks within the next 4 days, you will be disqualified from the playtest."},
      {data(5, 5), "You have 0 day left to complete your playtest.",
       "If you do not finish the tasks within the next 0 day, you will be disqualified from the playtest."},
      {data(3, 5), "You have -2 day left to complete your playtest.",
       "If you do not finish the tasks within the next -2 day, you will be disqualified from the playtest."},
      {data(std::nullopt, std::nullopt), "You have 0 day left to complete your playtest.",
       "If you do not finish the tasks within the next 0 day, you will be disqualified from the playtest."},
      {data(5, 1, "MULTI_SESSION", "2 hours"), "You have 2 hours left to complete your playtest.", multiWarning},
      {data(5, 1, "MULTI_SESSION"), "You have  left to complete your playtest.", multiWarning},
      {data(5, 1, "multi_session"), "You have 4 days left to complete your playtest.",
       "If you do not finish the tasks within the next 4 days, you will be disqualified from the playtest."},
  };
  for (const auto& c : cases) {
    const DaysRunningTexts t = daysRunningTexts(c.data);
    EXPECT_EQ(t.timeLeft, c.timeLeft);
    EXPECT_EQ(t.warning, c.warning);
  }
  // No name or icon was set, so the defaults appear.
  EXPECT_EQ(daysRunningTexts(data(1, 1)).gameName, "Game Name");
  EXPECT_EQ(daysRunningTexts(data(1, 1)).icon.ref, kDefaultGameImage);
}

TEST_F(DialogHelperTest, TapOutsideClosesOnlyDismissibleDialogsAndNeverCallsBack) {
  int calls = 0;
  // Shared by the dialogs that take a callback. No case presses a button, so the count must still
  // be 0 at the end.
  auto cb = [&] { ++calls; };
  NotificationData n;
  struct Case {
    const char* name;
    // A function and not a ready dialog, so that one dialog at a time is opened over the host.
    std::function<KitDialog*()> open;
    bool dismissible;
  };
  const Case cases[] = {
      {"rejected mock", [&] { return DialogHelper::showRejectedMockDialog(&host, cb, "Audio missing"); }, true},
      {"max retries", [&] { return DialogHelper::showMaxtRetriesMockDialog(&host, cb); }, true},
      {"playtest rejected", [&] { return DialogHelper::showPlaytestRejectedDialog(&host, cb, "Too short"); }, true},
      {"days running", [&] { return DialogHelper::showDaysAreRunningDialog(&host, n, cb); }, true},
      {"concept sheet", [&] { return DialogHelper::showConceptTestingBottomSheet(&host); }, true},
      {"screener", [&] { return DialogHelper::showScreenerSurveyDialog(&host, cb); }, false},
      {"with image", [&] { return DialogHelper::showDialogWithImage("Delete", &host, "Sure?", cb, "Delete"); }, false},
      {"without image", [&] { return DialogHelper::showDialogWithoutImage(&host, "Body", cb, "Title"); }, false},
      {"playtest warning", [&] { return PlaytestWarningDialog::show(&host); }, false},
  };
  for (const auto& c : cases) {
    // Closing may delete the dialog; the QPointer then turns null instead of dangling.
    QPointer<KitDialog> d = c.open();
    ASSERT_TRUE(d && d->isVisible()) << c.name;
    clickOutside(d);
    // Deleted and merely hidden both count as closed.
    EXPECT_EQ(!d || !d->isVisible(), c.dismissible) << c.name << " after a tap outside";
    // Dialogs that ignored the tap must ignore Escape too. They are then closed from code to clear
    // the host for the next case.
    if (d && d->isVisible()) {
      QTest::keyClick(d, Qt::Key_Escape);
      EXPECT_TRUE(d->isVisible()) << c.name << " closed by Escape";
      d->closeDialog();
    }
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(DialogHelperTest, ClosingButtonsCloseBeforeTheCallbackOthersLeaveItOpen) {
  // Declared before the dialog is made because the callback looks at it. The flag starts as true,
  // so a callback that never runs fails the test as well.
  QPointer<KitDialog> withImage;
  bool openDuringCallback = true;
  withImage = DialogHelper::showDialogWithImage(
      "Okay", &host, "Body", [&] { openDuringCallback = withImage && withImage->isVisible(); }, "Title", "");
  QTest::mouseClick(button(withImage), Qt::LeftButton);
  EXPECT_FALSE(openDuringCallback);

  int calls = 0;
  // The opposite rule: this button runs the callback and leaves the dialog open.
  QPointer<KitDialog> rejected = DialogHelper::showRejectedMockDialog(
      &host, [&] { ++calls; }, "Audio missing");
  EXPECT_EQ(label(rejected, "reason"), "Audio missing");
  QTest::keyClick(button(rejected), Qt::Key_Return);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(rejected->isVisible());  // the caller closes it

  QPointer<KitDialog> warning = PlaytestWarningDialog::show(&host);
  // show() returns the surrounding KitDialog; the warning with its button is a child inside it.
  QTest::mouseClick(warning->findChild<PlaytestWarningDialog*>()->gotIt(), Qt::LeftButton);
  EXPECT_FALSE(warning && warning->isVisible());
}

TEST_F(DialogHelperTest, DaysRunningShowsTheWorkedOutTexts) {
  NotificationData n;
  n.customData.gameName = "Star Miner";
  n.customData.numberOfDays = 7;
  // 7 - 2 = 5 days left, hence the plural in the text below.
  n.customData.runningSession = 2;
  KitDialog* d = DialogHelper::showDaysAreRunningDialog(&host, n, nullptr);
  EXPECT_EQ(label(d, "game"), "Star Miner");
  EXPECT_EQ(label(d, "timeLeft"), "You have 5 days left to complete your playtest.");
  // Made without a parent, so the test has to delete it. Number and text are separate labels, and
  // the number's label carries the dot and the blanks.
  QWidget* bullet = DialogHelper::bulletPoint(nullptr, 2, "Answer honestly.");
  EXPECT_EQ(bullet->findChild<QLabel*>("number")->text() + bullet->findChild<QLabel*>("text")->text(),
            "2 . Answer honestly.");
  delete bullet;
}

TEST_F(DialogHelperTest, FutureDialogsCompleteWhenClosed) {
  auto custom = showCustomDialog(&host);
  // showCustomDialog() returns a future and not the dialog, so the dialog is looked up under the
  // host.
  auto* d = host.findChild<KitDialog*>();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(custom.isReady());
  clickOutside(d);
  QCoreApplication::processEvents();
  EXPECT_TRUE(custom.isReady());
  // processEvents() does not carry out deleteLater() requests made at this loop level. Sending
  // them here removes the closed dialog; otherwise findChild() below could return it instead of
  // the new one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  int calls = 0;
  auto validation = showValidationDialog(&host, [&] { ++calls; });
  d = host.findChild<KitDialog*>();
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(button(d), Qt::LeftButton);
  EXPECT_EQ(calls, 1);
  // The button calls back but does not close, so the future stays open until Escape.
  EXPECT_FALSE(validation.isReady());
  QTest::keyClick(d, Qt::Key_Escape);  // dismissible
  QCoreApplication::processEvents();
  EXPECT_TRUE(validation.isReady());
}

// The picture of a dialog with a picture sits on the card's top edge, half above it, centred;
// the title starts under it, and the picture is drawn over the card, not under it.
TEST_F(DialogHelperTest, PictureOverlapsTheTopEdgeOfItsCard) {
  struct Case {
    std::string imageUrl;
    int size;
  };
  const Case cases[] = {{"", 220}, {kLogoWhiteImage, 120}, {"assets/images/app_icon.png", 220}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imageUrl);
    QPointer<KitDialog> d = DialogHelper::showDialogWithImage("OK", &host, "Body", nullptr, "Title", c.imageUrl);
    // Lets the layout settle before positions are read.
    QCoreApplication::processEvents();
    QWidget* picture = d->findChild<QWidget*>("picture");
    ASSERT_NE(picture, nullptr);
    const QRect card = d->card()->geometry();
    // Mapped into the dialog's coordinates, the ones the card's geometry uses, whatever the
    // picture's direct parent is.
    const QRect pic(picture->mapTo(d, QPoint()), picture->size());
    EXPECT_EQ(pic.size(), QSize(c.size, c.size));
    // A picture of 220 starts 110 rows above the card, one of 120 starts 60 above.
    EXPECT_EQ(pic.top() + c.size / 2, card.top());
    // One pixel of play, because QRect::center() rounds to whole pixels.
    EXPECT_NEAR(pic.center().x(), card.center().x(), 1);
    const QRect title(d->findChild<QLabel*>("title")->mapTo(d, QPoint()), d->findChild<QLabel*>("title")->size());
    EXPECT_GE(title.top(), pic.bottom());
    if (c.imageUrl == "assets/images/app_icon.png") {
      const QImage shot = d->grab().toImage();
      // Four rows below the card's top edge the picture must hide the card: red and blue together
      // differ from the card's purple by more than 60. Four rows above the edge, strong blue shows
      // that the picture is drawn there too.
      const QColor onCard = shot.pixelColor(pic.center().x(), card.top() + 4);
      const QColor cardColour = kit::colour::dialogCardPurple();
      EXPECT_GT(std::abs(onCard.red() - cardColour.red()) + std::abs(onCard.blue() - cardColour.blue()), 60)
          << "the card is drawn over the picture";
      EXPECT_GT(shot.pixelColor(pic.center().x(), card.top() - 4).blue(), 80) << "nothing drawn above the card";
    }
    d->closeDialog();
  }
}

// Around its card a dialog shows the window under it, dimmed, and draws that itself: on an X
// server without a compositor a see-through window is solid black. The picture follows what
// the window shows while the dialog is up.
TEST_F(DialogHelperTest, BackdropDimsTheWindowUnderItWithoutSeeingThrough) {
  auto* fill = new QWidget(&host);
  fill->setAutoFillBackground(true);
  const auto paint = [&](QColor c) {
    QPalette p = fill->palette();
    p.setColor(QPalette::Window, c);
    fill->setPalette(p);
  };
  paint(Qt::red);
  fill->setGeometry(host.rect());
  // A child added to a window that is already shown stays hidden until show() is called on it.
  fill->show();
  QPointer<KitDialog> d = DialogHelper::showRejectedMockDialog(&host, nullptr, "Audio missing");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  EXPECT_FALSE(d->testAttribute(Qt::WA_TranslucentBackground));
  // What a server without a compositor puts under a window: nothing, black.
  const auto outside = [&] {
    QImage shot(d->size(), QImage::Format_ARGB32);
    shot.fill(Qt::black);
    // Drawn onto black with DrawChildren alone, which leaves out the window background. A backdrop
    // that relied on transparency would stay black at (3, 3).
    d->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    return shot.pixelColor(3, 3);
  };
  QColor seen = outside();
  EXPECT_GT(seen.red(), 60) << seen.name().toStdString();  // the red window, dimmed
  // Pure red is 255: above 60 the window was really drawn, below 160 it was dimmed.
  EXPECT_LT(seen.red(), 160) << seen.name().toStdString();
  EXPECT_LT(seen.green() + seen.blue(), 20) << seen.name().toStdString();

  paint(Qt::blue);
  // The dialog follows the repainted window through the event loop, so the pixel is polled for up
  // to 3 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return outside().blue() > 60; }, 3000)) << outside().name().toStdString();
  EXPECT_LT(outside().red(), 20);
  d->closeDialog();
}

// A picture that is refused (a file, another scheme) or fails to load shows the logo in its place,
// never an empty frame.
TEST_F(DialogHelperTest, ARefusedOrFailedPictureShowsTheLogo) {
  // Passed to the dialogs so that the test can ask it when a download has failed.
  NetworkImageCache images;
  // Opens a dialog with the given picture and returns what its picture widget draws, a null image
  // if there is none.
  auto pictureOf = [&](const std::string& imageUrl) {
    QPointer<KitDialog> d = DialogHelper::showDialogWithImage("OK", &host, "Body", nullptr, "Title", imageUrl, &images);
    QCoreApplication::processEvents();
    const QUrl url(QString::fromStdString(imageUrl));
    // Just the http address is really requested. The file and ftp ones are refused beforehand, so
    // there is no failed download to wait for.
    if (url.scheme() == "http") {
      EXPECT_TRUE(QTest::qWaitFor([&] { return images.hasFailed(url); }, 10000)) << imageUrl;
    }
    QWidget* picture = d->findChild<QWidget*>("picture");
    const QImage shot = picture ? picture->grab().toImage() : QImage();
    d->closeDialog();
    return shot;
  };
  // The reference goes through the same dialog at the same size, so the images can be compared
  // pixel for pixel.
  const QImage logo = pictureOf(kLogoWhiteImage);
  // Without this check, two missing pictures would compare as equal.
  ASSERT_FALSE(logo.isNull());
  for (const std::string url : {"file:///etc/passwd", "ftp://cdn.test/logo.png", "http://127.0.0.1:1/logo.png"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(pictureOf(url), logo);
  }
}
