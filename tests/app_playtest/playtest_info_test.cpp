/*
 * Checks how a playtest request and the tester's response become the details a tester sees. Most
 * tests call playtestInfo on a hand-built state and compare its heading, video, instructions and
 * rows, with no widget involved. The last test builds the PlaytestInfo widget from the same kind
 * of state and reads the dates back from its labels. The cases turn on which fields are set, since
 * an absent field drops its row while an impossible value keeps the row and reads "Unknown".
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/playtest/widgets/playtest_info.h"
#include "app/utils/common_utils.h"

using playtest_info::playtestInfo;
using playtest_info::Row;

namespace {

// Both arguments are copied into the state, so a test can change its request or response
// afterwards and build a second state from them.
PlaytestDetailsState withItem(PlaytestRequestDetail request, PlaytestResponse response = {}) {
  PlaytestDetailsState s;
  s.response = PlaytestItem{response, request};
  return s;
}

// Expected dates go through the shared formatter, so these tests pin which time is chosen, not how
// it is written.
QString date(int64_t seconds) { return QString::fromStdString(common_utils::formatDateFromEpoch(seconds)); }

}  // namespace

// Each time in a test is a different offset from this base, so a row that takes the wrong field
// fails the comparison.
constexpr int64_t kT = 1765000000;  // December 2025

TEST(PlaytestInfoModel, MultiSessionRows) {
  PlaytestRequestDetail r;
  r.isMock = false;
  r.sessionType = SessionType::multiSession;
  r.requestType = RequestType::playtest;
  r.playtestDays = 3;
  r.sessionBreak = 5400;
  r.startTime = kT + 1000;
  r.endTime = kT + 2000;
  r.incentivePerTester = 1500.7;
  r.incentiveCurrency = "INR";
  const auto c = playtestInfo(withItem(r));
  EXPECT_TRUE(c.topDivider);
  EXPECT_EQ(c.heading, "Playtest Details");
  EXPECT_FALSE(c.video);
  // Order and exact text both count, including the space after "Sessions". The break of 5400
  // seconds is 90 minutes, hence 1 hr 30 mins, and 1500.7 is shortened to 1.5K.
  const std::vector<Row> rows = {{"Playtest Sessions", "3 Sessions "},
                                 {"Break after each session", "1 hr 30 mins"},
                                 {"Start time", date(kT + 1000)},
                                 {"End time", date(kT + 2000)},
                                 {"Rewards", "INR 1.5K"}};
  EXPECT_EQ(c.rows, rows);
}

TEST(PlaytestInfoModel, LongitudinalWithoutStartUsesAssignedTimeAndItsOwnEnd) {
  PlaytestRequestDetail r;
  r.isMock = false;
  r.sessionType = SessionType::longitudinal;
  r.playtestDays = 5;
  r.playtestDaysWithBuffer = 7;
  r.endTime = kT + 2000;
  r.longitudinalEndDate = kT + 3000;
  // A reward of zero gives no "Rewards" row.
  r.incentivePerTester = 0;
  PlaytestResponse resp;
  resp.assignedAt = kT + 500;
  const auto c = playtestInfo(withItem(r, resp));
  const std::vector<Row> rows = {{"Playtest Days", "5 Days "},
                                 {"Playtest Window", "7 Days"},
                                 {"Assigned time", date(kT + 500)},
                                 {"End time", date(kT + 3000)}};
  EXPECT_EQ(c.rows, rows);

  // Once the tester has started, that time replaces the assigned one. Without a longitudinal end
  // date the row falls back to the request's endTime. The two day rows still come first, so the
  // times stay at indexes 2 and 3.
  resp.startedAt = kT + 800;
  r.longitudinalEndDate.reset();
  const auto started = playtestInfo(withItem(r, resp));
  EXPECT_EQ(started.rows[2], (Row{"Start time", date(kT + 800)}));
  EXPECT_EQ(started.rows[3], (Row{"End time", date(kT + 2000)}));
}

// Times no playtest can have and negative lengths are shown as unknown, not as 1969 or "-90 mins".
TEST(PlaytestInfoModel, BrokenTimesAndLengthsShowAsUnknown) {
  PlaytestRequestDetail r;
  r.isMock = false;
  r.sessionType = SessionType::multiSession;
  r.sessionBreak = -5400;
  r.startTime = -86400;
  // About 1.1 trillion seconds, tens of thousands of years ahead. The shift needs the 64-bit
  // operand, as a 32-bit int cannot be shifted by 40.
  r.endTime = int64_t{1} << 40;
  const auto c = playtestInfo(withItem(r));
  // playtestDays is not set here, so no sessions row is expected, not even an unknown one.
  const std::vector<Row> rows = {
      {"Break after each session", "Unknown"}, {"Start time", "Unknown"}, {"End time", "Unknown"}};
  EXPECT_EQ(c.rows, rows);
}

TEST(PlaytestInfoModel, KindsOfRequest) {
  PlaytestRequestDetail screener;
  screener.requestType = RequestType::screener;
  screener.instructions = "<p>Answer</p>";
  const auto s = playtestInfo(withItem(screener));
  EXPECT_FALSE(s.topDivider);
  EXPECT_FALSE(s.heading);  // is_mock missing: no heading
  EXPECT_TRUE(s.pointsToConsider);

  PlaytestRequestDetail survey;
  survey.requestType = RequestType::survey;
  survey.instructions = "Fill it in";
  survey.isMock = false;
  const auto v = playtestInfo(withItem(survey));
  EXPECT_TRUE(v.topDivider);
  EXPECT_EQ(v.instructions, "Fill it in");
  EXPECT_FALSE(v.pointsToConsider);
  EXPECT_TRUE(v.rows.empty());  // no start time sent: no row, rather than 1 Jan 1970

  PlaytestRequestDetail mock;
  mock.isMock = true;
  mock.bestPracticesVideoStub = "stub";
  mock.endTime = kT + 10;
  const auto m = playtestInfo(withItem(mock));
  EXPECT_EQ(m.heading, "Best Practices");
  EXPECT_EQ(m.video, "stub");
  EXPECT_EQ(m.rows, (std::vector<Row>{{"End time", date(kT + 10)}}));  // a mock shows no start
  // A mock without a stub still has a video, with empty text, unlike the multi-session request
  // above, which has none.
  mock.bestPracticesVideoStub.reset();
  EXPECT_EQ(playtestInfo(withItem(mock)).video, "");
}

// The info tab as drawn: a start or assigned time shows only when the service sent one, and
// the start of a non-longitudinal request only when it is known not to be a mock.
TEST(PlaytestInfoView, DateRowsShowOnlyKnownTimes) {
  constexpr int64_t kStart = 1765800000, kAssigned = 1765700000, kStarted = 1765900000;
  struct Case {
    const char* name;
    std::optional<bool> isMock;
    std::optional<SessionType> session;
    std::optional<int64_t> startTime, startedAt, assignedAt;
    QStringList expected;  // the date rows' labels and values
  };
  // In "longitudinal, neither time" the request does carry a start time, yet nothing is expected:
  // a longitudinal playtest takes its date from the response alone.
  const std::vector<Case> cases = {
      {"is_mock absent", std::nullopt, SessionType::multiSession, kStart, {}, {}, {}},
      {"not a mock, no start time", false, SessionType::multiSession, {}, {}, {}, {}},
      {"not a mock, a start time", false, SessionType::multiSession, kStart, {}, {}, {"Start time", date(kStart)}},
      {"longitudinal, neither time", false, SessionType::longitudinal, kStart, {}, {}, {}},
      {"longitudinal, assigned only",
       false,
       SessionType::longitudinal,
       {},
       {},
       kAssigned,
       {"Assigned time", date(kAssigned)}},
      {"longitudinal, started",
       false,
       SessionType::longitudinal,
       {},
       kStarted,
       kAssigned,
       {"Start time", date(kStarted)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaytestRequestDetail r;
    r.isMock = c.isMock;
    r.sessionType = c.session;
    r.startTime = c.startTime;
    PlaytestResponse resp;
    resp.startedAt = c.startedAt;
    resp.assignedAt = c.assignedAt;
    PlaytestInfo view(withItem(r, resp), YouTubeHosts::defaults());
    QStringList shown;
    const QList<QLabel*> labels = view.findChildren<QLabel*>();
    // Relies on the value label coming right after its caption among the view's children. A
    // caption that is the last label adds an empty string, so the comparison fails instead of
    // reading past the end.
    for (qsizetype i = 0; i < labels.size(); ++i)
      if (labels[i]->text() == "Start time" || labels[i]->text() == "Assigned time")
        shown << labels[i]->text() << (i + 1 < labels.size() ? labels[i + 1]->text() : QString());
    EXPECT_EQ(shown, c.expected);
    // Looks at every label, not just the date rows, for a missing time formatted as second 0.
    for (auto* l : labels) EXPECT_FALSE(l->text().contains("Jan '70")) << l->text().toStdString();
  }
}
