#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QVBoxLayout>

#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <QTimer>

#include "app/account/login_page.h"
#include "app/account/onboarding_screen.h"
#include "app/account/profile_page.h"
#include "app/account/signup_page.h"
#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/data/remote/shared_outcome.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app_account/support/account_fixture.h"
#include "person.h"
#include "pixels.h"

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

void showActive(QWidget& page, QSize size = {1280, 800}) {
  page.resize(size);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
}

// Ada's record as the service returns it; each test adds the answers it looks at.
UserResponseModel adaRecord(const std::string& username = "ada_plays") {
  UserResponseModel m;
  User& u = m.currentUser.user;
  u.id = 4217;
  u.username = username;
  u.email = "ada@example.org";
  return m;
}

class AccountPagesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    repo = std::make_shared<ScriptedAuthRepository>();
    repo->prefs = &prefs();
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
  // The sign-in page over the scripted repository, connecting and identifying nothing; each
  // test gives its own browser step (`signIn`).
  LoginPage::Options loginOptions() {
    LoginPage::Options o;
    o.deps.repository = repo;
    o.deps.initGraphQL = []() -> QCoro::Task<> { co_return; };
    o.deps.connectSocket = []() -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    return o;
  }
  // The same, with a browser step that waits until `release` finishes and then brings `answer`;
  // `runs`, when given, counts the steps started.
  LoginPage::Options heldSignIn(std::shared_ptr<SharedOutcome> release, R answer, int* runs = nullptr) {
    LoginPage::Options o = loginOptions();
    o.signIn = [release, answer, runs] { return heldStep(release, answer, runs); };
    return o;
  }
  // The step keeps its own copies: it may outlive the function that started it.
  static QCoro::Task<R> heldStep(std::shared_ptr<SharedOutcome> release, R answer, int* runs) {
    if (runs) ++*runs;
    co_await *release;
    co_return answer;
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
    LoginPage page(accountServices(), heldSignIn(release, R::ofCode("code-1"), &runs));
    showActive(page);
    QAbstractButton* google = page.googleButton();
    ASSERT_TRUE(tabTo(&page, google));
    QTest::keyClick(google, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(page.overlayShown()); }, 2000));
    QTest::keyClick(google, key);
    EXPECT_EQ(runs, 1);
    release->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return repo->loginCodes == std::vector<std::string>{"code-1"}; }, 2000));
    // The login writes to the store until it ends: it must not outlive the test's store.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result != LoginResult::loading; }, 2000));
  }
}

// Is `w` the veil or inside it (where input may go while it is up)?
std::function<bool(const QWidget*)> inside(QWidget* cover) {
  return [cover](const QWidget* w) { return w == cover || cover->isAncestorOf(w) || w->window() != cover->window(); };
}

// While "Processing…" covers the sign-in page (the browser step running) nothing under it takes
// a key, a click or the wheel: Tab+Enter does not reach the privacy link, a click on the Google
// button starts no second sign-in. When the veil lifts the keyboard is back on the button.
TEST_F(AccountPagesTest, LoginVeilTakesEveryKeyClickAndWheel) {
  int runs = 0;
  auto release = std::make_shared<SharedOutcome>();
  LoginPage page(accountServices(), heldSignIn(release, R::cancelled(), &runs));
  showActive(page);
  const std::vector<std::string> routes = accountServices().navigator.pages();
  QAbstractButton* google = page.googleButton();
  ASSERT_TRUE(tabTo(&page, google));
  personKey(&page, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.overlayShown(); }, 2000));
  auto* veil = page.findChild<QWidget*>("SigningInOverlay");
  ASSERT_NE(veil, nullptr);

  InputWatch watch(&page, inside(veil));
  for (int i = 0; i < 4; ++i) personKey(&page, Qt::Key_Tab);
  personKey(&page, Qt::Key_Return);
  personKey(&page, Qt::Key_Space);
  personKey(&page, Qt::Key_Tab, Qt::ShiftModifier);
  personKey(&page, Qt::Key_Return);
  for (QWidget* control : {static_cast<QWidget*>(google), page.logo(), page.findChild<QWidget*>("PrivacyLine")}) {
    personClick(control);
    personWheel(control);
  }
  EXPECT_EQ(watch.taken(), std::vector<std::string>{});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(accountServices().navigator.pages(), routes) << "a page opened under the veil";
  EXPECT_EQ(page.viewModel().tapCount(), 0);

  release->finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.overlayShown(); }, 2000));
  EXPECT_EQ(QApplication::focusWidget(), google);
}

// A sign-in the service refuses, started from the keyboard: both veils come and go (the browser
// step, then the service's answer) and the keyboard is back on "Sign in with Google", where a
// second Enter tries again.
TEST_F(AccountPagesTest, AFailedSignInGivesTheKeyboardBackToGoogle) {
  repo->login = []() -> LoginResponse { throw std::runtime_error("sign-in refused"); };
  auto release = std::make_shared<SharedOutcome>();
  LoginPage page(accountServices(), heldSignIn(release, R::ofCode("code-1")));
  showActive(page);
  QAbstractButton* google = page.googleButton();
  ASSERT_TRUE(tabTo(&page, google));
  personKey(&page, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.overlayShown(); }, 2000));
  release->finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result == LoginResult::error; }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.overlayShown(); }, 2000));
  QCoreApplication::processEvents();
  EXPECT_EQ(repo->loginCodes, std::vector<std::string>{"code-1"});
  EXPECT_EQ(QApplication::focusWidget(), google)
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
}

// Tab shows where the keyboard is on the sign-in page. The logo's ring is the kit's focus
// colour; on the white Google button the ring must stand out from the white beside it and from
// what its pixels show without the focus, by at least 3:1 each (the kit's pale ring measured
// 1.70:1 there).
TEST_F(AccountPagesTest, LoginFocusRingsStandOutOnTheWhiteGoogleButton) {
  LoginPage::Options o = loginOptions();
  o.signIn = []() -> QCoro::Task<R> { co_return R::cancelled(); };
  LoginPage page(accountServices(), o);
  showActive(page);
  auto placed = [&page](QWidget* w) { return QRect(w->mapTo(&page, QPoint()), w->size()); };

  ASSERT_TRUE(tabTo(&page, page.logo()));
  const QImage logoFocused = page.grab().toImage();
  const QRect logo = placed(page.logo());
  EXPECT_TRUE(nearColour(logoFocused.pixelColor(logo.center().x(), logo.top()), kit::colour::focusRing(), 24));

  QAbstractButton* google = page.googleButton();
  const QRect button = placed(google);
  ASSERT_TRUE(tabTo(&page, google));
  const QImage focused = page.grab().toImage();
  const int ring = kit::size::focusRingWidth;
  // Along the top edge and along the left edge, each from the outside in: the ring's pixel and
  // the button's fill just inside the ring.
  const struct {
    const char* edge;
    QPoint ringAt;
    QPoint insideAt;
  } probes[] = {
      {"top", {button.center().x(), button.top() + ring / 2}, {button.center().x(), button.top() + ring + 2}},
      {"left", {button.left() + ring / 2, button.center().y()}, {button.left() + ring + 2, button.center().y()}},
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.edge);
    const QColor drawn = focused.pixelColor(probe.ringAt);
    const QColor beside = focused.pixelColor(probe.insideAt);
    const QColor without = logoFocused.pixelColor(probe.ringAt);
    EXPECT_TRUE(nearColour(beside, kit::colour::white(), 4)) << beside.name().toStdString();
    const double againstFill = contrastRatio(drawn, beside);
    const double againstUnfocused = contrastRatio(drawn, without);
    RecordProperty(std::string(probe.edge) + "RingAgainstFill", QString::number(againstFill, 'f', 2).toStdString());
    EXPECT_GE(againstFill, 3.0) << drawn.name().toStdString() << " on " << beside.name().toStdString();
    EXPECT_GE(againstUnfocused, 3.0) << drawn.name().toStdString() << " was " << without.name().toStdString();
  }
}

// Tab on to the privacy link draws a ring round "Privacy Policy" that stands out by 3:1 from
// what lay there without the focus and from the page just inside it (the toolkit's dotted
// outline measured 1.08:1).
TEST_F(AccountPagesTest, PrivacyLinkFocusRingStandsOutFromThePage) {
  LoginPage::Options o = loginOptions();
  o.signIn = []() -> QCoro::Task<R> { co_return R::cancelled(); };
  LoginPage page(accountServices(), o);
  showActive(page);
  auto* line = page.findChild<QLabel*>("PrivacyLine");
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(tabTo(&page, page.googleButton()));
  const QImage unfocused = page.grab().toImage();
  ASSERT_TRUE(tabTo(&page, line));
  const QImage focused = page.grab().toImage();

  // The link's text in the page: the line's text box, from the end of its lead-in.
  const QRect box = QRect(line->mapTo(&page, QPoint()), line->size()).marginsRemoved(line->contentsMargins());
  const QFontMetrics fm(line->font());
  const int linkLeft = box.left() + fm.horizontalAdvance("By signing in you agree to our ");
  const int linkWidth = fm.horizontalAdvance("Privacy Policy");
  // Lines crossing the ring from outside the link towards its text: above its middle, and left of
  // its start. On each the ring is the pixel that changed most; inside it lies the page.
  const struct {
    const char* edge;
    QPoint from;
    QPoint step;
    int length;
  } crossings[] = {
      {"top", {linkLeft + linkWidth / 2, box.top() - 8}, {0, 1}, 9},
      {"left", {linkLeft - 10, box.center().y()}, {1, 0}, 9},
  };
  for (const auto& crossing : crossings) {
    SCOPED_TRACE(crossing.edge);
    QPoint ringAt(-1, -1);
    double most = 1;
    for (int i = 0; i < crossing.length; ++i) {
      const QPoint at = crossing.from + crossing.step * i;
      const double k = contrastRatio(focused.pixelColor(at), unfocused.pixelColor(at));
      if (k > most) most = k, ringAt = at;
    }
    ASSERT_GE(ringAt.x(), 0) << "no ring drawn";
    const QColor drawn = focused.pixelColor(ringAt);
    const QColor inside = focused.pixelColor(ringAt + crossing.step * 2);
    EXPECT_GE(most, 3.0) << drawn.name().toStdString() << " was " << unfocused.pixelColor(ringAt).name().toStdString();
    EXPECT_GE(contrastRatio(drawn, inside), 3.0) << drawn.name().toStdString() << " by " << inside.name().toStdString();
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
  nav.registerPage("OnboardingScreen",
                   [&](const QVariantMap&) { return intro = new OnboardingScreen([&] { ++finished; }); });
  nav.attach(&window);
  nav.pushNamed("LoginPage");
  showActive(window);
  nav.currentPage()->findChild<QPushButton*>()->setFocus(Qt::MouseFocusReason);

  nav.pushReplacementNamed("on_boarding_screen");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), intro->nextButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return intro->currentPage() == 1; }, 2000));
  EXPECT_EQ(finished, 0);
}

// The profile form from the keyboard: typing a name checks it, Tab walks on to the next field,
// and a click on the date field opens the picker whose date lands in the field and the form.
TEST_F(AccountPagesTest, SignupFieldsTakeKeysAndTheDatePickerOpensOnAClick) {
  SignupPage page(accountServices(), false, signupOptions());
  showActive(page);

  QLineEdit* name = page.usernameField()->lineEdit();
  name->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(name, "taken_name");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return page.usernameField()->errorText() == std::optional<QString>("User name is not available"); }, 2000));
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
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return bool((picker = page.window()->findChild<DatePickerDialog*>()) != nullptr); }, 2000));
  picker->calendar()->setSelectedDate(QDate(1999, 7, 14));
  // Enter where the keyboard is: the calendar, which picks the shown date.
  ASSERT_NE(picker->focusWidget(), nullptr);
  QTest::keyClick(picker->focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dob->text() == QString("14/07/1999"); }, 2000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return page.bloc().state().dateOfBirth == std::optional<std::string>("14/07/1999"); }, 2000));

  // Escape dismisses a second picker and keeps the date.
  QTest::mouseClick(dob->lineEdit(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return bool((picker = page.window()->findChild<DatePickerDialog*>()) != nullptr && picker->isVisible()); },
      2000));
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
    SignupPage page(accountServices(), edit, signupOptions());
    showActive(page);
    EXPECT_EQ(page.nextButton()->text(), "NEXT");
    EXPECT_TRUE(page.nextButton()->isVisible());
    EXPECT_EQ(showsText(&page, "Update Profile"), edit);
  }
}

// What each choice of the profile form shows, as a list of its ticked options.
QStringList ticked(TickList* list, int count) {
  QStringList out;
  for (int i = 0; i < count; ++i)
    if (list->option(size_t(i))->isTicked()) out << list->option(size_t(i))->label();
  return out;
}
QString yesNo(YesNoSelectorRow* row) {
  const bool yes = row->yesOption()->isTicked(), no = row->noOption()->isTicked();
  return yes && no ? "both" : yes ? "Yes" : no ? "No" : "none";
}
void clickLabel(TickOption* option) { QTest::mouseClick(option, Qt::LeftButton, {}, option->labelRect().center()); }
void clickBox(TickOption* option) { QTest::mouseClick(option, Qt::LeftButton, {}, option->boxRect().center()); }

// Editing a stored profile: every control shows the record, follows each click, and the request
// carries exactly what is shown; a stored empty picture is sent as the default one, and the
// preview shows the picture rather than a placeholder.
TEST_F(AccountPagesTest, ProfileFormShowsAndSendsWhatTheStateHolds) {
  const std::string fallback = "https://cdn.example.test/images/profile/avatar_3.png";
  common_utils::setProfileImageUrls({fallback});
  UserResponseModel record = adaRecord();
  User& u = record.currentUser.user;
  u.avatar = "";
  u.gender = "FEMALE";
  u.country = "INDIA";
  u.state = "Goa";
  u.isGamer = false;
  u.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
  u.devicesUsed = {"PC"};
  u.hoursPerWeek = 10;
  record.currentUser.playtesterDetails.hoursPerWeek = 12;
  record.currentUser.playtesterDetails.comfortableWithEnglish = true;
  repo->currentUser = [record] { return record; };
  repo->signupAnswer = [](const nlohmann::ordered_json&) { return User{}; };
  SignupPage page(accountServices(), true, signupOptions());
  showActive(page);
  // The record arrives once; typing its name into the form then checks the name again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().userResponseModel.has_value(); }, 2000));
  QCoreApplication::processEvents();

  // The record as stored.
  EXPECT_EQ(page.dateOfBirthField()->text(), "14/03/1998");
  EXPECT_EQ(page.genderDropdown()->currentText(), "Female");
  EXPECT_EQ(page.countryDropdown()->currentText(), "India");
  auto* state = page.findChild<CustomDropdownWidget*>("StateDropdown");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->currentText(), "Goa");
  EXPECT_EQ(ticked(page.devicesChoice(), 3), QStringList{"PC"});
  EXPECT_EQ(ticked(page.hoursChoice(), 3), QStringList{"10-20 Hrs"});  // the tester's 10, not the details' 12
  EXPECT_EQ(yesNo(page.gamerChoice()), "No");
  EXPECT_EQ(yesNo(page.englishChoice()), "Yes");
  auto* preview = qobject_cast<NetworkImageView*>(page.picturePreview());
  ASSERT_NE(preview, nullptr) << "the preview is a placeholder, not the picture";
  EXPECT_EQ(preview->source().ref.toStdString(), fallback);

  // Each click shows at once what the form now holds.
  clickLabel(page.gamerChoice()->yesOption());
  ASSERT_TRUE(QTest::qWaitFor([&] { return yesNo(page.gamerChoice()) == "Yes"; }, 2000));
  clickBox(page.gamerChoice()->yesOption());  // taking the tick away leaves no answer
  ASSERT_TRUE(QTest::qWaitFor([&] { return yesNo(page.gamerChoice()) == "none"; }, 2000));
  clickLabel(page.gamerChoice()->noOption());
  ASSERT_TRUE(QTest::qWaitFor([&] { return yesNo(page.gamerChoice()) == "No"; }, 2000));
  clickLabel(page.englishChoice()->noOption());
  ASSERT_TRUE(QTest::qWaitFor([&] { return yesNo(page.englishChoice()) == "No"; }, 2000));
  clickLabel(page.hoursChoice()->option(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticked(page.hoursChoice(), 3) == QStringList{"> 25 Hrs"}; }, 2000));
  clickBox(page.devicesChoice()->option(0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticked(page.devicesChoice(), 3) == QStringList({"Android", "PC"}); }, 2000));
  EXPECT_EQ(yesNo(page.gamerChoice()), "No");

  // The loaded name was checked as it filled the field: one NEXT sends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().isUserNameAvailable; }, 2000));
  QTest::mouseClick(page.nextButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return repo->signups.size() == 1; }, 2000));
  const nlohmann::ordered_json& sent = repo->signups[0];
  EXPECT_EQ(sent["is_gamer"], false);
  EXPECT_EQ(sent["comfortable_with_english"], false);
  EXPECT_EQ(sent["hours_per_week"], 25);
  EXPECT_EQ(sent["devices_used"], nlohmann::ordered_json::array({"ANDROID", "PC"}));
  EXPECT_EQ(sent["state"], "Goa");
  EXPECT_EQ(sent["gender"], "FEMALE");
  EXPECT_EQ(sent["country"], "INDIA");
  EXPECT_EQ(sent["avatar"], fallback);
  common_utils::setProfileImageUrls({});
}

// While a save is in flight the form is covered and takes no edit: the keys of the tester who
// tabbed back to "Are you a gamer" and pressed Space, clicks on the answers and the wheel all
// stop at the veil, which stays up (and NEXT off) until the service answers. The service gets
// what the screen showed, and the screen still shows it afterwards.
TEST_F(AccountPagesTest, ProfileFormTakesNoEditWhileItSaves) {
  UserResponseModel record = adaRecord();
  User& u = record.currentUser.user;
  u.gender = "FEMALE";
  u.country = "INDIA";
  u.isGamer = true;
  u.hoursPerWeek = 10;
  u.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
  u.devicesUsed = {"PC"};
  repo->currentUser = [record] { return record; };
  repo->signupAnswer = [](const nlohmann::ordered_json&) { return User{}; };
  repo->holdSignup = std::make_shared<SharedOutcome>();
  SignupPage page(accountServices(), true, signupOptions());
  showActive(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().userResponseModel.has_value(); }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().username == "ada_plays"; }, 2000));
  QCoreApplication::processEvents();
  ASSERT_EQ(yesNo(page.gamerChoice()), "Yes");

  page.nextButton()->setFocus(Qt::TabFocusReason);
  personKey(&page, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return repo->signups.size() == 1; }, 2000));
  auto* veil = page.findChild<LoadingWidget*>();
  ASSERT_NE(veil, nullptr);
  ASSERT_TRUE(veil->isVisible());

  // The answers in sight, as the tester who scrolled down to them has them.
  page.findChild<ScrollPane*>()->ensureWidgetVisible(page.englishChoice());
  QCoreApplication::processEvents();
  InputWatch watch(&page, inside(veil));
  for (int i = 0; i < 4; ++i) personKey(&page, Qt::Key_Tab, Qt::ShiftModifier);
  personKey(&page, Qt::Key_Space);
  personClick(page.gamerChoice()->noOption(), page.gamerChoice()->noOption()->labelRect().center());
  personClick(page.englishChoice()->noOption(), page.englishChoice()->noOption()->labelRect().center());
  personWheel(page.genderDropdown());
  personClick(page.nextButton());
  QCoreApplication::processEvents();
  EXPECT_EQ(watch.taken(), std::vector<std::string>{});
  EXPECT_TRUE(veil->isVisible()) << "the veil lifted while the save runs";
  EXPECT_FALSE(page.nextButton()->isEnabled());
  EXPECT_EQ(repo->signups.size(), 1u);
  EXPECT_EQ(yesNo(page.gamerChoice()), "Yes");

  repo->holdSignup->finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !veil->isVisible(); }, 2000));
  EXPECT_EQ(repo->signups[0]["is_gamer"], true);
  EXPECT_EQ(page.bloc().state().areYouAGamer, std::optional<bool>(true));
  EXPECT_EQ(yesNo(page.gamerChoice()), "Yes");
}

// A stored tester whose record is still on its way (a slow service), in both modes, opened as the
// application opens it: over another page whose button has the keyboard. The form is covered
// from its first show until the record is in, although the stored name filled in meanwhile is
// checked (and answered) at once; clicks, keys and the wheel stop at the veil, so nothing the
// tester does before the record arrives is overwritten by it. Then the record shows and the
// keyboard is on the form's first control, not on the page's frame.
TEST_F(AccountPagesTest, ProfileFormIsCoveredUntilTheProfileIsIn) {
  UserResponseModel record = adaRecord();
  User& u = record.currentUser.user;
  u.gender = "FEMALE";
  u.country = "INDIA";
  u.isGamer = false;
  u.hoursPerWeek = 25;
  u.devicesUsed = {"PC"};
  repo->currentUser = [record] { return record; };
  for (const bool edit : {false, true}) {
    SCOPED_TRACE(edit ? "editing" : "creating");
    storeUser("ada_stored");  // a load stores the record it brings
    repo->holdCurrentUser = std::make_shared<SharedOutcome>();
    QWidget window;
    window.resize(900, 700);
    Navigator nav;
    SignupPage* page = nullptr;
    nav.registerPage("LoginPage", [](const QVariantMap&) {
      auto* before = new QWidget;
      (new QVBoxLayout(before))->addWidget(new QPushButton("Edit Profile", before));
      return before;
    });
    nav.registerPage("SignupPage", [&](const QVariantMap&) {
      return page = new SignupPage(accountServices(), edit, signupOptions());
    });
    nav.attach(&window);
    nav.pushNamed("LoginPage");
    showActive(window);
    nav.currentPage()->findChild<QPushButton*>()->setFocus(Qt::MouseFocusReason);
    nav.pushNamed("SignupPage", QVariantMap{{"isFromEditProfile", edit}});
    ASSERT_NE(page, nullptr);
    auto* veil = page->findChild<LoadingWidget*>();
    ASSERT_NE(veil, nullptr);
    EXPECT_TRUE(veil->isVisible()) << "the form shows uncovered at its first show";
    // The stored name's check answers while the record is still on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->bloc().state().username == "ada_stored"; }, 2000))
        << "state: " << page->bloc().state().username << ", field: " << page->usernameField()->text().toStdString()
        << ", error: " << page->bloc().state().usernameError.value_or("none");
    QCoreApplication::processEvents();
    EXPECT_TRUE(veil->isVisible()) << "the veil lifted before the record arrived";

    InputWatch watch(page, inside(veil));
    personClick(page->gamerChoice()->yesOption(), page->gamerChoice()->yesOption()->labelRect().center());
    personClick(page->hoursChoice()->option(0), page->hoursChoice()->option(0)->labelRect().center());
    personWheel(page->genderDropdown());
    personKey(page, Qt::Key_Tab);
    personKey(page, Qt::Key_Space);
    EXPECT_EQ(watch.taken(), std::vector<std::string>{});

    repo->holdCurrentUser->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !veil->isVisible(); }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(page->usernameField()->text(), "ada_plays");
    EXPECT_EQ(page->genderDropdown()->currentText(), "Female");
    EXPECT_EQ(yesNo(page->gamerChoice()), "No");
    EXPECT_EQ(ticked(page->hoursChoice(), 3), QStringList{"> 25 Hrs"});
    QWidget* first = page->findChild<QWidget*>(edit ? "BackArrow" : "UploadPictureButton");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), first)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  }
}

// NEXT with a profile that names no device opens the validation dialog; its "Continue" closes it,
// by a click, Enter or Space, and the form takes input again.
TEST_F(AccountPagesTest, ValidationDialogContinueClosesIt) {
  UserResponseModel record = adaRecord();
  User& u = record.currentUser.user;
  u.gender = "FEMALE";
  u.country = "INDIA";
  u.hoursPerWeek = 10;
  u.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
  repo->currentUser = [record] { return record; };
  SignupPage page(accountServices(), true, signupOptions());
  showActive(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().username == "ada_plays"; }, 2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.findChild<LoadingWidget*>()->isVisible(); }, 2000));
  enum class Way { click, enter, space };
  for (const Way way : {Way::click, Way::enter, Way::space}) {
    SCOPED_TRACE(way == Way::click ? "click" : way == Way::enter ? "Enter" : "Space");
    page.findChild<ScrollPane*>()->ensureWidgetVisible(page.nextButton());
    QCoreApplication::processEvents();
    personClick(page.nextButton());
    QPointer<KitDialog> dialog;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (auto* d : page.window()->findChildren<KitDialog*>())
            if (d->isVisible()) dialog = d;
          return !dialog.isNull();
        },
        2000));
    auto* button = dialog->findChild<CustomButton*>("button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Continue");
    if (way == Way::click)
      personClick(button);
    else
      personKey(dialog, way == Way::enter ? Qt::Key_Return : Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, 2000))
        << "the dialog stayed open";
    EXPECT_TRUE(repo->signups.empty());
  }
  // Nothing modal is left over the form: a click ticks the device the dialog asked for.
  page.findChild<ScrollPane*>()->ensureWidgetVisible(page.devicesChoice());
  QCoreApplication::processEvents();
  personClick(page.devicesChoice()->option(2), page.devicesChoice()->option(2)->labelRect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticked(page.devicesChoice(), 3) == QStringList{"PC"}; }, 2000));
}

// The wheel over a closed drop-down scrolls the form and leaves the answer alone: Male stays
// Male, India stays India and its state stays chosen.
TEST_F(AccountPagesTest, WheelOverAClosedDropDownScrollsTheForm) {
  UserResponseModel record = adaRecord();
  User& u = record.currentUser.user;
  u.gender = "MALE";
  u.country = "INDIA";
  u.state = "Goa";
  repo->currentUser = [record] { return record; };
  SignupPage page(accountServices(), true, signupOptions());
  showActive(page, {900, 420});
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().userResponseModel.has_value(); }, 2000));
  QCoreApplication::processEvents();
  auto* pane = page.findChild<ScrollPane*>();
  ASSERT_NE(pane, nullptr);
  QScrollBar* bar = pane->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  auto* state = page.findChild<CustomDropdownWidget*>("StateDropdown");
  ASSERT_NE(state, nullptr);
  for (CustomDropdownWidget* box : {page.genderDropdown(), page.countryDropdown(), state}) {
    SCOPED_TRACE(box->objectName().toStdString());
    pane->ensureWidgetVisible(box);
    QCoreApplication::processEvents();
    const QString shown = box->currentText();
    const int before = bar->value();
    personWheel(box, before == bar->maximum() ? 1 : -1);
    QCoreApplication::processEvents();
    EXPECT_EQ(box->currentText(), shown);
    EXPECT_NE(bar->value(), before) << "the form did not scroll";
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(page.bloc().state().gender, "MALE");
  EXPECT_EQ(page.bloc().state().country, "INDIA");
  EXPECT_EQ(page.bloc().state().state, "Goa");
}

// The keyboard starts on the form's first control and Tab follows the page down: the State list,
// made anew for the loaded country, comes right after Country; the page itself (a stop to
// scroll by keys) only after NEXT. A name the service reports taken is still sent by NEXT.
TEST_F(AccountPagesTest, ProfileFormTabsTopToBottomAndSendsATakenName) {
  UserResponseModel record = adaRecord("taken_name");
  User& u = record.currentUser.user;
  u.gender = "FEMALE";
  u.country = "INDIA";
  u.state = "Goa";
  u.hoursPerWeek = 0;
  u.dob = QDateTime(QDate(1998, 3, 14), QTime(0, 0));
  u.devicesUsed = {"PC"};
  repo->currentUser = [record] { return record; };
  repo->signupAnswer = [](const nlohmann::ordered_json&) { return User{}; };
  for (const bool edit : {true, false}) {
    SCOPED_TRACE(edit ? "editing" : "creating");
    repo->signups.clear();
    SignupPage page(accountServices(), edit, signupOptions());
    showActive(page);
    // At rest: the record loaded and the veil of the load gone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return page.bloc().state().userResponseModel.has_value() && !page.findChild<LoadingWidget*>()->isVisible();
        },
        2000));
    QCoreApplication::processEvents();
    QWidget* first = page.findChild<QWidget*>(edit ? "BackArrow" : "UploadPictureButton");
    EXPECT_EQ(QApplication::focusWidget(), first);

    std::vector<QWidget*> order;
    for (int i = 0; i < 40; ++i) {
      order.push_back(QApplication::focusWidget());
      personKey(&page, Qt::Key_Tab);
      if (QApplication::focusWidget() == first) break;
    }
    auto at = [&](QWidget* w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
    auto* state = page.findChild<CustomDropdownWidget*>("StateDropdown");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(at(state), at(page.countryDropdown()) + 1);
    EXPECT_EQ(at(page.dateOfBirthField()->lineEdit()), at(state) + 1);
    EXPECT_LT(at(page.usernameField()->lineEdit()), at(page.genderDropdown()));
    EXPECT_LT(at(page.englishChoice()->noOption()), at(page.nextButton()));
    EXPECT_EQ(at(page.findChild<ScrollPane*>()), at(page.nextButton()) + 1);
    // Every stop of the form, up to NEXT, lies after the one before it as the page reads: lower
    // down, or on the same line further right.
    QWidget* content = page.findChild<ScrollPane*>()->widget();
    std::optional<QRect> before;
    for (QWidget* w : order) {
      if (w == page.nextButton()) break;
      if (!content->isAncestorOf(w)) continue;  // the header's back arrow
      const QRect r(w->mapTo(content, QPoint()), w->size());
      if (before) {
        const bool sameLine = r.top() < before->bottom() && before->top() < r.bottom();
        EXPECT_TRUE(sameLine ? r.left() > before->left() : r.top() > before->top())
            << w->objectName().toStdString() << " at (" << r.x() << "," << r.y() << ") comes after a stop at ("
            << before->x() << "," << before->y() << ")";
      }
      before = r;
    }

    QLineEdit* name = page.usernameField()->lineEdit();
    name->setFocus(Qt::MouseFocusReason);
    name->selectAll();
    QTest::keyClicks(name, "taken_name");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.usernameField()->errorText() == std::optional<QString>("User name is not available"); },
        2000));
    ASSERT_TRUE(tabTo(&page, page.nextButton()));
    personKey(&page, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return repo->signups.size() == 1; }, 2000));
    EXPECT_EQ(repo->signups[0]["username"], "taken_name");
    EXPECT_EQ(repo->signups[0]["hours_per_week"], 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result != Result::loading; }, 2000));
  }
}

// "Upload from device" opens Qt's file chooser in the kit's dark look, not the desktop's light
// one; the picture chosen in it shows in the preview.
TEST_F(AccountPagesTest, ProfileFormPreviewShowsThePickedPicture) {
  QTemporaryDir dir;
  const QString file = dir.filePath("me.png");
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(file));
  storeUser("ada_new");
  SignupPage page(accountServices(), false, signupOptions());
  showActive(page);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().getUserResult == Result::error; }, 2000));
  page.bloc().add(UsernameChanged{"ada_new"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().isUserNameAvailable; }, 2000));

  // The chooser runs its own loop: it is looked at and answered from a timer.
  bool looked = false;
  int ticks = 0;
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QFileDialog* chooser = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) chooser = d;
    if (!chooser) {
      // A chooser that never shows must not leave the test waiting in a dialog's loop.
      if (++ticks == 500) {
        watch.stop();
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
      }
      return;
    }
    watch.stop();
    looked = true;
    EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
    QTest::qWait(50);  // its folder listed
    const QImage shot = chooser->grab().toImage();
    const QColor ground = testing_support::commonestColour(shot);
    EXPECT_LT(qGray(ground.rgb()), 48) << "a light chooser: " << ground.name().toStdString();
    EXPECT_GE(testing_support::contrastRatio(testing_support::mostDistinctColour(shot, ground), ground), 4.5);
    for (QAbstractItemView* view : chooser->findChildren<QAbstractItemView*>()) {
      if (!view->isVisible() || qobject_cast<QHeaderView*>(view)) continue;
      const QColor inside = testing_support::commonestColour(view->viewport()->grab().toImage());
      EXPECT_LT(qGray(inside.rgb()), 48) << "a light file list: " << inside.name().toStdString();
    }
    for (QScrollBar* bar : chooser->findChildren<QScrollBar*>()) {
      if (!bar->isVisible()) continue;
      EXPECT_LT(testing_support::lightestOpaqueGrey(bar->grab().toImage()), 120) << "a light scroll bar";
    }
    // Whatever goes wrong below, the chooser is closed: a test that fails must not hang in
    // the chooser's own loop.
    QTimer::singleShot(10000, chooser, [chooser] { chooser->reject(); });
    auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setFocus();
    QTest::keyClicks(name, file);
    // The name field completes from the folder's listing, which arrives from another thread:
    // a completion list open under the field takes the first Return for itself.
    for (int i = 0; i < 5 && chooser->isVisible(); ++i) {
      if (name->completer() && name->completer()->popup()->isVisible()) name->completer()->popup()->hide();
      QTest::keyClick(name, Qt::Key_Return);
      if (chooser->isVisible()) QTest::qWait(100);
    }
  });
  watch.start();
  QTest::mouseClick(page.findChild<QAbstractButton*>("UploadPictureButton"), Qt::LeftButton);
  EXPECT_TRUE(looked);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().path == std::optional(file.toStdString()); }, 2000));
  auto* preview = qobject_cast<QLabel*>(page.picturePreview());
  ASSERT_NE(preview, nullptr);
  const QImage shown = preview->pixmap().toImage();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
}

using ProfilePageTest = AccountPagesTest;

// While the profile loads the overlay covers the page; a failed load shows the stored tester,
// a loaded one the service's.
TEST_F(ProfilePageTest, ShowsTheLoaderThenTheServiceOrTheStoredUser) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the load fails" : "the load succeeds");
    storeUser("stored_ada");
    // A repository whose current-user answer waits for the test.
    auto gated = std::make_shared<ScriptedAuthRepository>();
    gated->holdCurrentUser = std::make_shared<SharedOutcome>();
    if (!fails) gated->currentUser = [] { return adaRecord("served_ada"); };
    ProfileBloc::Deps deps;
    deps.repository = gated;
    deps.logout = []() -> QCoro::Task<> { co_return; };
    ProfilePage page(accountServices(), {}, deps);
    showActive(page);
    auto* busy = page.findChild<LoadingWidget*>();
    ASSERT_NE(busy, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(busy->isVisible()); }, 2000));
    gated->holdCurrentUser->finish();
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
  ProfilePage page(accountServices(), {}, deps);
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
