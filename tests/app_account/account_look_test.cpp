#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/signup_page.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/page_view.h"
#include "app/theme/kit_theme.h"
#include "app_account/support/account_fixture.h"
#include "pixels.h"

// The sign-in, intro and profile screens as a tester sees them in the application's 720-pixel
// column: where each piece sits, its type and the colours it is drawn in.

using namespace account;
using namespace testing_support;

namespace {

constexpr QSize kScreen(720, 800);

QRect placed(QWidget* w, QWidget* root) { return QRect(w->mapTo(root, QPoint()), w->size()); }

QLabel* labelWithText(QWidget* root, const QString& text) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->text() == text) return l;
  return nullptr;
}

void showAt(QWidget& page, QSize size = kScreen) {
  page.resize(size);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QCoreApplication::processEvents();
}

QColor grey() { return kit::colour::mutedText(); }

LoginPage::Options quietLogin(std::shared_ptr<ScriptedAuthRepository> repo) {
  LoginPage::Options o;
  o.deps.repository = std::move(repo);
  o.deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
  o.deps.connectSocket = []() -> QCoro::Task<> { co_return; };
  o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
  o.signIn = []() -> QCoro::Task<WindowsGoogleSignInResult> { co_return WindowsGoogleSignInResult::cancelled(); };
  return o;
}

class AccountLook : public StoreTest {
 protected:
  std::shared_ptr<ScriptedAuthRepository> repo = std::make_shared<ScriptedAuthRepository>();
};

}  // namespace

// The welcome column from 140 pixels down and 16 in, the headline in 45-pixel italics, and the
// sign-in block 24 in from the sides and 60 above the bottom, under the background picture
// that leaves the bottom 50 pixels black.
TEST_F(AccountLook, LoginScreenPlacesAndColoursItsTexts) {
  LoginPage page(accountServices(), quietLogin(repo));
  showAt(page);
  const QImage shot = page.grab().toImage();

  EXPECT_EQ(placed(page.logo(), &page), QRect(16, 140, 160, 50));
  struct Line {
    const char* text;
    int px;
    bool italic;
    QColor colour;
    QColor never;  // a colour the line must not be drawn in
  };
  const Line lines[] = {
      {"Welcome to your", 45, true, kit::colour::white(), kit::colour::pink()},
      {"Playtesting", 45, true, kit::colour::pink(), kit::colour::white()},
      {"Journey!", 45, true, kit::colour::white(), kit::colour::pink()},
      {"THERE'S MORE IN VORLA", 18, false, grey(), kit::colour::paleLilac()},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    QLabel* l = labelWithText(&page, line.text);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->font().pixelSize(), line.px);
    EXPECT_EQ(l->font().italic(), line.italic);
    EXPECT_EQ(placed(l, &page).left(), 16);
    EXPECT_GT(pixelsOf(shot, placed(l, &page), line.colour), 20);
    EXPECT_EQ(pixelsOf(shot, placed(l, &page), line.never, 6), 0);
  }
  EXPECT_EQ(placed(labelWithText(&page, "Welcome to your"), &page).top(), 140 + 50 + 20);

  // "GAMES READY" in pink, the rest of its line in grey.
  auto* ready = page.findChild<QLabel*>("GamesReadyLine");
  ASSERT_NE(ready, nullptr);
  const QRect line = placed(ready, &page);
  const int split = QFontMetrics(ready->font()).horizontalAdvance("GAMES READY");
  const QRect left(line.left(), line.top(), split, line.height());
  const QRect right(line.left() + split + 4, line.top(), line.width() - split - 4, line.height());
  EXPECT_GT(pixelsOf(shot, left, kit::colour::pink()), 20);
  EXPECT_EQ(pixelsOf(shot, left, grey(), 6), 0);
  EXPECT_GT(pixelsOf(shot, right, grey()), 20);
  EXPECT_EQ(pixelsOf(shot, right, kit::colour::pink(), 6), 0);

  // The sign-in block: the full-width white Google button, 16 above the privacy line.
  const QRect google = placed(page.googleButton(), &page);
  EXPECT_EQ(google.left(), 24);
  EXPECT_EQ(google.width(), kScreen.width() - 48);
  EXPECT_EQ(google.height(), 44);
  EXPECT_TRUE(nearColour(shot.pixelColor(google.left() + 10, google.center().y()), kit::colour::white(), 2));
  auto* privacy = page.findChild<QLabel*>("PrivacyLine");
  ASSERT_NE(privacy, nullptr);
  // The line's text (the label keeps room round it for the focus ring).
  const QRect privacyAt = placed(privacy, &page).marginsRemoved(privacy->contentsMargins());
  EXPECT_EQ(privacyAt.top(), google.bottom() + 1 + 16);
  EXPECT_EQ(privacyAt.bottom() + 1, kScreen.height() - 60);
  EXPECT_EQ(privacy->font().pixelSize(), 12);
  // "Privacy Policy" is underlined: one row of the link's violet runs along most of the link.
  const QColor violet(0xD0, 0xBC, 0xFF);
  const int linkWidth = QFontMetrics(privacy->font()).horizontalAdvance("Privacy Policy");
  int longestRow = 0;
  for (int y = privacyAt.top(); y <= privacyAt.bottom(); ++y)
    longestRow = std::max(longestRow, pixelsOf(shot, QRect(privacyAt.left(), y, privacyAt.width(), 1), violet, 24));
  EXPECT_GT(longestRow, linkWidth * 8 / 10);

  // The bottom strip under the picture is black.
  for (int x = 0; x < kScreen.width(); x += 37)
    EXPECT_EQ(shot.pixelColor(x, kScreen.height() - 5), QColor(Qt::black)) << x;
}

// Each intro page fills the screen with its picture; its white title and whole grey text end 190
// above the bottom, the dots are centred 150 above it, and NEXT spans the screen over a
// centred "Skip" 30 above the bottom.
TEST_F(AccountLook, IntroPagesFillTheScreenWithTheirControlsCentred) {
  OnboardingScreen screen([] {});
  showAt(screen);
  EXPECT_EQ(placed(screen.pager(), &screen), QRect(QPoint(), kScreen));
  const QRect skip = placed(screen.skipButton(), &screen);
  const QRect next = placed(screen.nextButton(), &screen);
  EXPECT_EQ(skip.bottom() + 1, kScreen.height() - 30);
  EXPECT_NEAR(skip.center().x(), kScreen.width() / 2, 1);
  EXPECT_EQ(next.bottom() + 1 + 20, skip.top());
  EXPECT_EQ(next.left(), 24);
  EXPECT_EQ(next.width(), kScreen.width() - 48);
  const QRect dots = placed(screen.dots(), &screen);
  EXPECT_EQ(dots.bottom() + 1, kScreen.height() - 150);
  EXPECT_NEAR(dots.center().x(), kScreen.width() / 2, 1);

  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    if (page > 0) {
      QTest::mouseClick(screen.nextButton(), Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.pager()->isSliding() && screen.currentPage() == page; }, 3000));
      QTest::qWait(200);  // the dots ease over 150 ms
    }
    QWidget* shown = screen.pager()->page(page);
    auto* title = shown->findChild<QLabel*>("IntroTitle");
    auto* text = shown->findChild<QLabel*>("IntroText");
    ASSERT_TRUE(title && text);
    EXPECT_EQ(text->text(), kIntroPages[page].text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text is cut";
    EXPECT_EQ(placed(text, &screen).bottom() + 1, kScreen.height() - 190);
    EXPECT_EQ(placed(text, &screen).left(), 24);
    EXPECT_EQ(placed(title, &screen).bottom() + 1 + 10, placed(text, &screen).top());

    const QImage shot = screen.grab().toImage();
    EXPECT_GT(pixelsOf(shot, placed(title, &screen), kit::colour::white(), 4), 20);
    EXPECT_EQ(pixelsOf(shot, placed(title, &screen), kit::colour::paleLilac(), 4), 0);
    EXPECT_GT(pixelsOf(shot, placed(text, &screen), grey()), 20);
    // The picture reaches the corners of the screen.
    for (QPoint corner : {QPoint(2, 2), QPoint(kScreen.width() - 3, 2)})
      EXPECT_NE(shot.pixelColor(corner), QColor(Qt::black)) << corner.x();
    // The current page's dot is the large pink one; the others are small and grey.
    for (int dot = 0; dot < 3; ++dot) {
      const int size = dot == page ? 12 : 8;
      int x = dots.left();
      for (int before = 0; before < dot; ++before) x += (before == page ? 12 : 8) + 8;
      const QPoint centre(x + 4 + size / 2, dots.center().y());
      EXPECT_TRUE(nearColour(shot.pixelColor(centre), dot == page ? kit::colour::pink() : QColor(0xD9, 0xD9, 0xD9), 8))
          << "dot " << dot;
    }
  }
}

// The profile form as one column: a required star beside every question but the picture and
// the state, the placeholder texts of the fields, the pink bar under the title, the 96-pixel
// preview, the grey upload button, a calendar in the date field, and every field box at the same width.
TEST_F(AccountLook, ProfileFormQuestionsLineUpWithTheirStars) {
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "editing" : "creating");
    SignupPage::Options o;
    o.deps.repository = repo;
    o.deps.upload = [](std::string, std::string) -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    SignupPage page(accountServices(), edit, o);
    showAt(page, QSize(kScreen.width(), 1800));  // the whole form, without scrolling
    const QImage shot = page.grab().toImage();

    const struct {
      const char* label;
      bool star;
    } questions[] = {{"Profile Picture", false},
                     {"User Name", true},
                     {"Mail ID", true},
                     {"Gender", true},
                     {"Country", true},
                     {"Date of Birth", true},
                     {"Select All The Devices You Use.", true},
                     {"How many hours do you play in a week?", true},
                     {"Are you a gamer", true},
                     {"Are you comfortable with English?", true}};
    int lastTop = -1;
    for (const auto& q : questions) {
      SCOPED_TRACE(q.label);
      QLabel* l = labelWithText(&page, q.label);
      ASSERT_NE(l, nullptr);
      QWidget* star = l->parentWidget()->findChild<QWidget*>("star");
      EXPECT_EQ(star != nullptr && star->isVisibleTo(&page), q.star);
      EXPECT_GT(pixelsOf(shot, placed(l, &page), grey()), 10);
      const int top = placed(l, &page).top();
      EXPECT_GT(top, lastTop) << "out of order";
      lastTop = top;
    }
    EXPECT_NE(labelWithText(&page, "Choose Your Profile Picture"), nullptr);
    EXPECT_EQ(page.usernameField()->lineEdit()->placeholderText(), "Enter Your User Name");
    EXPECT_EQ(page.findChild<CustomTextFieldWidget*>("EmailField")->lineEdit()->placeholderText(),
              "Enter Your mail ID");
    EXPECT_NE(page.dateOfBirthField()->lineEdit()->findChild<QAction*>("CalendarIcon"), nullptr);

    QLabel* title = labelWithText(&page, edit ? "Update Profile" : "Create Account");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->font().pixelSize(), 20);
    EXPECT_EQ(page.findChild<VorlaHeaderWidget*>() != nullptr, !edit);
    QWidget* back = page.findChild<QWidget*>("BackArrow");
    EXPECT_EQ(back != nullptr, edit);
    if (back) {
      EXPECT_EQ(back->size(), QSize(24, 24));
    }
    QWidget* bar = page.findChild<QWidget*>("FormProgress");
    ASSERT_NE(bar, nullptr);
    const QRect barAt = placed(bar, &page);
    EXPECT_EQ(barAt.height(), 4);
    const int titleRowBottom = std::max(placed(title, &page).bottom(), back ? placed(back, &page).bottom() : 0);
    EXPECT_EQ(barAt.top(), titleRowBottom + 1 + 10);
    EXPECT_TRUE(nearColour(shot.pixelColor(barAt.center()), kit::colour::pink(), 2));

    EXPECT_EQ(page.findChild<QWidget*>("ProfilePicture")->size(), QSize(96, 96));
    auto* upload = page.findChild<CustomButton*>("UploadPictureButton");
    ASSERT_NE(upload, nullptr);
    const QRect uploadAt = placed(upload, &page);
    EXPECT_TRUE(nearColour(shot.pixelColor(uploadAt.left() + 6, uploadAt.center().y()), QColor(0x3E, 0x3E, 0x3E), 2));

    // Every box of the form spans the same columns of the screen.
    const QRect name = placed(page.usernameField()->lineEdit(), &page);
    EXPECT_EQ(name.left(), 16 + kit::size::focusRingWidth);
    for (QWidget* box : {static_cast<QWidget*>(page.findChild<CustomTextFieldWidget*>("EmailField")->lineEdit()),
                         static_cast<QWidget*>(page.genderDropdown()), static_cast<QWidget*>(page.countryDropdown()),
                         static_cast<QWidget*>(page.dateOfBirthField()->lineEdit())}) {
      SCOPED_TRACE(box->objectName().toStdString());
      EXPECT_EQ(placed(box, &page).left(), name.left());
      EXPECT_EQ(placed(box, &page).right(), name.right());
    }
    EXPECT_EQ(placed(page.nextButton(), &page).left(), 16);
    EXPECT_EQ(placed(page.nextButton(), &page).width(), page.nextButton()->parentWidget()->width() - 32);
  }
}
