#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include "app/playtest/widgets/status_card.h"
#include "app/theme/kit_theme.h"
#include "support/details_states.h"

using namespace std::chrono_literals;

using testing_support::detailsState;

namespace {

PlaytestDetailsState state(RequestType::Value type, SessionType::Value session, std::optional<int64_t> duration,
                           std::string accepted, std::string status = "", std::string surveyId = "") {
  PlaytestDetailsState s = detailsState(type, session, duration, std::move(accepted), std::move(status),
                                        std::move(surveyId));
  s.response->request->availabilityStatus.reset();
  return s;
}

}  // namespace

TEST(StatusRing, PercentBarsAndColours) {
  using RT = RequestType;
  using ST = SessionType;
  const QColor purple = kit::colour::purple(), grey = kit::colour::lightGrey(), red = kit::colour::red(),
               yellow = kit::colour::yellow();
  struct Case {
    PlaytestDetailsState s;
    double percent;
    QColor colour, upper, lower;
  };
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
  EXPECT_FALSE(status_card::ring(cases[10].s, "", 1).dayLabel);
  EXPECT_TRUE(status_card::ring(cases[0].s, "", 1).dayLabel);
  EXPECT_EQ(status_card::displayText("NOT_APPROVED"), "Not Approved");
  EXPECT_EQ(status_card::displayText(""), "");
}

TEST(StatusTimer, DisabledTable) {
  using ST = SessionType;
  struct Case {
    ST::Value session;
    const char* status;
    int64_t breaktime;
    bool past, disabled;
  };
  const Case cases[] = {
      {ST::singleSession, "APPROVED", 0, false, false}, {ST::singleSession, "APPROVED", 0, true, true},
      {ST::longitudinal, "NOT_APPROVED", 0, false, true}, {ST::longitudinal, "PENDING", 0, false, true},
      {ST::longitudinal, "INCOMPLETE", 0, false, true},   {ST::multiSession, "", 0, false, true},
      {ST::multiSession, "", 90, false, false},           {ST::conceptTest, "", 0, false, true},
      {ST::longitudinal, "", 0, false, false},
  };
  for (const Case& c : cases) {
    PlaytestDetailsState s = state(RequestType::playtest, c.session, 600, "0", c.status);
    if (c.past) s.response->request->availabilityStatus = PlaytestAvailabilityStatus::past;
    EXPECT_EQ(status_card::shouldDisableTimer(c.breaktime, s, c.status), c.disabled) << c.session << c.status;
  }
}

TEST(StatusTimer, BreakCountsToItsTargetAndFinishesOnce) {
  ManualClock clock;
  int finished = 0;
  TimerWidget::Parameters p;
  p.isBreak = true;
  p.breakSeconds = 3661;
  TimerWidget t(p, clock, [] { return 0; }, [&] { ++finished; });
  EXPECT_EQ(t.value(), "01:01:01");
  clock.advance(61s);
  EXPECT_EQ(t.value(), "01:00:00");
  clock.advance(3599s);
  EXPECT_EQ(t.value(), "00:01");
  clock.advance(1s);
  EXPECT_EQ(t.value(), "00:00");
  EXPECT_EQ(finished, 0);
  clock.advance(5s);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(t.running());
}

TEST(StatusTimer, CountdownToTheEndTime) {
  ManualClock clock;
  TimerWidget::Parameters p;
  p.sessionType = SessionType::singleSession;
  p.endTime = 1'000'000 + 3 * 86400 + 4 * 3600;
  TimerWidget t(p, clock, [] { return 1'000'000; }, nullptr);
  EXPECT_EQ(t.label(), "COMPLETE IN");
  EXPECT_EQ(t.value(), "3D 04:00:00");
  clock.advance(std::chrono::hours(76));
  EXPECT_EQ(t.value(), "");  // over: nothing shown
  EXPECT_TRUE(t.isHidden());

  p.progress = 1.0;
  p.day = 2;
  TimerWidget next(p, clock, [] { return 1'000'000; }, nullptr);
  EXPECT_EQ(next.label(), "DAY 3 STARTS ON");
  EXPECT_TRUE(next.value().endsWith(",12:00 AM"));

  TimerWidget::Parameters none;
  none.sessionType = SessionType::singleSession;
  TimerWidget missing(none, clock, [] { return 0; }, nullptr);
  EXPECT_FALSE(missing.running());
  EXPECT_TRUE(missing.isHidden());
}

TEST(StatusTimer, LongitudinalCountsToMidnightInTheTestersZone) {
  ManualClock clock;
  TimerWidget::Parameters p;
  p.sessionType = SessionType::longitudinal;
  p.timeZone = "UTC";
  // 22:30:00 UTC
  TimerWidget t(p, clock, [] { return int64_t(86400 * 100 + 22 * 3600 + 1800); }, nullptr);
  EXPECT_EQ(t.value(), "01:30:00");
}

TEST(StatusCardView, StatusBreakAndTimerFollowTheState) {
  ManualClock clock;
  PlaytestDetailsStatus::Hooks hooks;
  hooks.clock = &clock;
  hooks.wallNow = [] { return 1'000'000; };
  PlaytestDetailsStatus card(hooks);
  PlaytestDetailsState s = state(RequestType::playtest, SessionType::multiSession, 600, "300", "APPROVED");
  card.setState(s, 0.5);
  EXPECT_EQ(card.titleText(), "STATUS");
  EXPECT_EQ(card.statusLine(), "Approved");
  EXPECT_EQ(card.timer(), nullptr);  // multi-session without a break
  s.breaktime = 120;
  card.setState(s, 0.5);
  EXPECT_EQ(card.titleText(), "SESSION");
  EXPECT_EQ(card.statusLine(), "Break");
  ASSERT_NE(card.timer(), nullptr);
  TimerWidget* first = card.timer();
  clock.advance(10s);
  card.setState(s, 0.5);  // the same break: the countdown keeps running
  EXPECT_EQ(card.timer(), first);
  EXPECT_EQ(card.timer()->value(), "01:50");
}

TEST(StatusCardView, GoesBackOnceToADayWhoseSurveyIsOpen) {
  PlaytestDetailsState s = state(RequestType::both, SessionType::longitudinal, 600, "300");
  PlaytestStatusResponse& graph = *s.graphResponse;
  graph.ongoingDay = 2;
  graph.dayWise->push_back({"2", PlaytestDayData{}});
  EXPECT_EQ(status_card::previousOpenDay(s, 2), 1);
  EXPECT_EQ(status_card::previousOpenDay(s, 1), 1);  // day 1 stays on itself
  PlaytestDetailsState submitted = s;
  submitted.uploadResponse = SurveyResponse{{{"1", SurveyData{"sv-12", {}}}}};
  EXPECT_EQ(status_card::previousOpenDay(submitted, 2), std::nullopt);
  EXPECT_EQ(status_card::previousOpenDay(state(RequestType::playtest, SessionType::longitudinal, 600, "300"), 2),
            std::nullopt);
  EXPECT_EQ(status_card::previousOpenDay(state(RequestType::both, SessionType::longitudinal, 600, "0"), 2), std::nullopt);

  std::vector<int64_t> days;
  ManualClock clock;
  PlaytestDetailsStatus::Hooks hooks;
  hooks.clock = &clock;
  hooks.onDayChanged = [&](int64_t d) { days.push_back(d); };
  PlaytestDetailsStatus card(hooks);
  card.setState(s, 0);
  card.setState(s, 0);
  EXPECT_EQ(days, std::vector<int64_t>{1});
}

TEST(StatusCardView, InfoIconByRequestAndStatus) {
  using A = status_card::InfoAction;
  using ST = SessionType;
  struct Case {
    ST::Value session;
    bool mock;
    const char* status;
    A action;
  };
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
  s.response->response->rejectReasonToDisplay = "The video is blurry";
  EXPECT_EQ(status_card::rejectionReason(s), "The video is blurry");

  // The mock's congratulations lead to the shell's home.
  QWidget window;
  window.resize(1280, 800);
  ManualClock clock;
  std::vector<std::pair<std::string, QVariantMap>> routes;
  PlaytestDetailsStatus::Hooks hooks;
  hooks.clock = &clock;
  hooks.replaceRoute = [&](const std::string& r, const QVariantMap& a) { routes.push_back({r, a}); };
  auto* card = new PlaytestDetailsStatus(hooks, &window);
  PlaytestDetailsState mock = state(RequestType::playtest, ST::singleSession, 600, "0", "APPROVED");
  mock.response->request->isMock = true;
  card->setState(mock, 0);
  window.show();
  ASSERT_FALSE(card->infoButton()->isHidden());
  QTest::mousePress(card->infoButton(), Qt::LeftButton);
  QTest::mouseRelease(card->infoButton(), Qt::LeftButton);
  ASSERT_NE(card->infoPopup(), nullptr);
  auto* ok = card->infoPopup()->findChild<QAbstractButton*>();
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].first, "HomePage");
  EXPECT_EQ(routes[0].second.value("requestId").toInt(), 0);
  EXPECT_EQ(routes[0].second.value("routeFrom").toString(), "");
}
