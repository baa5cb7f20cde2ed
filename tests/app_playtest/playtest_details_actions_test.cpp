/*
 * Tests the row of actions on the playtest details page, first as plain values and then as a live
 * widget. The model tests feed hand-made states to rowModel and showsActionRow and compare what
 * should be visible. The ActionsTest fixture puts the real row over a store and a navigator, and
 * records analytics, time zone calls, tab changes, recording starts and pushed pages in one log.
 * That single log lets the tests check the order of effects as well as their presence. A tap on
 * "Playtest now" goes through the log entry, the time zone, the blocking checks and the NDA before
 * recording starts.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_details_actions.h"
#include "app/routes/navigator.h"
#include "app_local/support/scratch_store.h"
#include "support/details_states.h"
#include "app/utils/clock.h"

using namespace actions;
using RT = RequestType;
using ST = SessionType;
using Json = nlohmann::ordered_json;

namespace {

// The two ids return in the expectations: 41 is the request, matched against downloads and
// uploads, and 5531 is the response, used for the time zone and the stored NDA.
PlaytestDetailsState state(RT::Value type, ST::Value session, int64_t duration = 600, std::string accepted = "0",
                           std::string surveyId = "") {
  auto s =
      testing_support::detailsState(type, session, duration, std::move(accepted), "PENDING", std::move(surveyId), 41);
  s.response->response->id = 5531;
  return s;
}

// Returns a pointer into the state's first day, so the state must outlive it and must have a graph
// response with at least one day.
const PlaytestDayData* day(const PlaytestDetailsState& s) { return &s.graphResponse->dayWise->front().second; }

}  // namespace

TEST(ActionsModel, WhatTheRowShows) {
  struct Case {
    const char* name;
    PlaytestDetailsState s;
    bool bar, countdown, playtestNow, takeSurvey;
    int alpha;
  };
  // Takes a copy, changes it and hands it back, so a table row can describe its difference from a
  // plain state in place.
  auto with = [](PlaytestDetailsState s, auto change) {
    change(s);
    return s;
  };
  // The download names its request as text, "41", while the state holds the id as a number; the
  // two have to match for the bar to appear.
  const Json ownDownload{{"progress", 40.0}, {"req_id", "41"}};
  // "Playtest now" goes once accepted reaches the duration, 600 of 600, except for a concept test.
  // A non-empty upload list under "41" hides it in a multi-session playtest, but an empty list
  // does not. A download counts only for this request and below 100. A break shows its countdown
  // only while days remain, 1 of 3, and after 3 of 3 neither the countdown nor the button is left.
  // A playtest without a survey request still offers the survey once the survey id has 5
  // characters.
  const Case cases[] = {
      {"time left", state(RT::playtest, ST::singleSession, 600, "300"), false, false, true, false, kDimAlpha},
      {"exactly done", state(RT::playtest, ST::singleSession, 600, "600"), false, false, false, false, kBrightAlpha},
      {"a concept test stays open", state(RT::playtest, ST::conceptTest, 600, "600"), false, false, true, false,
       kDimAlpha},
      {"a ready concept test",
       with(state(RT::both, ST::conceptTest, 600, "30"), [](auto& s) { s.isTaskCompleted = true; }), false, false, true,
       true, kBrightAlpha},
      {"a length that is not a number", state(RT::playtest, ST::singleSession, 600, "9oo"), false, false, true, false,
       kDimAlpha},
      {"survey requests never record", state(RT::survey, ST::survey, 600, "0"), false, false, false, true,
       kBrightAlpha},
      {"both: survey dimmed until done", state(RT::both, ST::singleSession, 600, "100"), false, false, true, true,
       kDimAlpha},
      {"multi-session with an upload pending",
       with(state(RT::playtest, ST::multiSession),
            [](auto& s) {
              s.allUploads = Json{{"41", Json::array({{{"path", "/a.mp4"}}})}};
            }),
       false, false, false, false, kDimAlpha},
      {"multi-session with an empty record",
       with(state(RT::playtest, ST::multiSession),
            [](auto& s) {
              s.allUploads = Json{{"41", Json::array()}};
            }),
       false, false, true, false, kDimAlpha},
      {"own download", with(state(RT::both, ST::singleSession), [&](auto& s) { s.downloadPercentage = ownDownload; }),
       true, false, false, false, kDimAlpha},
      {"another request's download",
       with(state(RT::both, ST::singleSession),
            [](auto& s) {
              s.downloadPercentage = Json{{"progress", 40.0}, {"req_id", "42"}};
            }),
       false, false, true, true, kDimAlpha},
      {"a finished download",
       with(state(RT::both, ST::singleSession),
            [](auto& s) {
              s.downloadPercentage = Json{{"progress", 100.0}, {"req_id", "41"}};
            }),
       false, false, true, true, kDimAlpha},
      {"a break",
       with(state(RT::playtest, ST::multiSession),
            [](auto& s) {
              s.breaktime = 600;
              s.response->request->daysCompleted = 1;
              s.response->request->playtestDays = 3;
            }),
       false, true, false, false, kDimAlpha},
      {"a break after the last day",
       with(state(RT::playtest, ST::multiSession),
            [](auto& s) {
              s.breaktime = 600;
              s.response->request->daysCompleted = 3;
              s.response->request->playtestDays = 3;
            }),
       false, false, false, false, kDimAlpha},
      {"survey id of 4 characters", state(RT::playtest, ST::singleSession, 600, "600", "abcd"), false, false, false,
       false, kBrightAlpha},
      {"survey id of 5 characters", state(RT::playtest, ST::singleSession, 600, "600", "abcde"), false, false, false,
       true, kBrightAlpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowModel m = rowModel(c.s, day(c.s));
    EXPECT_EQ(m.progressBar, c.bar);
    EXPECT_EQ(m.countdown, c.countdown);
    EXPECT_EQ(m.playtestNow, c.playtestNow);
    EXPECT_EQ(m.takeSurvey, c.takeSurvey);
    // The alpha is compared even where "Take Survey" is hidden, so the model has to fill it in for
    // every state.
    EXPECT_EQ(m.takeSurveyAlpha, c.alpha);
  }
  // Index 9 is the "own download" row, whose progress of 40 becomes 0.4. A row added before it
  // shifts the index.
  EXPECT_DOUBLE_EQ(rowModel(cases[9].s, day(cases[9].s)).progress, 0.4);
  // A null day is valid input here. The button is outlined when a survey is requested beside the
  // playtest, and not when the playtest stands alone.
  EXPECT_TRUE(rowModel(state(RT::both, ST::singleSession), nullptr).playtestNowOutlined);
  EXPECT_FALSE(rowModel(state(RT::playtest, ST::singleSession), nullptr).playtestNowOutlined);
  // Nothing loaded: no button that needs a request, and "Take Survey" follows the non-playtest rule.
  EXPECT_FALSE(rowModel(PlaytestDetailsState{}, nullptr).playtestNow);
}

// Decides whether the details page shows the row at all, apart from which buttons the row would
// hold.
TEST(ActionsModel, WhereTheDetailsPagePlacesTheRow) {
  struct Case {
    const char* name;
    // Each change is applied to a fresh state, so a case differs from the open playtest only by
    // what its lambda sets.
    std::function<void(PlaytestDetailsState&)> change;
    bool shown;
  } cases[] = {
      {"open playtest", [](auto&) {}, true},
      {"not approved", [](auto& s) { s.response->response->statusToDisplay = "NOT_APPROVED"; }, false},
      {"not approved mock",
       [](auto& s) {
         s.response->response->statusToDisplay = "not_approved";
         s.response->request->isMock = true;
       },
       true},
      {"upcoming", [](auto& s) { s.response->request->availabilityStatus = PlaytestAvailabilityStatus::upcoming; },
       false},
      {"in progress", [](auto& s) { s.response->request->availabilityStatus = PlaytestAvailabilityStatus::inProgress; },
       true},
      {"past screener",
       [](auto& s) {
         s.response->request->availabilityStatus = PlaytestAvailabilityStatus::past;
         s.response->request->requestType = RT::screener;
       },
       true},
      {"survey submitted",
       [](auto& s) {
         // The record sits under day "1" and its id has five characters, the length at which the
         // row table above begins to count a survey id.
         SurveyData submitted;
         submitted.surveySubmissionId = "abcde";
         s.uploadResponse = SurveyResponse{{{"1", submitted}}};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = state(RT::both, ST::singleSession);
    c.change(s);
    EXPECT_EQ(showsActionRow(s), c.shown);
  }
}

namespace {

// The row over a real store and navigator; the controller's events, the analytics and the pages
// pushed are recorded in one sequence.
class ActionsTest : public testing_support::ScratchStore {
 protected:
  // The base set-up runs first because the services below take the address of its prefs(). The
  // pages are registered before any test can push one.
  void SetUp() override {
    ScratchStore::SetUp();
    for (const char* page : {"PlaytestNdaPage", "WebViewPage", "BottomNavPage"})
      navigator_.registerPage(page, [this, page](const QVariantMap& arguments) {
        // Each page writes its name and keeps its arguments when it is built, then returns an
        // empty widget, so a test sees the navigation without the real page.
        log_.push_back(std::string("page ") + page);
        arguments_.push_back(arguments);
        return new QWidget;
      });
    navigator_.attach(&root_);
    root_.resize(1280, 800);
    root_.show();
    // Gives the navigator a bottom route, so that a page pushed by a test can be popped again.
    navigator_.pushNamedAndRemoveAll("LoginPage");
    ActionServices s;
    s.navigator = &navigator_;
    s.prefs = &prefs();
    // The properties are dumped in insertion order, since Json is an ordered type here. The
    // expected strings must therefore list their keys in the same order as the row does.
    s.track = [this](const std::string& event, Json properties) { log_.push_back(event + " " + properties.dump()); };
    s.setTimeZone = [this](const std::optional<std::string>& id) {
      log_.push_back("time zone " + id.value_or("(none)"));
    };
    s.changeTab = [this](int64_t index) { log_.push_back("tab " + std::to_string(index)); };
    s.startRecording = [this] { log_.push_back("start"); };
    s.studioBaseUrl = [] { return std::string("https://studio.example/"); };
    s.clock = &clock_;
    // The row is a child of root_, which deletes it; the fixture's pointer only refers to it.
    row_ = new PlaytestDetailsActions(std::move(s), &root_);
    row_->show();
  }
  void show(const PlaytestDetailsState& s) {
    // The state is copied into the fixture first, because day() points into it and the row is
    // handed that pointer. Passing a day of the caller's temporary would leave it dangling.
    state_ = s;
    row_->setState(state_, day(state_));
  }
  KitDialog* dialog() {
    // Pending events run first so that a dialog just opened or closed has settled. Hidden dialogs
    // are skipped, as a closed one may still exist as a child.
    QApplication::processEvents();
    for (auto* d : root_.window()->findChildren<KitDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  // Matches the exact text and returns null if there is no such button, so a changed label shows
  // up as a missing button.
  static QAbstractButton* button(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QAbstractButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Runs the event loop until the condition holds, for 10 seconds at most, because the stored NDA
  // and headphone state are read and written asynchronously.
  bool settle(std::function<bool()> done) { return QTest::qWaitFor(done, 10000); }
  // Builds the log entry of a tap. The keys come out as page, targetAction, title, which is not
  // the order of the parameters.
  std::string cta(const char* action, const char* title = "Skyward", const char* page = "Skyward") {
    return std::string("CTA clicked ") + Json{{"page", page}, {"targetAction", action}, {"title", title}}.dump();
  }

  QWidget root_;
  Navigator navigator_;
  ManualClock clock_;
  PlaytestDetailsActions* row_ = nullptr;
  PlaytestDetailsState state_;
  std::vector<std::string> log_;
  std::vector<QVariantMap> arguments_;
};

}  // namespace

// A tap that is refused still logs its event and sends the time zone, in that order. None of the
// three blocks below may reach the NDA page or "start".
TEST_F(ActionsTest, BlockingChecksStopTheTapAfterTheTimeZone) {
  // A rejected mock: its dialog's "Contact Us" opens the support page.
  auto mock = state(RT::playtest, ST::singleSession);
  mock.response->request->isMock = true;
  mock.response->response->status = PlaytestResponseStatus::rejected;
  show(mock);
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  KitDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  // For a mock the event carries the title "mock playtest" in place of the playtest's own.
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Playtest now", "mock playtest"), "time zone 5531"}));
  QTest::mouseClick(button(d, "Contact Us"), Qt::LeftButton);
  ASSERT_EQ(arguments_.size(), 1u);
  EXPECT_EQ(arguments_[0].value("isSurvey"), false);
  // The base address from the fixture already ends in a slash, so the path is joined without a
  // second one.
  EXPECT_EQ(arguments_[0].value("url"), "https://studio.example/freshWidget");
  EXPECT_EQ(dialog(), nullptr);

  // Locked until the mock is done: "OOPS!", then the shell's home tab.
  log_.clear();
  auto locked = state(RT::playtest, ST::singleSession);
  locked.response->request->canPlay = false;
  show(locked);
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  d = dialog();
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(button(d, "CONTINUE"), Qt::LeftButton);
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Playtest now"), "time zone 5531", "page BottomNavPage"}));
  // The route is named HomePage although the page built for it is BottomNavPage, so the log and
  // the navigator show different names.
  EXPECT_EQ(navigator_.currentRoute()->name, "HomePage");
  EXPECT_EQ(arguments_.back().value("routeFrom"), "Playtest Details");
  EXPECT_EQ(arguments_.back().value("requestId"), 0);

  // Playing on another device: the warning only.
  log_.clear();
  auto elsewhere = state(RT::playtest, ST::singleSession);
  elsewhere.response->response->canPlayOnDevice = false;
  show(elsewhere);
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->findChild<PlaytestWarningDialog*>(), nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Playtest now"), "time zone 5531"}));
  d->closeDialog();
  // Closing the warning must release the row, or later taps would be ignored.
  EXPECT_FALSE(row_->busy());
}

// With no NDA stored for the response, the tap opens the NDA page and the row stays busy until
// that page is popped. Only the result "accepted" leads to a recording.
TEST_F(ActionsTest, TheNdaGateStartsOnlyOnAcceptance) {
  show(state(RT::playtest, ST::singleSession));
  // Two quick taps: one page, one time zone.
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  // The page appears after an asynchronous look at the store, so the test waits for it. The extra
  // processEvents then gives a wrongly accepted second tap the chance to show itself.
  ASSERT_TRUE(settle([&] { return arguments_.size() == 1; }));
  QApplication::processEvents();
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Playtest now"), "time zone 5531", "page PlaytestNdaPage"}));
  EXPECT_EQ(arguments_[0],
            (QVariantMap{{"responseId", "5531"}, {"reqId", 41}, {"isMock", false}, {"title", "Skyward"}}));
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);  // still busy behind the page
  QApplication::processEvents();
  EXPECT_EQ(arguments_.size(), 1u);

  // Back without accepting: nothing starts, and the next tap asks again.
  navigator_.pop();
  // Popping without a result frees the row and adds nothing to the log, whose last entry is still
  // the page.
  EXPECT_FALSE(row_->busy());
  EXPECT_EQ(log_.back(), "page PlaytestNdaPage");
  QTest::mouseClick(row_->playtestNowButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return arguments_.size() == 2; }));
  // Emptied so that the next comparison holds only what acceptance itself causes: the event, the
  // switch to tab 0 and the start, in that order.
  log_.clear();
  navigator_.pop(QString("accepted"));
  EXPECT_EQ(log_,
            (std::vector<std::string>{cta("Start screen record", "Skyward", "Start screen record"), "tab 0", "start"}));
  // The headphone state is saved on its own after the start, so it is waited for. With nothing
  // stored before, it becomes connected.
  ASSERT_TRUE(settle([&] { return testing_support::await(prefs().getHeadphoneState()) == HeadphoneState::connected; }));
  EXPECT_FALSE(row_->busy());
}

TEST_F(ActionsTest, AStoredNdaStartsAtOnceWithoutOverwritingADisconnectedHeadset) {
  // Both values are awaited before the tap, so the row is certain to find them. The NDA is stored
  // under the response id as text.
  testing_support::await(prefs().setNdaSignedForRequest(true, "5531"));
  testing_support::await(prefs().setHeadphoneState(HeadphoneState::disconnected));
  show(state(RT::both, ST::singleSession));
  // Return on the button takes the same path as a mouse click.
  QTest::keyClick(row_->playtestNowButton(), Qt::Key_Return);
  ASSERT_TRUE(settle([&] { return !log_.empty() && log_.back() == "start"; }));
  EXPECT_EQ(log_,
            (std::vector<std::string>{cta("Playtest now"), "time zone 5531",
                                      cta("Start screen record", "Skyward", "Start screen record"), "tab 0", "start"}));
  EXPECT_TRUE(arguments_.empty());
  // Gives a late write the chance to arrive before the check that the stored disconnected state
  // was left alone.
  QApplication::processEvents();
  EXPECT_EQ(testing_support::await(prefs().getHeadphoneState()), HeadphoneState::disconnected);
}

TEST_F(ActionsTest, WhileARecordingRunsPlaytestNowIsDisabledAndSaysWhy) {
  // With the NDA already signed, the running recording is the only thing left that can hold back
  // the start.
  testing_support::await(prefs().setNdaSignedForRequest(true, "5531"));
  auto s = state(RT::playtest, ST::singleSession);
  s.isRecording = true;
  show(s);
  CustomButton* now = row_->playtestNowButton();
  ASSERT_TRUE(now->isVisibleTo(&root_));
  EXPECT_FALSE(now->isEnabled());
  ASSERT_TRUE(row_->hint()->isVisibleTo(&root_));
  EXPECT_EQ(row_->hint()->text(), kRecordingRuns);
  EXPECT_EQ(now->toolTip(), kRecordingRuns);
  // Neither the mouse nor the keyboard starts anything.
  QTest::mouseClick(now, Qt::LeftButton);
  now->setFocus();
  QTest::keyClick(now, Qt::Key_Return);
  // Calling the handler directly goes around the disabled button, so the handler has to refuse by
  // itself. The empty log shows that not even the tap event or the time zone is sent.
  row_->onPlaytestNowTapped();
  QApplication::processEvents();
  EXPECT_TRUE(log_.empty());

  // Once the recording has ended the button works again and the line goes.
  s.isRecording = false;
  show(s);
  // The same button pointer is used before and after, so the row has to update its buttons in
  // place and not build new ones.
  EXPECT_TRUE(now->isEnabled());
  EXPECT_FALSE(row_->hint()->isVisibleTo(&root_));
  QTest::mouseClick(now, Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return !log_.empty() && log_.back() == "start"; }));
}

// Follows "Take Survey" through its outcomes, telling them apart by the log and by whether a
// dialog is open.
TEST_F(ActionsTest, TakeSurvey) {
  const std::string viewed = "Viewed Popup " + Json{{"name", "Take survey confirmation"}, {"title", "Skyward"}}.dump();
  // The dimmed button of an unfinished day.
  show(state(RT::both, ST::singleSession, 600, "100"));
  // Dimmed does not mean disabled: with 100 of 600 seconds the tap is logged, but no dialog opens.
  QTest::mouseClick(row_->takeSurveyButton(), Qt::LeftButton);
  EXPECT_EQ(log_, std::vector<std::string>{cta("Take survey")});
  EXPECT_EQ(dialog(), nullptr);

  // A finished day opens the survey flow's confirmation.
  log_.clear();
  show(state(RT::both, ST::singleSession, 600, "600"));
  QTest::mouseClick(row_->takeSurveyButton(), Qt::LeftButton);
  KitDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("title")->text(), "Take Survey!");
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Take survey"), viewed}));
  d->closeDialog();

  // Locked: "OOPS!" with "Ok".
  log_.clear();
  auto locked = state(RT::survey, ST::survey);
  locked.response->request->canPlay = false;
  show(locked);
  QTest::mouseClick(row_->takeSurveyButton(), Qt::LeftButton);
  d = dialog();
  ASSERT_NE(d, nullptr);
  // The same lock on "Playtest now" offers "CONTINUE" and leads to the home tab; here the button
  // reads "Ok".
  ASSERT_NE(button(d, "Ok"), nullptr);
  d->closeDialog();

  // A concept test that is not ready stops after the popup event; a ready one goes straight on.
  log_.clear();
  // The accepted length is already full, 600 of 600, which shows that a concept test depends on
  // isTaskCompleted and not on its seconds.
  auto slides = state(RT::both, ST::conceptTest, 600, "600");
  show(slides);
  QTest::mouseClick(row_->takeSurveyButton(), Qt::LeftButton);
  EXPECT_EQ(log_, (std::vector<std::string>{cta("Take survey"), viewed}));
  EXPECT_EQ(dialog(), nullptr);
  log_.clear();
  slides.isTaskCompleted = true;
  show(slides);
  QTest::mouseClick(row_->takeSurveyButton(), Qt::LeftButton);
  d = dialog();
  ASSERT_NE(d, nullptr);
  // The ready concept test opens its dialog without logging anything, neither the tap nor the
  // popup event.
  EXPECT_TRUE(log_.empty());
  d->closeDialog();
}

// Checks on the live row that a download or a break takes the place of the buttons, and that the
// row recovers when either one ends.
TEST_F(ActionsTest, DownloadAndBreakReplaceTheButtons) {
  auto downloading = state(RT::playtest, ST::singleSession);
  downloading.downloadPercentage = Json{{"progress", 25.0}, {"req_id", "41"}};
  show(downloading);
  EXPECT_TRUE(row_->progressBar()->isVisibleTo(&root_));
  EXPECT_FALSE(row_->playtestNowButton()->isVisibleTo(&root_));
  // An empty object stands for no download, so the bar goes and the button comes back.
  downloading.downloadPercentage = Json::object();
  show(downloading);
  EXPECT_FALSE(row_->progressBar()->isVisibleTo(&root_));
  EXPECT_TRUE(row_->playtestNowButton()->isVisibleTo(&root_));

  auto pause = state(RT::playtest, ST::multiSession);
  // 125 seconds are 2 minutes and 5 seconds, shown as 02:05. One of three days is completed, since
  // a break after the last day shows no countdown.
  pause.breaktime = 125;
  pause.response->request->daysCompleted = 1;
  pause.response->request->playtestDays = 3;
  show(pause);
  ASSERT_NE(row_->countdown(), nullptr);
  auto* first = row_->countdown();
  EXPECT_TRUE(first->text().contains("02:05")) << first->text().toStdString();
  show(pause);  // the same break keeps its running countdown
  // The pointer must be unchanged: a row that rebuilt the countdown on each state update would
  // start it again from the full break.
  EXPECT_EQ(row_->countdown(), first);
  pause.breaktime = 0;
  // A break of zero removes the countdown, and the accessor then returns null, so callers have to
  // check it.
  show(pause);
  EXPECT_EQ(row_->countdown(), nullptr);
}
