#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/profile_page.h"
#include "app/account/signup_page.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/data/remote/shared_outcome.h"
#include "app/routes/navigator.h"
#include "app_account/support/account_fixture.h"

using namespace account;
using namespace testing_support;
using R = WindowsGoogleSignInResult;

namespace {

bool showsText(QWidget* root, const QString& text) {
  for (auto* l : root->findChildren<QLabel*>())
    if (l->text() == text && l->isVisibleTo(root)) return true;
  return false;
}

// Tabs forward from the window's first stop until `target` has the focus; false when the
// focus chain never reaches it.
bool tabTo(QWidget* window, QWidget* target) {
  for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i) {
    QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(at, Qt::Key_Tab);
  }
  return QApplication::focusWidget() == target;
}

void showActive(QWidget& page) {
  page.resize(1280, 800);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
}

class AccountPagesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    repo = std::make_shared<ScriptedAuthRepository>();
    repo->login = [] {
      LoginResponse r;
      r.user.id = 4217;
      r.user.username = "ada_plays";
      r.token = "t";
      r.refreshToken = "r";
      return r;
    };
    repo->checkName = [](std::string name) -> QCoro::Task<nlohmann::ordered_json> {
      co_return nlohmann::ordered_json(name != "taken_name");
    };
  }
  // The profile form over the scripted repository, uploading and identifying nothing.
  SignupPage::Options signupOptions() {
    SignupPage::Options o;
    o.deps.repository = repo;
    o.deps.upload = [](std::string, std::string) -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    return o;
  }
  std::shared_ptr<ScriptedAuthRepository> repo;
};

// The Google button is reached with Tab and pressed with Space and with Enter; while the
// sign-in runs a second press is ignored, and the code it brings reaches the service once.
TEST_F(AccountPagesTest, LoginGoogleButtonWorksFromTheKeyboard) {
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
    SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Enter");
    repo->loginCodes.clear();
    int runs = 0;
    auto release = std::make_shared<SharedOutcome>();
    LoginPage::Options o;
    o.deps.repository = repo;
    o.deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
    o.deps.connectSocket = []() -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    o.signIn = [&runs, release]() -> QCoro::Task<R> {
      ++runs;
      co_await *release;
      co_return R::ofCode("code-1");
    };
    LoginPage page(o);
    showActive(page);
    QAbstractButton* google = page.googleButton();
    ASSERT_TRUE(tabTo(&page, google));
    QTest::keyClick(google, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(page.overlayShown()); }, 2000));
    QTest::keyClick(google, key);
    EXPECT_EQ(runs, 1);
    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return repo->loginCodes == std::vector<std::string>{"code-1"}; }, 2000));
  }
}

// The intro replaces the login page with the keyboard focus on NEXT: Enter turns the page and
// does not skip the intro.
TEST_F(AccountPagesTest, IntroStartsWithTheFocusOnNext) {
  QWidget window;
  Navigator nav;
  int finished = 0;
  OnboardingScreen* intro = nullptr;
  nav.registerPage("LoginPage", [](const QVariantMap&) {
    auto* page = new QWidget;
    new QPushButton("Continue with Google", page);
    return page;
  });
  nav.registerPage("OnboardingScreen", [&](const QVariantMap&) { return intro = new OnboardingScreen([&] { ++finished; }); });
  nav.attach(&window);
  nav.pushNamed("LoginPage");
  showActive(window);
  nav.currentPage()->findChild<QPushButton*>()->setFocus(Qt::MouseFocusReason);

  nav.pushReplacementNamed("on_boarding_screen");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), intro->nextButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(intro->currentPage(), 1);
  EXPECT_EQ(finished, 0);
}

// The profile form from the keyboard: typing a name checks it, Tab walks on to the next field,
// and a click on the date field opens the picker whose date lands in the field and the form.
TEST_F(AccountPagesTest, SignupFieldsTakeKeysAndTheDatePickerOpensOnAClick) {
  SignupPage page(false, signupOptions());
  showActive(page);

  QLineEdit* name = page.usernameField()->lineEdit();
  name->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(name, "taken_name");
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.usernameField()->errorText() == std::optional<QString>("User name is not available"); }, 2000));
  name->clear();
  QTest::keyClicks(name, "ada_new");
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(showsText(&page, "User name is available")); }, 2000));
  QTest::keyClick(name, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), name);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_TRUE(page.isAncestorOf(QApplication::focusWidget()));

  CustomTextFieldWidget* dob = nullptr;
  for (auto* f : page.findChildren<CustomTextFieldWidget*>())
    if (f->lineEdit()->placeholderText() == "DD/MM/YYYY") dob = f;
  ASSERT_NE(dob, nullptr);
  QTest::keyClicks(dob->lineEdit(), "01");  // read-only: typing changes nothing
  EXPECT_EQ(dob->text(), "");
  QTest::mouseClick(dob->lineEdit(), Qt::LeftButton);
  DatePickerDialog* picker = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool((picker = page.window()->findChild<DatePickerDialog*>()) != nullptr); }, 2000));
  picker->calendar()->setSelectedDate(QDate(1999, 7, 14));
  // Enter where the keyboard is: the calendar, which picks the shown date.
  ASSERT_NE(picker->focusWidget(), nullptr);
  QTest::keyClick(picker->focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dob->text() == QString("14/07/1999"); }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().dateOfBirth == std::optional<std::string>("14/07/1999"); }, 2000));

  // Escape dismisses a second picker and keeps the date.
  QTest::mouseClick(dob->lineEdit(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool((picker = page.window()->findChild<DatePickerDialog*>()) != nullptr && picker->isVisible()); }, 2000));
  QPointer<DatePickerDialog> open(picker);
  QTest::keyClick(picker, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(open.isNull() || !open->isVisible()); }, 2000));
  EXPECT_EQ(dob->text(), "14/07/1999");
}

// Creating and editing the profile differ in the title; the button that sends it reads "NEXT"
// in both.
TEST_F(AccountPagesTest, SignupButtonReadsNextInBothModes) {
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "editing" : "creating");
    SignupPage page(edit, signupOptions());
    showActive(page);
    EXPECT_EQ(page.nextButton()->text(), "NEXT");
    EXPECT_TRUE(page.nextButton()->isVisible());
    EXPECT_EQ(showsText(&page, "Update Profile"), edit);
  }
}

class ProfilePageTest : public AccountPagesTest {
 protected:
  // A repository whose current-user answer waits for the test.
  struct GatedRepository : ScriptedAuthRepository {
    std::shared_ptr<SharedOutcome> gate = std::make_shared<SharedOutcome>();
    QCoro::Task<UserResponseModel> getCurrentUser() override {
      auto g = gate;
      co_await *g;
      co_return co_await ScriptedAuthRepository::getCurrentUser();
    }
  };
};

// While the profile loads the overlay covers the page; a failed load shows the stored tester,
// a loaded one the service's.
TEST_F(ProfilePageTest, ShowsTheLoaderThenTheServiceOrTheStoredUser) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the load fails" : "the load succeeds");
    storeUser("stored_ada");
    auto gated = std::make_shared<GatedRepository>();
    if (!fails)
      gated->currentUser = [] {
        UserResponseModel m;
        m.currentUser.user.id = 4217;
        m.currentUser.user.username = "served_ada";
        m.currentUser.user.email = "ada@example.org";
        return m;
      };
    ProfileBloc::Deps deps;
    deps.repository = gated;
    deps.logout = []() -> QCoro::Task<> { co_return; };
    ProfilePage page({}, deps);
    showActive(page);
    auto* busy = page.findChild<LoadingWidget*>();
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(busy->isVisible()); }, 2000));
    gated->gate->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!busy->isVisible()); }, 2000));
    const QString expected = fails ? "stored_ada" : "served_ada";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(showsText(&page, expected)); }, 2000));
  }
}

// Logout from the keyboard runs the sign-out once, with the loader over the page meanwhile.
TEST_F(ProfilePageTest, LogoutRunsTheSignOutOnce) {
  storeUser("stored_ada");
  int logouts = 0;
  auto release = std::make_shared<SharedOutcome>();
  ProfileBloc::Deps deps;
  deps.repository = repo;  // no current user: the stored one shows
  deps.logout = [&logouts, release]() -> QCoro::Task<> {
    ++logouts;
    co_await *release;
  };
  ProfilePage page({}, deps);
  showActive(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(showsText(&page, "stored_ada")); }, 2000));
  QAbstractButton* logout = page.row("Logout");
  ASSERT_NE(logout, nullptr);
  ASSERT_TRUE(tabTo(&page, logout));
  QTest::keyClick(logout, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return logouts == 1; }, 2000));
  EXPECT_TRUE(page.findChild<LoadingWidget*>()->isVisible());
  release->finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result == Result::success; }, 2000));
  EXPECT_EQ(logouts, 1);
}

}  // namespace
