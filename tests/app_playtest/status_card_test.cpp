/*
 * Checks the status card at two levels. The table tests hand a PlaytestDetailsState to the
 * status_card functions and compare the values they return. The view tests build a
 * PlaytestDetailsStatus, feed it through setState and read back what it shows or which hook it
 * called. StatusCardFirstShow puts a reopenable key-value store under the card, because its
 * one-time messages depend on stored flags. The card's delays run on a ManualClock, so those tests
 * show the card, give it a state, advance the clock and only then look for a message or an
 * overview.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QTest>

#include "app/playtest/widgets/status_card.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "support/details_states.h"
#include "app_local/support/scratch_store.h"
#include "app/playtest/widgets/multi_session_dialog.h"

using namespace std::chrono_literals;

using testing_support::detailsState;

namespace {

PlaytestDetailsState state(RequestType::Value type, SessionType::Value session, std::optional<int64_t> duration,
                           std::string accepted, std::string status = "", std::string surveyId = "") {
  PlaytestDetailsState s =
      detailsState(type, session, duration, std::move(accepted), std::move(status), std::move(surveyId));
  // Clears the availability, so that a state counts as past only where a test says so.
  s.response->request->availabilityStatus.reset();
  return s;
}

}  // namespace

// Follows a state through statusText into ring, which yields a fraction, the ring's colour and the
// colours of two bars.
TEST(StatusRing, PercentBarsAndColours) {
  using RT = RequestType;
  using ST = SessionType;
  const QColor purple = kit::colour::purple(), grey = kit::colour::lightGrey(), red = kit::colour::red(),
               yellow = kit::colour::yellow();
  struct Case {
    PlaytestDetailsState s;
    double percent;
    // The bars do not simply follow the percent: with a survey in and nothing accepted the ring is
    // full, yet both bars stay grey.
    QColor colour, upper, lower;
  };
  // Playtest alone: accepted time over duration, held at 1, so 300 of 600 gives 0.5 and 900 of 600
  // gives 1.0. With a survey, the playtest makes up three quarters: 600 of 600 gives 0.75 and 300
  // of 600 gives 0.375. A survey id of six characters fills the ring, one of five adds nothing.
  // Accepted time that is no number counts as none. INCOMPLETE and NOT_APPROVED fill the ring and
  // both bars in their own colour, whatever was accepted.
  const Case cases[] = {
      {state(RT::playtest, ST::longitudinal, 600, "300"), 0.5, purple, purple, grey},
      {state(RT::playtest, ST::longitudinal, 600, "900"), 1.0, purple, purple, purple},
      {state(RT::playtest, ST::longitudinal, 600, "0"), 0.0, purple, grey, grey},
      {state(RT::playtest, ST::longitudinal, 0, "0"), 0.0, purple, grey, grey},  // 0 s asked for
      {state(RT::playtest, ST::longitudinal, 0, "5"), 1.0, purple, purple, purple},
      {state(RT::playtest, ST::longitudinal, std::nullopt, "abc"), 0.0, purple, grey, grey},
      {state(RT::both, ST::longitudinal, 600, "600"), 0.75, purple, purple, purple},
      {state(RT::both, ST::longitudinal, 600, "0", "", "abcdef"), 1.0, purple, grey, grey},
      {state(RT::both, ST::longitudinal, 600, "300", "", "abcde"), 0.375, purple, purple, grey},
      {state(RT::both, ST::longitudinal, 600, "0", "INCOMPLETE"), 1.0, yellow, yellow, yellow},
      {state(RT::playtest, ST::multiSession, 600, "600", "NOT_APPROVED"), 1.0, red, red, red},
  };
  for (const Case& c : cases) {
    const std::string text = status_card::statusText(c.s);
    const auto m = status_card::ring(c.s, text, 1);
    SCOPED_TRACE(c.s.response->request->duration.value_or(-1));
    EXPECT_DOUBLE_EQ(m.percent, c.percent);
    EXPECT_EQ(m.colour, c.colour);
    EXPECT_EQ(m.upperBar, c.upper);
    EXPECT_EQ(m.lowerBar, c.lower);
  }
  // The row numbers matter here: row 10 is the multi-session case, which has no day label, and row
  // 0 is a longitudinal one, which has. A row inserted before the last one shifts row 10.
  EXPECT_FALSE(status_card::ring(cases[10].s, "", 1).dayLabel);
  EXPECT_TRUE(status_card::ring(cases[0].s, "", 1).dayLabel);
  EXPECT_EQ(status_card::displayText("NOT_APPROVED"), "Not Approved");
  EXPECT_EQ(status_card::displayText(""), "");
}

// The timer depends on the kind of session, the status, a running break and whether the request is
// past.
TEST(StatusTimer, DisabledTable) {
  using ST = SessionType;
  struct Case {
    ST::Value session;
    const char* status;
    int64_t breaktime;
    bool past, disabled;
  };
  // A single session keeps its timer when approved, until the request is past. A longitudinal one
  // keeps it with an empty status and loses it with the three statuses listed. A multi-session one
  // needs a break: 90 seconds turn the timer on, 0 turn it off.
  const Case cases[] = {
      {ST::singleSession, "APPROVED", 0, false, false},
      {ST::singleSession, "APPROVED", 0, true, true},
      {ST::longitudinal, "NOT_APPROVED", 0, false, true},
      {ST::longitudinal, "PENDING", 0, false, true},
      {ST::longitudinal, "INCOMPLETE", 0, false, true},
      {ST::multiSession, "", 0, false, true},
      {ST::multiSession, "", 90, false, false},
      {ST::conceptTest, "", 0, false, true},
      {ST::longitudinal, "", 0, false, false},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(RequestType::playtest, c.session, 600, "0", c.status);
    if (c.past) s.response->request->availabilityStatus = PlaytestAvailabilityStatus::past;
    EXPECT_EQ(status_card::shouldDisableTimer(c.breaktime, s, c.status), c.disabled) << c.session << c.status;
  }
}

// A running break takes over the whole line: with 90 seconds left, an approved request reads
// "SESSION" and "Break" and loses its info icon. Without a break, the icon shows for the two
// decided statuses and stays away for pending or empty ones.
TEST(StatusLine, TitleStatusAndInfoFollowTheState) {
  struct Case {
    const char* status;
    int64_t breaktime;
    const char *title, *text;
    QColor colour;
    bool info;
    // Compared in each row, even where the icon is hidden: the colour is red for NOT_APPROVED and
    // green otherwise.
    QColor infoColour;
  };
  const QColor green = kit::colour::argb(0xFFA0D49B);
  const Case cases[] = {
      {"APPROVED", 0, "STATUS", "Approved", common_utils::getStatusColor("APPROVED"), true, green},
      {"NOT_APPROVED", 0, "STATUS", "Not Approved", common_utils::getStatusColor("NOT_APPROVED"), true,
       kit::colour::red()},
      {"PENDING", 0, "STATUS", "Pending", common_utils::getStatusColor("PENDING"), false, green},
      {"", 0, "STATUS", "", common_utils::getStatusColor(""), false, green},
      {"APPROVED", 90, "SESSION", "Break", kit::colour::paleLilac(), false, green},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(RequestType::playtest, SessionType::multiSession, 600, "0", c.status);
    s.breaktime = c.breaktime;
    const status_card::StatusLine line = status_card::statusLine(s);
    SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.breaktime));
    EXPECT_EQ(line.title, c.title);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour);
    EXPECT_EQ(line.infoShown, c.info);
    EXPECT_EQ(line.infoColour, c.infoColour);
  }
}

// The end time comes from the request, the zone from the tester's response, and the progress and
// day from the caller. Changing where one of them is read would leave the others right, so each is
// checked by itself.
TEST(StatusTimer, ParametersComeFromTheRequestResponseAndCard) {
  PlaytestDetailsState s = state(RequestType::playtest, SessionType::longitudinal, 600, "0");
  s.response->request->endTime = 1'800'000'000;
  s.response->response->userTimezone = "Europe/Berlin";
  const auto t = status_card::timerParameters(s, 0.5, 3);
  // The result is empty where the timer is disabled, so it has to be tested before it is read.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->sessionType, SessionType::longitudinal);
  EXPECT_EQ(t->endTime, 1'800'000'000);
  EXPECT_EQ(t->progress, 0.5);
  EXPECT_EQ(t->day, 3);
  EXPECT_FALSE(t->isBreak);
  EXPECT_EQ(t->timeZone, "Europe/Berlin");

  PlaytestDetailsState onBreak = state(RequestType::playtest, SessionType::multiSession, 600, "0");
  // The break's length travels from the state's breaktime to the timer's breakSeconds unchanged:
  // 120 stays 120.
  onBreak.breaktime = 120;
  const auto b = status_card::timerParameters(onBreak, 1.0, 1);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->isBreak);
  EXPECT_EQ(b->breakSeconds, 120);
  // Off where the timer is disabled: a multi-session playtest between breaks.
  EXPECT_FALSE(status_card::timerParameters(state(RequestType::playtest, SessionType::multiSession, 600, "0"), 0, 1));
}

TEST(StatusCardView, StatusBreakAndTimerFollowTheState) {
  ManualClock clock;
  PlaytestDetailsStatus::Hooks hooks;
  hooks.clock = &clock;
  // The wall clock stands still throughout, so the break's countdown can move only with the manual
  // clock.
  hooks.wallNow = [] { return 1'000'000; };
  PlaytestDetailsStatus card(hooks);
  PlaytestDetailsState s = state(RequestType::playtest, SessionType::multiSession, 600, "300", "APPROVED");
  // The card starts between breaks, so that the next setState has to create the timer and change
  // the title on a card already built.
  card.setState(s, 0.5);
  EXPECT_EQ(card.titleText(), "STATUS");
  EXPECT_EQ(card.statusLine(), "Approved");
  EXPECT_EQ(card.timer(), nullptr);  // multi-session without a break
  s.breaktime = 120;
  card.setState(s, 0.5);
  EXPECT_EQ(card.titleText(), "SESSION");
  EXPECT_EQ(card.statusLine(), "Break");
  ASSERT_NE(card.timer(), nullptr);
  playtest_timers::TimerWidget* first = card.timer();
  clock.advance(10s);
  card.setState(s, 0.5);  // the same break: the countdown keeps running
  EXPECT_EQ(card.timer(), first);
  // 120 seconds less the 10 that passed is 110, or 01:50. A timer built anew by the second
  // setState would show 02:00.
  EXPECT_EQ(card.timer()->value(), "01:50");
  // The break's time is followed by the timer picture, level with it.
  card.resize(900, 80);
  card.show();
  // Lets the layout run, since the positions compared below are settled only once the card has
  // been laid out.
  QCoreApplication::processEvents();
  auto* icon = card.timer()->findChild<QWidget*>("timerIcon");
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(icon->size(), QSize(20, 20));
  // Takes the last label in the timer to be the value; a label added after it would be measured
  // instead.
  auto* value = card.timer()->findChildren<QLabel*>().back();
  // Both rectangles are brought into the card's coordinates, as the label and the icon may sit in
  // different parents.
  const QRect shownValue(value->mapTo(&card, QPoint(0, 0)), value->size());
  const QRect shownIcon(icon->mapTo(&card, QPoint(0, 0)), icon->size());
  EXPECT_GT(shownIcon.left(), shownValue.right());
  EXPECT_NEAR(shownIcon.center().y(), shownValue.center().y(), 2);
  const QImage picture = icon->grab().toImage();
  int drawn = 0;
  // Counts the pixels that are more than half opaque. An icon of the right size that paints
  // nothing would pass the checks above but fail this one.
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) drawn += qAlpha(picture.pixel(x, y)) > 128;
  EXPECT_GT(drawn, 20);
}

// previousOpenDay names the day to go back to when time was accepted for it and its survey is
// still to come, and the card reports that day through onDayChanged.
TEST(StatusCardView, GoesBackOnceToADayWhoseSurveyIsOpen) {
  PlaytestDetailsState s = state(RequestType::both, SessionType::longitudinal, 600, "300");
  // A reference into s, so the second day added here is also in the copies made from s afterwards.
  PlaytestStatusResponse& graph = *s.graphResponse;
  graph.ongoingDay = 2;
  graph.dayWise->push_back({"2", PlaytestDayData{}});
  EXPECT_EQ(status_card::previousOpenDay(s, 2), 1);
  EXPECT_EQ(status_card::previousOpenDay(s, 1), 1);  // day 1 stays on itself
  PlaytestDetailsState submitted = s;
  // Day 1's survey is now in, so there is nothing to go back to. The same holds for a request
  // without a survey, and for a day with no accepted time.
  submitted.uploadResponse = SurveyResponse{{{"1", SurveyData{"sv-12", {}}}}};
  EXPECT_EQ(status_card::previousOpenDay(submitted, 2), std::nullopt);
  EXPECT_EQ(status_card::previousOpenDay(state(RequestType::playtest, SessionType::longitudinal, 600, "300"), 2),
            std::nullopt);
  EXPECT_EQ(status_card::previousOpenDay(state(RequestType::both, SessionType::longitudinal, 600, "0"), 2),
            std::nullopt);

  std::vector<int64_t> days;
  ManualClock clock;
  PlaytestDetailsStatus::Hooks hooks;
  hooks.clock = &clock;
  hooks.onDayChanged = [&](int64_t d) { days.push_back(d); };
  PlaytestDetailsStatus card(hooks);
  card.setState(s, 0);
  // The same state again must not report the day again, or each later render would pull the tester
  // back to day 1.
  card.setState(s, 0);
  EXPECT_EQ(days, std::vector<int64_t>{1});
}

// First the choice of action from the request and status, then the dialogs opened by a real click
// on the icon.
TEST(StatusCardView, InfoIconByRequestAndStatus) {
  using A = status_card::InfoAction;
  using ST = SessionType;
  struct Case {
    ST::Value session;
    bool mock;
    const char* status;
    A action;
  };
  // A mock is told apart first. For other requests approval leads to the accepted popup, while a
  // rejection depends on the session: multi-session has its own dialog, a single session the
  // common popup.
  const Case cases[] = {
      {ST::singleSession, true, "APPROVED", A::mockCongratulations},
      {ST::singleSession, true, "NOT_APPROVED", A::mockRejected},
      {ST::multiSession, false, "NOT_APPROVED", A::playtestRejected},
      {ST::longitudinal, false, "APPROVED", A::acceptedPopup},
      {ST::singleSession, false, "NOT_APPROVED", A::rejectedPopup},
      {ST::singleSession, false, "APPROVED", A::acceptedPopup},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(RequestType::playtest, c.session, 600, "0", c.status);
    s.response->request->isMock = c.mock;
    EXPECT_EQ(status_card::infoAction(s, c.status), c.action) << c.session << c.status;
  }
  PlaytestDetailsState s = state(RequestType::playtest, ST::singleSession, 600, "0", "NOT_APPROVED");
  s.response->response->rejectReason = "blurry";
  EXPECT_EQ(status_card::rejectionReason(s), "blurry");
  // The wording meant for display wins over the plain reason when both are set.
  s.response->response->rejectReasonToDisplay = "The video is blurry";
  EXPECT_EQ(status_card::rejectionReason(s), "The video is blurry");

  // Each dialog's button closes it; the congratulations and the rejection lead to the shell's
  // home, the mock's rejection back to the card.
  struct Opened {
    const char* name;
    bool mock;
    ST::Value session;
    const char* status;
    bool home;
  };
  const Opened opened[] = {
      {"mock congratulations", true, ST::singleSession, "APPROVED", true},
      {"mock rejected", true, ST::singleSession, "NOT_APPROVED", false},
      {"playtest rejected", false, ST::multiSession, "NOT_APPROVED", true},
  };
  for (const Opened& o : opened) {
    SCOPED_TRACE(o.name);
    QWidget window;
    window.resize(1280, 800);
    ManualClock clock;
    std::vector<std::pair<std::string, QVariantMap>> routes;
    PlaytestDetailsStatus::Hooks hooks;
    hooks.clock = &clock;
    hooks.replaceRoute = [&](const std::string& r, const QVariantMap& a) { routes.push_back({r, a}); };
    auto* card = new PlaytestDetailsStatus(hooks, &window);
    PlaytestDetailsState shown = state(RequestType::playtest, o.session, 600, "0", o.status);
    shown.response->request->isMock = o.mock;
    card->setState(shown, 0);
    window.show();
    ASSERT_FALSE(card->infoButton()->isHidden());
    QTest::mousePress(card->infoButton(), Qt::LeftButton);
    QTest::mouseRelease(card->infoButton(), Qt::LeftButton);
    // The click may delete the popup. A QPointer turns null then, where a plain pointer would be
    // left dangling for the check below.
    QPointer<QWidget> popup = card->infoPopup();
    ASSERT_NE(popup, nullptr);
    auto* button = popup->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // Runs the deletions queued by deleteLater, which would otherwise wait for an event loop the
    // test never enters.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!popup || !popup->isVisible()) << "the dialog stayed open";
    // A rejected mock must leave the route alone, so its row expects no call at all and ends here.
    ASSERT_EQ(routes.size(), o.home ? 1u : 0u);
    if (!o.home) continue;
    EXPECT_EQ(routes[0].first, "HomePage");
    EXPECT_EQ(routes[0].second.value("requestId").toInt(), 0);
    EXPECT_EQ(routes[0].second.value("routeFrom").toString(), "");
  }
}

// Day 2 is added to the day the state already has, then days() lists them and withPlaceholders()
// fills the list up to the days asked for.
TEST(StatusCardDays, LastDayFlagsOnlyWhenEveryDayIsListedAndPlaceholdersAfter) {
  struct Case {
    std::optional<int64_t> playtestDays;
    const char* status;
    const char* accepted;
    const char* discarded;
    bool flagged, rejected, incomplete, fullyDiscarded;
    size_t withPlaceholders;
  };
  // The last day gets its flags when the request asks for at least the two days listed: 2 and 3
  // do, 1 and none do not. Fully discarded needs discarded time and no accepted time, so 0 and 300
  // qualify but 10 and 300 do not. Placeholders only lengthen the list: 3 adds one day, while 1 or
  // none leaves both listed days in place.
  const Case cases[] = {
      {2, "NOT_APPROVED", "300", "0", true, true, false, false, 2},
      {3, "INCOMPLETE", "300", "0", true, false, true, false, 3},
      {2, "PENDING", "0", "300", true, false, false, true, 2},
      {2, "PENDING", "10", "300", true, false, false, false, 2},
      {1, "NOT_APPROVED", "0", "300", false, false, false, false, 2},  // fewer days than listed
      {std::nullopt, "NOT_APPROVED", "0", "300", false, false, false, false, 2},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(RequestType::playtest, SessionType::longitudinal, 600, "600", c.status);
    s.response->request->playtestDays = c.playtestDays;
    PlaytestDayData second;
    second.totalAcceptedLength = c.accepted;
    second.totalDiscardedLength = c.discarded;
    s.graphResponse->dayWise->push_back({"2", second});
    const auto days = status_card::days(s, c.status);
    SCOPED_TRACE(std::string(c.status) + " days " + std::to_string(c.playtestDays.value_or(-1)));
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].key, "1");
    EXPECT_EQ(days[1].key, "2");
    // Day 1 is not the last, so its flag stays unset, which is not the same as false.
    EXPECT_FALSE(days[0].isNotApproved.has_value());
    // Presence and value are checked apart: on a flagged day that was not rejected the flag is
    // there and false.
    EXPECT_EQ(days[1].isNotApproved.has_value(), c.flagged);
    EXPECT_EQ(days[1].isNotApproved.value_or(false), c.rejected);
    EXPECT_EQ(days[1].isIncomplete.value_or(false), c.incomplete);
    EXPECT_EQ(days[1].isFullyDiscarded.value_or(false), c.fullyDiscarded);
    const auto all = status_card::withPlaceholders(days, c.playtestDays);
    ASSERT_EQ(all.size(), c.withPlaceholders);
    if (all.size() == 3) {
      EXPECT_EQ(all[2].key, "3");
      EXPECT_EQ(all[2].status, "To Do");
    }
  }
  // A state without a response lists no days, and an empty list is still filled up with
  // placeholders.
  EXPECT_TRUE(status_card::days(PlaytestDetailsState{}, "NOT_APPROVED").empty());
  EXPECT_EQ(status_card::withPlaceholders({}, 2).size(), 2u);
}

// Completion is due for a multi-session playtest without a survey once the days completed equal
// the days asked for. The overview has rules of its own, checked below with one obstacle at a
// time.
TEST(StatusCardDays, CompletionAndOverviewRules) {
  using RT = RequestType;
  using ST = SessionType;
  struct Case {
    RT::Value type;
    ST::Value session;
    std::optional<int64_t> completed, days;
    bool due;
  };
  const Case cases[] = {
      {RT::playtest, ST::multiSession, 3, 3, true},
      {RT::playtest, ST::multiSession, std::nullopt, std::nullopt, true},  // both absent count as equal
      {RT::playtest, ST::multiSession, 2, 3, false},
      {RT::both, ST::multiSession, 3, 3, false},
      {RT::playtest, ST::longitudinal, 3, 3, false},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(c.type, c.session, 600, "600");
    s.response->request->daysCompleted = c.completed;
    s.response->request->playtestDays = c.days;
    EXPECT_EQ(status_card::completionDue(s), c.due) << c.type << c.session;
  }

  PlaytestDetailsState multi = state(RT::playtest, ST::multiSession, 600, "600");
  EXPECT_TRUE(status_card::overviewMayOpen(multi, false));
  EXPECT_FALSE(status_card::overviewMayOpen(multi, true));  // already open
  // Each obstacle goes on a fresh copy of the state that may open, so a refusal can come from
  // nothing else.
  PlaytestDetailsState uploading = multi;
  uploading.allUploads = nlohmann::ordered_json{{"1", nlohmann::ordered_json::array({{{"path", "/c1"}}})}};
  EXPECT_FALSE(status_card::overviewMayOpen(uploading, false));
  PlaytestDetailsState game = multi;
  game.isGameWindowOpen = true;
  EXPECT_FALSE(status_card::overviewMayOpen(game, false));
}

namespace {

// The card's first showing over a scratch store: the one-time messages and their stored flags.
class StatusCardFirstShow : public testing_support::ScratchStore {
 protected:
  // The store is set up first, since show() hands its preferences to the card. The window is
  // visible from the start, as the card opens no overview while hidden.
  void SetUp() override {
    ScratchStore::SetUp();
    window_.resize(1280, 800);
    window_.show();
  }
  // Replaces the former card, so one test can open several in turn. days_ and routes_ are not
  // emptied, so they gather the calls of all cards in the test.
  PlaytestDetailsStatus* show(const PlaytestDetailsState& s) {
    delete card_;
    PlaytestDetailsStatus::Hooks hooks;
    hooks.clock = &clock_;
    hooks.prefs = &prefs();
    hooks.onDayChanged = [this](int64_t d) { days_.push_back(d); };
    hooks.replaceRoute = [this](const std::string& r, const QVariantMap& a) { routes_.push_back({r, a}); };
    hooks.hintHost = hintHost_;
    // The parent is the page under test when one is set, otherwise the window.
    card_ = new PlaytestDetailsStatus(hooks, hintHost_ ? hintHost_ : &window_);
    card_->setGeometry(20, 20, 600, 80);
    card_->show();
    card_->setState(s, 0.5);
    return card_;
  }
  // What the card opened, by the texts it shows.
  static QString texts(QWidget* w) {
    QStringList out;
    // A null widget gives an empty text, so a check that a message is absent also works when no
    // message is open.
    if (w)
      for (auto* l : w->findChildren<QLabel*>()) out << l->text();
    return out.join("|");
  }
  // A flag that was never stored reads as false.
  bool flag(const std::string& key) { return kv().getBool(key).value_or(false); }
  // A fresh run once what the card stored has reached the file.
  void restart() {
    // Waits for a write made after the card's own. This counts on the store finishing its writes
    // in order; without the wait, the reopened store could miss the flag the test is about.
    testing_support::await(kv().setBool("test_marker", true));
    reopen();
  }
  // The card goes first, then the dialogs left directly under the window, which do not go with the
  // card, and the store last.
  void TearDown() override {
    delete card_;
    for (auto* d : window_.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) delete d;
    ScratchStore::TearDown();
  }

  QWidget window_;
  ManualClock clock_;
  // Null means the window itself. It is read by show(), so a test sets it before opening a card.
  QWidget* hintHost_ = nullptr;
  PlaytestDetailsStatus* card_ = nullptr;
  std::vector<int64_t> days_;
  std::vector<std::pair<std::string, QVariantMap>> routes_;
};

// One of three days is done, so completion is not due and placeholders have days to fill. The id
// is part of the stored flags' keys, so another id counts as a request not seen before.
PlaytestDetailsState multiDay(SessionType::Value session, int64_t id = 1) {
  PlaytestDetailsState s = testing_support::detailsState(RequestType::playtest, session, 600, "300", "PENDING", "", id);
  s.response->request->playtestDays = 3;
  s.response->request->daysCompleted = 1;
  return s;
}

}  // namespace

// The tooltip and the overview exclude each other on one opening: the stored flag decides which of
// them comes.
TEST_F(StatusCardFirstShow, TooltipTheFirstTimeThenTheOverviewAfterASecond) {
  PlaytestDetailsStatus* card = show(multiDay(SessionType::longitudinal));
  EXPECT_EQ(card->message(), nullptr);  // after the frame
  // Advancing by nothing still fires the timers that are due now, which is how the tooltip is put
  // off.
  clock_.advance(0ms);
  ASSERT_NE(card->message(), nullptr);
  EXPECT_TRUE(texts(card->message()).contains(status_card::kTooltipTitle));
  EXPECT_TRUE(flag("has_tooltip_shown_1"));
  clock_.advance(5s);
  EXPECT_EQ(card->overview(), nullptr);  // the first time: the tooltip alone
  // Placeholders make the overview's three days.
  ASSERT_EQ(card->days().size(), 3u);
  EXPECT_EQ(card->days()[2].status, "To Do");

  restart();
  card = show(multiDay(SessionType::longitudinal));
  // The two steps pin the delay: nothing at 999 ms, the overview at 1000 ms.
  clock_.advance(999ms);
  EXPECT_EQ(card->overview(), nullptr);
  clock_.advance(1ms);
  ASSERT_NE(card->overview(), nullptr);
  EXPECT_TRUE(texts(card->overview()).contains("Longitudinal Playtest"));
  EXPECT_FALSE(texts(card->message()).contains(status_card::kTooltipTitle));

  // Held back while the game's window is open, or uploads hold the screen.
  PlaytestDetailsState game = multiDay(SessionType::longitudinal);
  game.isGameWindowOpen = true;
  card = show(game);
  // Twice the usual delay, so the overview is held back and not merely late.
  clock_.advance(2s);
  EXPECT_EQ(card->overview(), nullptr);
  PlaytestDetailsState uploading = multiDay(SessionType::multiSession);
  uploading.allUploads = nlohmann::ordered_json{{"1", nlohmann::ordered_json::array({{{"path", "/c1"}}})}};
  // With the tooltip marked as seen, the uploads are what keeps the overview away.
  kv().setBool("has_tooltip_shown_1", true);
  card = show(uploading);
  clock_.advance(2s);
  EXPECT_EQ(card->overview(), nullptr);
}

// Opened again (its page kept and visited anew), the card opens the overview by itself again,
// but never over a page the tester has gone on to before the second passed.
TEST_F(StatusCardFirstShow, OpenedAgainTheOverviewOpensByItselfAgainOnlyWhileShown) {
  // Marked as seen, or the first opening would show the tooltip in place of the overview.
  kv().setBool("has_tooltip_shown_1", true);
  const PlaytestDetailsState s = multiDay(SessionType::longitudinal);
  PlaytestDetailsStatus* card = show(s);
  clock_.advance(1s);
  ASSERT_NE(card->overview(), nullptr);
  card->overview()->closeDialog();
  // Lets the closed dialog go, after which the card gives null for its overview and can open
  // another.
  QCoreApplication::processEvents();
  ASSERT_EQ(card->overview(), nullptr);

  // setState alone would not start the delay again; showAgain makes the next state count as a
  // first one.
  card->showAgain();
  card->setState(s, 0.5);
  clock_.advance(1s);
  ASSERT_NE(card->overview(), nullptr) << "no overview on the second opening";
  card->overview()->closeDialog();
  QCoreApplication::processEvents();

  // Gone on to another page within the second: nothing opens over it.
  card->showAgain();
  card->setState(s, 0.5);
  // Hidden after the delay has started, so the card has to look at its visibility when the time
  // comes.
  card->hide();
  clock_.advance(2s);
  EXPECT_EQ(card->overview(), nullptr);
}

TEST_F(StatusCardFirstShow, DiscardedLastDayShowsTheNoticeInsteadOfTooltipOrOverview) {
  PlaytestDetailsState s = multiDay(SessionType::longitudinal);
  // With a single day asked for, day 1 is also the last one. Its accepted time of 0 and discarded
  // time of 300 make it fully discarded.
  s.response->request->playtestDays = 1;
  s.onGoingDay = 1;
  (*s.graphResponse->dayWise)[0].second.totalAcceptedLength = "0";
  (*s.graphResponse->dayWise)[0].second.totalDiscardedLength = "300";
  PlaytestDetailsStatus* card = show(s);
  // The notice waits two seconds, one more than the overview, and nothing else may show in the
  // meantime.
  clock_.advance(1999ms);
  EXPECT_EQ(card->message(), nullptr);
  clock_.advance(1ms);
  ASSERT_NE(card->message(), nullptr);
  const QString shown = texts(card->message());
  EXPECT_TRUE(shown.contains(QString::fromUtf8("incomplete playtest! ⌛")));
  EXPECT_TRUE(shown.contains("minimum playtest time for Day 1."));
  // The notice does not use up the tooltip, which can still come on a later opening.
  EXPECT_FALSE(flag("has_tooltip_shown_1"));
  clock_.advance(5s);
  EXPECT_EQ(card->overview(), nullptr);
  // Found by its object name, so renaming the button in the dialog breaks this lookup.
  auto* redo = card->message()->findChild<QAbstractButton*>("button");
  ASSERT_NE(redo, nullptr);
  QTest::mouseClick(redo, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(card->message(), nullptr);
}

// Completion is announced when days completed and days asked for are equal, and the announcement
// is remembered under the session's kind and the request's id.
TEST_F(StatusCardFirstShow, CompletionOncePerRequestAcrossRestarts) {
  PlaytestDetailsState done = multiDay(SessionType::multiSession, 44);
  // Three of three days: this makes completion due, where multiDay leaves it at one of three.
  done.response->request->daysCompleted = 3;
  // Keeps the tooltip out of the way, so that the message found is the completion.
  kv().setBool("has_tooltip_shown_44", true);
  PlaytestDetailsStatus* card = show(done);
  clock_.advance(0ms);
  ASSERT_NE(card->message(), nullptr);
  EXPECT_TRUE(texts(card->message()).contains(QString::fromUtf8("You Did It! 🎉")));
  EXPECT_TRUE(flag("has_multiSession_dialog_shown_44"));
  auto* dive = card->message()->findChild<QAbstractButton*>("button");
  ASSERT_NE(dive, nullptr);
  QTest::mouseClick(dive, Qt::LeftButton);
  ASSERT_EQ(routes_.size(), 1u);
  EXPECT_EQ(routes_[0].first, "HomePage");
  EXPECT_EQ(routes_[0].second.value("routeFrom").toString(), "Survey");
  EXPECT_EQ(routes_[0].second.value("requestId").toInt(), 0);

  // The same state after a restart: only the stored flag can keep the message from coming again.
  restart();
  card = show(done);
  clock_.advance(0ms);
  EXPECT_FALSE(texts(card->message()).contains("You Did It!"));
  // Another request has its own flag.
  kv().setBool("has_tooltip_shown_45", true);
  done.response->request->id = 45;
  card = show(done);
  clock_.advance(0ms);
  EXPECT_TRUE(texts(card->message()).contains("You Did It!"));
}

// This flag's key has no request id in it, unlike the tooltip's, so one showing covers all
// requests.
TEST_F(StatusCardFirstShow, ConceptTestingExplainedOncePerInstallation) {
  PlaytestDetailsState conceptTest =
      testing_support::detailsState(RequestType::both, SessionType::conceptTest, 600, "0", "PENDING", "", 7);
  PlaytestDetailsStatus* card = show(conceptTest);
  clock_.advance(0ms);
  ASSERT_NE(card->message(), nullptr);
  EXPECT_TRUE(texts(card->message()).contains("What is Concept Testing?"));
  EXPECT_TRUE(flag("has_concept_testing_dialog_key"));
  // A different request, to show that the flag is not bound to the one that was open when it was
  // stored.
  conceptTest.response->request->id = 8;
  restart();
  card = show(conceptTest);
  clock_.advance(0ms);
  EXPECT_EQ(card->message(), nullptr);
}

// The game window stops the overview from opening by itself but not from being opened by hand: a
// click or the space bar on the ring still works.
TEST_F(StatusCardFirstShow, RingOpensTheOverviewOnceAtATimeAndMovesBackADay) {
  kv().setBool("has_tooltip_shown_1", true);
  PlaytestDetailsState s = testing_support::detailsState(RequestType::both, SessionType::longitudinal, 600, "300");
  s.response->request->playtestDays = 3;
  s.graphResponse->ongoingDay = 2;
  s.graphResponse->dayWise->push_back({"2", PlaytestDayData{}});
  s.isGameWindowOpen = true;  // keeps the overview from opening by itself
  PlaytestDetailsStatus* card = show(s);
  EXPECT_EQ(days_, std::vector<int64_t>{1});  // day 1's survey is still open
  EXPECT_EQ(card->currentDay(), 1);
  clock_.advance(2s);
  ASSERT_EQ(card->overview(), nullptr);
  QTest::mouseClick(card->ringPanel(), Qt::LeftButton);
  // Held weakly, so the test can see below that closing the dialog also deletes it.
  QPointer<KitDialog> first = card->overview();
  ASSERT_NE(first, nullptr);
  QTest::mouseClick(card->ringPanel(), Qt::LeftButton);
  // A second click keeps the dialog that is open; the count of dialogs in the window shows that
  // none was stacked on top.
  EXPECT_EQ(card->overview(), first);
  EXPECT_EQ(window_.findChildren<KitDialog*>().size(), 1);
  first->closeDialog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(first, nullptr);
  // Closing has to free the card for another overview, here opened by key.
  QTest::keyClick(card->ringPanel(), Qt::Key_Space);
  EXPECT_NE(card->overview(), nullptr);
}

TEST_F(StatusCardFirstShow, RingAndHintTakeTheKeyboardAndShowIt) {
  // The card on a page beside another stop of the window, as on the details screen.
  auto* page = new QWidget(&window_);
  page->setGeometry(0, 0, 1000, 700);
  page->show();
  auto* other = new QPushButton("other", &window_);
  // At x 1100 the button lies outside the page, which is 1000 wide, so the hint over the page does
  // not cover it and Tab has somewhere to go.
  other->setGeometry(1100, 700, 80, 30);
  other->show();
  // Set before the first show(), which makes the card a child of this page.
  hintHost_ = page;
  window_.activateWindow();
  // Keyboard focus is given only within an active window, so the focus checks would fail without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  // Grabs the widget with and without focus and compares the pictures. It leaves the widget
  // without focus, so a caller that sends keys next has to set the focus again.
  auto focusShows = [](QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    const QImage focused = w->grab().toImage();
    w->clearFocus();
    return w->grab().toImage() != focused;
  };

  kv().setBool("has_tooltip_shown_1", true);
  PlaytestDetailsStatus* card = show(multiDay(SessionType::longitudinal));
  ASSERT_TRUE(card->ringPanel()->isVisible());
  EXPECT_TRUE(focusShows(card->ringPanel()));
  card->ringPanel()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(card->ringPanel(), Qt::Key_Return);
  EXPECT_NE(card->overview(), nullptr);
  card->overview()->closeDialog();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Each way out of the hint, on a request that has not shown it yet.
  enum class Way { escape, enter, space, tab, click, pageHidden };
  // Raised before each use, so the ways run on ids 11 to 16. None of these has its tooltip flag
  // stored, so each one brings up the hint.
  int64_t id = 10;
  for (Way way : {Way::escape, Way::enter, Way::space, Way::tab, Way::click, Way::pageHidden}) {
    SCOPED_TRACE(int(way));
    page->show();
    card = show(multiDay(SessionType::longitudinal, ++id));
    clock_.advance(0ms);
    QPointer<QWidget> hint = card->message();
    ASSERT_NE(hint, nullptr);
    // Over the page the card is on, not the window; the keyboard is on it and it shows so.
    EXPECT_EQ(hint->parentWidget(), page);
    // The hint fills the page from its top left corner.
    EXPECT_EQ(hint->geometry(), page->rect());
    EXPECT_EQ(QApplication::focusWidget(), hint.data());
    // One look is enough, as the hint is the same for each way. The focus is then put back for the
    // key press.
    if (way == Way::escape) {
      EXPECT_TRUE(focusShows(hint));
      hint->setFocus(Qt::TabFocusReason);
    }
    switch (way) {
      case Way::escape:
        QTest::keyClick(hint, Qt::Key_Escape);
        break;
      case Way::enter:
        QTest::keyClick(hint, Qt::Key_Return);
        break;
      case Way::space:
        QTest::keyClick(hint, Qt::Key_Space);
        break;
      case Way::tab:
        QTest::keyClick(hint, Qt::Key_Tab);
        break;
      case Way::click:
        // Far from the card, which ends at x 620 and y 100, so the click lands on the hint and not
        // on the ring.
        QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(900, 600));
        break;
      case Way::pageHidden:
        page->hide();
        break;
    }
    // The hint is deleted later, not at once, so the queued deletions have to run before the
    // pointer turns null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(hint, nullptr);
    // Tab goes on to the next stop after the hint rather than back into the page.
    if (way == Way::tab) {
      EXPECT_EQ(QApplication::focusWidget(), other);
    }
    // The hint took nothing with it: the ring still opens the overview.
    EXPECT_EQ(card->overview(), nullptr);
  }
  // The last way left the page hidden, and with it the ring that is clicked next.
  page->show();
  QTest::mouseClick(card->ringPanel(), Qt::LeftButton);
  EXPECT_NE(card->overview(), nullptr);
}
