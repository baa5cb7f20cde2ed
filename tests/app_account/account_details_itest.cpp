#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QHeaderView>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "app/account/login_page.h"
#include "app/account/profile_page.h"
#include "app/account/signup_page.h"
#include "app/common/form_controls.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/toast_overlay.h"
#include "app_account/support/account_fixture.h"

// The account screens' smaller promises: toasts stand clear of the controls they speak of, the
// profile tab's button is the kit's own, the picture chooser opens where pictures are and shows
// its details whole.

using namespace account;
using namespace testing_support;
using R = WindowsGoogleSignInResult;

namespace {

QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint()), w->size()); }

void showAt(QWidget& page, QSize size) {
  page.resize(size);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QCoreApplication::processEvents();
}

class AccountDetails : public StoreTest {
 protected:
  std::shared_ptr<ScriptedAuthRepository> repo = std::make_shared<ScriptedAuthRepository>();
};

// A scoped home folder: the picture chooser reads where the tester's files are from it.
class HomeScope {
 public:
  explicit HomeScope(const QString& path) : old_(qgetenv("HOME")) { qputenv("HOME", path.toLocal8Bit()); }
  ~HomeScope() { qputenv("HOME", old_); }

 private:
  QByteArray old_;
};

}  // namespace

// A sign-in that fails tells so in a toast over the page: it stands clear of the Google button
// and the privacy line under it, in the kit's text face, at both window sizes the page meets.
TEST_F(AccountDetails, SignInToastLeavesTheButtonAndThePrivacyLineInSight) {
  for (const QSize size : {QSize(1280, 800), QSize(720, 640)}) {
    SCOPED_TRACE(size.width());
    LoginPage::Options o;
    o.deps.repository = repo;
    o.deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
    o.deps.connectSocket = []() -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    o.signIn = []() -> QCoro::Task<R> { co_return R::ofError("Sign-in timed out"); };
    LoginPage page(accountServices(), o);
    showAt(page, size);
    QTest::mouseClick(page.googleButton(), Qt::LeftButton);
    ToastOverlay* toasts = ToastOverlay::of(&page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts->toasts().empty(); }, 2000));
    EXPECT_EQ(toasts->toasts()[0].text, "Sign-in timed out");
    const QRect toast = toasts->toastArea();
    ASSERT_FALSE(toast.isEmpty());
    EXPECT_TRUE(page.rect().contains(toast));
    EXPECT_FALSE(toast.intersects(inWindow(page.googleButton())));
    EXPECT_FALSE(toast.intersects(inWindow(page.findChild<QWidget*>("PrivacyLine"))));
    auto* label = toasts->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(QFontInfo(label->font()).family(), "Fira Sans");
  }
}

// The profile tab: "Edit Profile" is the kit's purple button across the column, and a toast
// over the tab never hides the Logout row or any other row.
TEST_F(AccountDetails, ProfileTabEditButtonAndToastsOverIt) {
  storeUser("stored_ada");
  ProfileBloc::Deps deps;
  deps.repository = repo;
  deps.logout = []() -> QCoro::Task<> { co_return; };
  ProfilePage page(accountServices(), {}, deps);
  showAt(page, QSize(1280, 800));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result != Result::loading; }, 2000));
  CustomButton* edit = page.editButton();
  EXPECT_EQ(edit->decoration().fill, kit::colour::purple());
  EXPECT_FALSE(edit->decoration().border.isValid());
  EXPECT_FALSE(edit->decoration().gradientBottom.isValid());
  QWidget* card = page.findChild<QWidget*>("ProfileCard");
  EXPECT_EQ(inWindow(edit).left(), inWindow(card).left());
  EXPECT_EQ(inWindow(edit).right(), inWindow(card).right());

  page.row("Logout")->setFocus(Qt::TabFocusReason);
  common_utils::showErrorToast(&page, std::string("Something went wrong!"));
  const QRect toast = ToastOverlay::of(&page)->toastArea();
  ASSERT_FALSE(toast.isEmpty());
  for (const char* row : {"Genres", "Game Played", "My Studios Network", "Logout"})
    EXPECT_FALSE(toast.intersects(inWindow(page.row(row)))) << row;
  EXPECT_FALSE(toast.intersects(inWindow(edit)));
}

// Back from a saved profile, "Profile Updated Successfully!" leaves the user name and region it
// speaks of in sight, and every row, in the window sizes the tab meets.
TEST_F(AccountDetails, ProfileUpdatedToastLeavesTheSavedNameAndRegionInSight) {
  storeUser("stored_ada");
  for (const QSize size : {QSize(1280, 800), QSize(720, 720), QSize(720, 560)}) {
    SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
    ProfileBloc::Deps deps;
    deps.repository = repo;
    deps.logout = []() -> QCoro::Task<> { co_return; };
    ProfilePage page(accountServices(), {}, deps);
    showAt(page, size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result != Result::loading; }, 2000));
    common_utils::showSuccessToast(&page);
    QCoreApplication::processEvents();
    ToastOverlay* toasts = ToastOverlay::of(&page);
    ASSERT_EQ(toasts->toasts().size(), 1u);
    const QRect toast = toasts->toastArea();
    ASSERT_FALSE(toast.isEmpty());
    EXPECT_TRUE(page.rect().contains(toast));
    for (const char* shown : {"Username", "Region"}) {
      QWidget* label = page.findChild<QWidget*>(shown);
      ASSERT_NE(label, nullptr);
      const QRect seen = label->visibleRegion().boundingRect().translated(label->mapTo(&page, QPoint()));
      EXPECT_FALSE(toast.intersects(seen)) << shown;
    }
    for (const char* row : {"Genres", "Game Played", "My Studios Network", "Logout"})
      EXPECT_FALSE(toast.intersects(inWindow(page.row(row)))) << row;
  }
}

// The chooser opens in the tester's pictures folder, or at home when there is none; there its
// details show whole: every column as wide as what it shows, nothing to scroll sideways.
TEST_F(AccountDetails, PictureChooserOpensWherePicturesAreWithWholeColumns) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  HomeScope scope(home.path());
  QWidget window;
  showAt(window, QSize(1280, 800));
  for (const bool withPictures : {false, true}) {
    SCOPED_TRACE(withPictures ? "a pictures folder" : "no pictures folder");
    if (withPictures) {
      ASSERT_TRUE(QDir(home.path()).mkdir("Pictures"));
    }
    const QString expected = withPictures ? home.filePath("Pictures") : home.path();
    for (const char* name : {"a_rather_long_holiday_picture_name.png", "me.jpg"}) {
      QImage picture(8, 8, QImage::Format_RGB32);
      picture.fill(Qt::magenta);
      picture.save(QDir(expected).filePath(name), "PNG");
    }
    std::unique_ptr<QFileDialog> chooser(pictureChooser(&window));
    EXPECT_EQ(QDir(chooser->directory()).canonicalPath(), QDir(expected).canonicalPath());
    chooser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser.get()));
    auto* details = chooser->findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(details->isVisible());  // the details view is what opens
    ASSERT_TRUE(QTest::qWaitFor([&] { return details->model()->rowCount(details->rootIndex()) == 2; }, 5000));
    QCoreApplication::processEvents();
    QHeaderView* header = details->header();
    for (int column = 0; column < header->count(); ++column) {
      if (header->isSectionHidden(column)) continue;
      SCOPED_TRACE(column);
      EXPECT_GE(header->sectionSize(column), static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column));
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
    }
    EXPECT_LE(header->length(), details->viewport()->width());
    EXPECT_FALSE(details->horizontalScrollBar()->isVisible());
  }
}

// The chooser opens over the application's window, a small one included, and inside it; the
// suggestions for a typed file name come in the chooser's dark colours.
TEST_F(AccountDetails, PictureChooserOpensOverTheWindowWithDarkSuggestions) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  HomeScope scope(home.path());
  ASSERT_TRUE(QDir(home.path()).mkdir("Pictures"));
  const QString pictures = home.filePath("Pictures");
  for (const char* name : {"holiday.png", "home_team.jpg"}) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    picture.save(QDir(pictures).filePath(name), "PNG");
  }
  QWidget window;
  window.move(300, 150);
  showAt(window, QSize(720, 720));
  auto* page = new QWidget(&window);  // the form inside the window that opens it
  page->setGeometry(0, 80, 720, 640);
  page->show();
  std::unique_ptr<QFileDialog> chooser(pictureChooser(page));
  chooser->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser.get()));
  const QRect app(window.mapToGlobal(QPoint()), window.size());
  const QRect shown(chooser->mapToGlobal(QPoint()), chooser->size());
  EXPECT_TRUE(app.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
  EXPECT_LE((shown.center() - app.center()).manhattanLength(), 2);

  auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  auto* list = chooser->findChild<QAbstractItemView*>("listView");
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 5000));
  QTest::mouseClick(name, Qt::LeftButton);
  QTest::keyClicks(name, "ho");
  QAbstractItemView* suggestions = name->completer()->popup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return suggestions->isVisible(); }, 5000));
  QCoreApplication::processEvents();
  const QImage drawn = suggestions->grab().toImage();
  // Below the last suggestion the list shows its own background.
  const QColor background = drawn.pixelColor(drawn.width() / 2, drawn.height() - 3);
  EXPECT_LT(background.lightness(), 80) << background.name().toStdString();
  const QColor text = suggestions->palette().color(QPalette::Text);
  EXPECT_GT(text.lightness(), 200) << text.name().toStdString();
}
