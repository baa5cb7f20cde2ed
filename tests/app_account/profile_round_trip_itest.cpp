// The profile form against the fake service, as a tester uses it: every answer changed through
// its control, saved, the form opened again. It shows what was saved, and NEXT pressed without a
// change sends the very same request again.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <memory>

#include "app/account/signup_page.h"
#include "app/common/form_controls.h"
#include "app/data/graphql/graphql_service.h"
#include "app_remote/support/fake_service.h"
#include "person.h"

using namespace account;
using namespace testing_support;

namespace {

// Requests are counted and read back from the fake service under this path, so the waits below
// depend on it matching what the form sends to.
constexpr const char* kSave = "playtest/api/user/v1/update-user-details";

// Texts are written as the controls label them, since pick() looks entries up by text and answer()
// compares option labels. A value that differs from its label, such as "10-20 hrs" for "10-20
// Hrs", would leave that option unclicked.
struct Answers {
  QString username;
  QString gender;
  QString country;
  QString state;  // empty: the first state the list offers
  QString dateOfBirth;
  QStringList devices;
  QString hours;
  bool gamer = true;
  bool english = true;
};

// Reads options 0 to 2 and keeps their order, so callers that don't care about order must sort. It
// serves both the devices and the hours, which are each taken to have three options.
QStringList ticked(TickList* list) {
  QStringList out;
  for (size_t i = 0; i < 3; ++i)
    if (list->option(i)->isTicked()) out << list->option(i)->label();
  return out;
}

// An unanswered row gives nullopt rather than false, so a form that lost a "no" is told apart from
// one that shows it.
std::optional<bool> shown(YesNoSelectorRow* row) {
  if (row->yesOption()->isTicked()) return true;
  if (row->noOption()->isTicked()) return false;
  return std::nullopt;
}

// Drives a real SignupPage window against the fake service: open() loads the form, answer() fills
// it, save() presses NEXT and hands back the request body, and expectShows() compares a reopened
// form with both the answers and that body.
class ProfileRoundTrip : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before signing in.
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    testing_support::waitFor(services().graphQL().rebuild());
  }

  // Upload and identity are replaced by coroutines that finish at once. The page comes back shown,
  // active and with the user loaded, which the clicks and key presses of the other helpers rely
  // on.
  std::unique_ptr<SignupPage> open(bool edit) {
    SignupPage::Options o;
    o.deps.upload = [](std::string, std::string) -> QCoro::Task<> { co_return; };
    o.deps.setIdentity = []() -> QCoro::Task<> { co_return; };
    auto page = std::make_unique<SignupPage>(services().accountServices(), edit, o);
    page->resize(1280, 1000);
    page->show();
    page->activateWindow();
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->bloc().state().userResponseModel.has_value(); }, 5000));
    QCoreApplication::processEvents();
    return page;
  }

  // A click where the control shows, the form scrolled to it first.
  static void click(QWidget* control, QPoint at = QPoint(-1, -1)) {
    // The walk goes on to the topmost parent instead of stopping at the first scroll area, so a
    // control inside nested panes is brought into view in each of them.
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
      if (auto* pane = qobject_cast<QScrollArea*>(up)) pane->ensureWidgetVisible(control);
    QCoreApplication::processEvents();
    personClick(control, at);
  }

  // Opens the list with the mouse and takes the entry with the keyboard.
  void pick(CustomDropdownWidget* box, const QString& text) {
    ASSERT_NE(box, nullptr);
    click(box);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, 2000));
    // An empty text means "first entry offered". The row is then count() - 1, which serves just to
    // make the check below fail on an empty list; the entry taken is chosen separately.
    const int row = text.isEmpty() ? box->count() - 1 : box->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    // The qualified call reaches Qt's item model, as the widget's own model() returns a different
    // object, the one asked about hint entries below.
    box->view()->setCurrentIndex(box->QComboBox::model()->index(text.isEmpty() ? 0 : row, 0));
    // When entry 0 is a hint and not an answer, the first real entry is at index 1.
    if (text.isEmpty() && box->model().isHintEntry(0))
      box->view()->setCurrentIndex(box->QComboBox::model()->index(1, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    QCoreApplication::processEvents();
  }

  void answer(SignupPage& page, const Answers& a) {
    QLineEdit* name = page.usernameField()->lineEdit();
    name->setFocus(Qt::MouseFocusReason);
    name->selectAll();
    QTest::keyClicks(name, a.username);
    pick(page.genderDropdown(), a.gender);
    pick(page.countryDropdown(), a.country);
    // The state list is looked up again on each poll, as it may not exist or be visible until the
    // country has been taken.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto* s = page.findChild<CustomDropdownWidget*>("StateDropdown");
          return s && s->isVisible();
        },
        2000));
    pick(page.findChild<CustomDropdownWidget*>("StateDropdown"), a.state);

    click(page.dateOfBirthField()->lineEdit());
    DatePickerDialog* picker = nullptr;
    // The lambda stores the dialog in picker as it finds it, so the pointer is set once the wait
    // succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (picker = page.findChild<DatePickerDialog*>()) != nullptr; }, 2000));
    picker->dateInput()->selectAll();
    QTest::keyClicks(picker->dateInput(), a.dateOfBirth);
    QTest::keyClick(picker->dateInput(), Qt::Key_Return);
    // Dates are day first: "14/03/1998" is the 14th of March. The wait ends when the form's field
    // shows exactly the typed text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.dateOfBirthField()->text() == a.dateOfBirth; }, 2000));

    for (size_t i = 0; i < 3; ++i) {
      TickOption* device = page.devicesChoice()->option(i);
      // Devices are clicked just where the tick differs from the wanted one, because earlier ticks
      // may be loaded with the form. With Android and iOS ticked and only PC wanted, all three get
      // a click.
      if (device->isTicked() != a.devices.contains(device->label())) click(device, device->labelRect().center());
    }
    for (size_t i = 0; i < 3; ++i)
      if (TickOption* h = page.hoursChoice()->option(i); h->label() == a.hours) click(h, h->labelRect().center());
    for (auto [row, value] : {std::pair{page.gamerChoice(), a.gamer}, std::pair{page.englishChoice(), a.english}}) {
      TickOption* option = value ? row->yesOption() : row->noOption();
      click(option, option->labelRect().center());
    }
    // Typing reaches the bloc's state separately from the field, so this waits for the name to
    // arrive before a caller presses NEXT.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().username == a.username.toStdString(); }, 5000));
  }

  // Presses NEXT, waits for one more recorded request than before and then for the bloc to report
  // success, and returns the body of the newest request. A request being counted doesn't yet mean
  // its answer was handled.
  Json save(SignupPage& page) {
    const int before = service().count(kSave);
    click(page.nextButton());
    EXPECT_TRUE(QTest::qWaitFor([&] { return service().count(kSave) == before + 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().result == Result::success; }, 5000));
    const Json all = service().requests(kSave);
    return all.empty() ? Json::object() : all.back()["body"];
  }

  void expectShows(SignupPage& page, const Answers& a, const Json& saved) {
    EXPECT_EQ(page.usernameField()->text(), a.username);
    EXPECT_EQ(page.genderDropdown()->currentText(), a.gender);
    EXPECT_EQ(page.countryDropdown()->currentText(), a.country);
    auto* state = page.findChild<CustomDropdownWidget*>("StateDropdown");
    ASSERT_NE(state, nullptr);
    // The state is compared with the saved body and not with the answers, where it may be empty to
    // mean the first entry offered.
    EXPECT_EQ(state->currentText().toStdString(), saved["state"].get<std::string>());
    EXPECT_EQ(page.dateOfBirthField()->text(), a.dateOfBirth);
    QStringList devices = ticked(page.devicesChoice());
    // Both lists are sorted because ticked() follows the form's order while the case lists devices
    // in its own.
    devices.sort();
    QStringList wanted = a.devices;
    wanted.sort();
    EXPECT_EQ(devices, wanted);
    // Comparing with a one-entry list also fails if a second hours option is ticked.
    EXPECT_EQ(ticked(page.hoursChoice()), QStringList{a.hours});
    EXPECT_EQ(shown(page.gamerChoice()), std::optional<bool>(a.gamer));
    EXPECT_EQ(shown(page.englishChoice()), std::optional<bool>(a.english));
  }
};

}  // namespace

// The cases run against one service, so each later one starts from what the case before it saved.
// The number sent for the hours is the lower end of the range: 25 for "> 25 Hrs", 0 for "< 10 Hrs"
// and 10 for "10-20 Hrs".
TEST_F(ProfileRoundTrip, ReopenedFormShowsEveryAnswerAndResendsItUnchanged) {
  const struct {
    bool edit;
    Answers answers;
    int hoursSent;
  } cases[] = {
      {true,
       {"ada_round", "Other", "United States", "", "05/06/1990", {"Android", "iOS"}, "> 25 Hrs", false, false},
       25},
      {false, {"ada_again", "Male", "India", "Goa", "14/03/1998", {"PC"}, "< 10 Hrs", true, true}, 0},
      {true, {"ada_third", "Female", "India", "Kerala", "01/01/2000", {"PC", "iOS"}, "10-20 Hrs", true, false}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers.username.toStdString());
    Json first;
    {
      auto page = open(c.edit);
      answer(*page, c.answers);
      // A failed ASSERT inside answer() leaves that helper alone, so the test must stop itself
      // before saving a half-filled form.
      if (HasFatalFailure()) return;
      first = save(*page);
    }
    EXPECT_EQ(first["username"], c.answers.username.toStdString());
    EXPECT_EQ(first["gender"], c.answers.gender.toUpper().toStdString());
    EXPECT_EQ(first["hours_per_week"], c.hoursSent);
    EXPECT_EQ(first["is_gamer"], c.answers.gamer);
    EXPECT_EQ(first["comfortable_with_english"], c.answers.english);
    EXPECT_EQ(first["isOnboarding"], !c.edit);

    // The first page was destroyed with its block, so what this one shows can't be left over from
    // the old widgets.
    auto page = open(c.edit);
    expectShows(*page, c.answers, first);
    // Comparing the whole body also covers the fields not checked one by one above, such as the
    // date of birth, state and devices.
    EXPECT_EQ(save(*page), first);
  }
}

// Texts longer than the form shows come back from the service cut. A save never sends a cut text
// back in place of the service's own: the form refuses the cut username in words until the tester
// gives another, and leaves out the other cut texts, which the service keeps as they are.
TEST_F(ProfileRoundTrip, TextsReadBackCutAreNeverSavedInPlaceOfTheServicesOwn) {
  // Four characters and 2996 more make 3000, the same length as the other two texts.
  const std::string longName = "ada_" + std::string(2996, 'x');
  const std::string longDiscord = std::string(3000, 'd');
  const std::string longState = std::string(3000, 's');
  Json user = service().state()["user"];
  user["username"] = longName;
  user["discord_username"] = longDiscord;
  user["state"] = longState;
  service().setState({{"user", user}});

  auto page = open(true);
  const QString shownName = page->usernameField()->text();
  // 1001 is 1000 characters of text and the ellipsis U+2026, which counts as one QChar.
  EXPECT_EQ(shownName.size(), 1001);
  EXPECT_TRUE(shownName.endsWith(QChar(0x2026)));

  // Another answer changed and NEXT pressed: nothing is sent, and the name is refused in words.
  pick(page->genderDropdown(), "Female");
  const int before = service().count(kSave);
  click(page->nextButton());
  EXPECT_TRUE(QTest::qWaitFor([&] { return page->usernameField()->errorText().has_value(); }, 5000));
  EXPECT_EQ(page->usernameField()->errorText(), QString(kUsernameTooLong));
  // Checked after the error has appeared, so the press has already been dealt with when the count
  // is compared.
  EXPECT_EQ(service().count(kSave), before);
  EXPECT_EQ(service().state()["user"]["username"], longName);

  // A name pasted over the bound is refused the same way.
  QLineEdit* name = page->usernameField()->lineEdit();
  // Select-all makes the paste replace the old text in a single edit, instead of one key event for
  // each of a thousand characters.
  const auto paste = [&](const QString& text) {
    name->setFocus(Qt::MouseFocusReason);
    QTest::keySequence(name, QKeySequence::SelectAll);
    QGuiApplication::clipboard()->setText(text);
    QTest::keySequence(name, QKeySequence::Paste);
  };
  paste(QString(1001, 'y'));
  // The field itself keeps all 1001 characters, one over the bound. The refusal comes from the
  // error text and not from the input being clipped.
  EXPECT_EQ(name->text(), QString(1001, 'y'));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->usernameField()->errorText() == QString(kUsernameTooLong); }, 5000));

  // A name of its own goes through; the other cut texts are left out, and stay whole.
  paste(QString(1000, 'z'));
  // Exactly 1000 characters are accepted, so the bound is inclusive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->bloc().state().username == std::string(1000, 'z'); }, 10000));
  const Json sent = save(*page);
  EXPECT_EQ(sent["username"], std::string(1000, 'z'));
  // The gender picked before the refused press is still sent, so the refusal doesn't lose other
  // changes.
  EXPECT_EQ(sent["gender"], "FEMALE");
  EXPECT_FALSE(sent.contains("discord_username"));
  EXPECT_FALSE(sent.contains("state"));
  const Json kept = service().state()["user"];
  EXPECT_EQ(kept["username"], std::string(1000, 'z'));
  EXPECT_EQ(kept["discord_username"], longDiscord);
  EXPECT_EQ(kept["state"], longState);
}
