// The dialogs of a multi-session break on the test bed's X server, where the keyboard goes to
// the window the server has focused: the overview the status card opens by itself after a second
// and the completion dialog the break countdown shows on its third tick can be up together, and
// the keys a tester types must reach the top one, then the one under it once it closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <tuple>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_details_actions.h"
#include "app/playtest/widgets/status_card.h"
#include "app_local/support/scratch_store.h"
#include "person.h"
#include "support/details_states.h"

using namespace std::chrono_literals;

namespace {

class StateFeed : public Bloc<PlaytestDetailsState> {
 public:
  StateFeed() : Bloc(PlaytestDetailsState{}) {}
  void push(PlaytestDetailsState s) { emitState(std::move(s)); }
};

class NoConnectivity : public ConnectivitySource {
 public:
  ConnectionKinds current() const override { return {ConnectionKind::wifi}; }
};

// How the tester closes the completion dialog: Return on its button, or a click on it.
enum class Close { returnKey, click };

class BreakDialogs : public testing_support::ScratchStore,
                     public testing::WithParamInterface<std::tuple<QSize, Close>> {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
    ScratchStore::SetUp();
  }
  void TearDown() override {
    page_.reset();
    window_.reset();
    ScratchStore::TearDown();
  }

  // The details screen of a multi-session playtest whose break has just begun, in a window of
  // `size` that has the keyboard.
  void open(QSize size) {
    constexpr int64_t kId = 31;
    kv().setBool("has_tooltip_shown_" + std::to_string(kId), true);  // the overview opens by itself
    PlaytestDetailsState s =
        testing_support::detailsState(RequestType::playtest, SessionType::multiSession, 600, "600", "PENDING", "", kId);
    s.response->request->playtestDays = 3;
    s.response->request->daysCompleted = 1;
    s.response->request->sessionBreak = 600;
    s.breaktime = 600;
    feed_.push(s);

    uploads::Hooks hooks;
    hooks.clock = &clock_;
    ActionServices actions;
    actions.prefs = &prefs();
    actions.clock = &clock_;
    const QDateTime start = QDateTime::currentDateTime();
    actions.now = [this, start] { return start.addMSecs(clock_.now().count()); };
    DetailsPageServices services{feed_,
                                 [](int64_t) {},
                                 [](int64_t) {},
                                 [](int64_t) {},
                                 hooks,
                                 tracker_,
                                 [](bool) {},
                                 [](const std::string&, const std::string&) {},
                                 [] { return int64_t{1'000'000}; },
                                 [](const std::string&, const QVariantMap&) {},
                                 &prefs(),
                                 actions};
    window_ = std::make_unique<QWidget>();
    window_->resize(size);
    page_ = std::make_unique<PlaytestDetailsPage>("31", "Playtests", std::move(services), window_.get());
    page_->resize(size);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // A key as the X server delivers it: to the window that has the keyboard, none when no window
  // has it.
  static void type(Qt::Key key) {
    QWindow* focused = QGuiApplication::focusWindow();
    ASSERT_NE(focused, nullptr) << "no window has the keyboard";
    QTest::keyClick(focused, key);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Waits (bounded) until the X server has handed the keyboard to `dialog` and Qt has moved it
  // there; false when it never does.
  static bool hasKeyboard(QWidget* dialog) {
    return QTest::qWaitFor([&] { return dialog && QApplication::activeWindow() == dialog; }, 2000);
  }

  ManualClock clock_;
  StateFeed feed_;
  NoConnectivity connectivity_;
  details::NetworkTracker tracker_{connectivity_};
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<PlaytestDetailsPage> page_;
};

TEST_P(BreakDialogs, TheTopDialogTakesTheKeyboardAndGivesItBackWhenItCloses) {
  const auto [size, closeBy] = GetParam();
  open(size);
  if (HasFatalFailure()) return;

  // A second in: the overview, whose one stop is its close icon.
  clock_.advance(1s);
  QPointer<KitDialog> overview = page_->statusCard()->overview();
  ASSERT_NE(overview, nullptr);
  auto* close = overview->findChild<QAbstractButton*>("close");
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(hasKeyboard(overview));
  EXPECT_EQ(QApplication::focusWidget(), close);

  // Three seconds into the break: the completion dialog opens over it and takes the keyboard.
  clock_.advance(2s);
  QPointer<KitDialog> done;
  for (auto* d : window_->findChildren<KitDialog*>())
    if (d != overview && d->isVisible()) done = d;
  ASSERT_NE(done, nullptr) << "no completion dialog";
  ASSERT_TRUE(overview) << "the overview closed under it";
  auto* gotIt = done->findChild<CustomButton*>();
  ASSERT_NE(gotIt, nullptr);
  ASSERT_TRUE(hasKeyboard(done)) << "the completion dialog over the overview has no keyboard";
  EXPECT_EQ(QApplication::focusWidget(), gotIt);

  // Tab stays on its one button; Escape does not close it (only "Got it!" does), nor the
  // overview under it.
  type(Qt::Key_Tab);
  EXPECT_EQ(QApplication::activeWindow(), done);
  EXPECT_EQ(QApplication::focusWidget(), gotIt);
  type(Qt::Key_Escape);
  ASSERT_TRUE(done);
  ASSERT_TRUE(overview);
  EXPECT_EQ(QApplication::activeWindow(), done);
  EXPECT_EQ(QApplication::focusWidget(), gotIt);
  if (closeBy == Close::returnKey) {
    type(Qt::Key_Return);
  } else {
    testing_support::personClick(gotIt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_FALSE(done) << "\"Got it!\" did not close the completion dialog";
  ASSERT_TRUE(overview);

  // The overview under it has the keyboard again, on its close icon.
  ASSERT_TRUE(hasKeyboard(overview)) << "the overview did not take the keyboard back";
  EXPECT_EQ(QApplication::focusWidget(), close);
  // Tab stays in it (a small window adds its scrolling days to the stops).
  type(Qt::Key_Tab);
  EXPECT_EQ(QApplication::activeWindow(), overview);
  EXPECT_TRUE(overview->isAncestorOf(QApplication::focusWidget()));
  type(Qt::Key_Escape);
  EXPECT_FALSE(overview) << "Escape did not close the overview";
}

// Two dialogs of the kit opened one after the other over a window, whatever opens them: the
// second takes the keyboard; when the first is closed under it (by its own code, as a dialog
// whose reason has passed is), the second stays open with the keyboard and Return still reaches
// it.
TEST(StackedDialogs, TheTopOneOutlivesTheOneUnderItAndKeepsTheKeyboard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test bed's display";
  QWidget window;
  window.resize(720, 600);
  auto* field = new QPushButton("field", &window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  field->setFocus();
  auto open = [&](const QString& title) {
    auto self = std::make_shared<QPointer<KitDialog>>();
    *self = showYouDidItDialog(
        field, "Got it!", title, "", Qt::white, [self] { (*self)->closeDialog(); }, "Heading");
    return QPointer<KitDialog>(*self);
  };
  QPointer<KitDialog> first = open("first");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == first; }, 2000));
  QPointer<KitDialog> second = open("second");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == second; }, 2000))
      << "the second dialog has no keyboard";

  first->closeDialog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  ASSERT_TRUE(second) << "closed with the dialog under it";
  EXPECT_TRUE(second->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == second; }, 2000));
  EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget()));
  ASSERT_NE(QGuiApplication::focusWindow(), nullptr);
  QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second) << "Return did not reach the dialog left on top";
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, BreakDialogs,
                         testing::Combine(testing::Values(QSize(720, 600), QSize(1100, 1000)),
                                          testing::Values(Close::returnKey, Close::click)),
                         [](const testing::TestParamInfo<std::tuple<QSize, Close>>& info) {
                           const QSize size = std::get<0>(info.param);
                           return std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                                  (std::get<1>(info.param) == Close::returnKey ? "_Return" : "_Click");
                         });

}  // namespace
