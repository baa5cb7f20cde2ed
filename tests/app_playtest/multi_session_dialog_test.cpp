/*
 * Tests the multi-session overview at three levels: the values computed for one day's section, the
 * values computed for one day's ring, and the finished dialog on a host widget. The two tables
 * call daySection and days_item::cell directly, so colours, texts and percentages are checked
 * without any widget. The dialog tests fill an OverviewInput, open it with showLongitudinalDialog
 * and find the parts by object name, so renaming "dayCell", "dayBand", "days" or "sessionBreak"
 * breaks them. Tests that read geometry or pixels show the host and run the event loop first,
 * because the layout is not settled before that.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_days_item.h"

using namespace multi_session;

namespace {

// Lengths are seconds held as text, and nullopt leaves the field missing, which the tables treat
// differently from "0". The rejected flag is only ever set to true; otherwise isNotApproved keeps
// its default.
PlaytestDayData day(std::optional<std::string> accepted, std::optional<std::string> discarded = std::nullopt,
                    bool rejected = false, const char* status = "COMPLETED") {
  PlaytestDayData d;
  d.totalAcceptedLength = std::move(accepted);
  d.totalDiscardedLength = std::move(discarded);
  if (status) d.status = status;  // none: the service sent no status
  if (rejected) d.isNotApproved = true;
  return d;
}

// Only the length of the id matters to the tables, so survey(12) gives an id of twelve x
// characters.
SurveyData survey(size_t length) {
  SurveyData s;
  s.surveySubmissionId = std::string(length, 'x');
  return s;
}

// fromRgba keeps the alpha byte, so the comparisons below also fail when only the opacity differs.
const QColor red = QColor::fromRgba(kRejectedColour), green = QColor::fromRgba(kDoneColour),
             grey = QColor::fromRgba(kPendingColour), yellow = QColor::fromRgba(kPartialColour);

}  // namespace

// Pins the limits of a day's section. The playtest part turns green at accepted >= minimum, so 600
// of 600 passes and 599 does not.
TEST(MultiSessionModel, DaySectionTable) {
  struct Case {
    const char* name;
    PlaytestDayData day;
    std::optional<size_t> surveyLength;
    std::optional<int64_t> minLength;
    RequestType type;
    QColor playtest;
    // A default-constructed QColor is invalid, so {} in a row means that no survey heading may
    // appear.
    QColor survey;  // invalid: no survey part
    QString status;
    QString firstIcon;
    bool timer;
  };
  // Minutes are rounded down: 600 s reads 00:10m, 599 s reads 00:09m and 1 s reads 00:00m. With
  // both parts requested, a survey id of 10 or 11 characters stays grey and one of 12 turns green.
  // A finished playtest with no survey record at all is yellow instead, while a day not yet played
  // keeps both parts grey. The timer icon belongs to a day without a readable accepted length; an
  // accepted "0" does not get it.
  const Case cases[] = {
      {"exactly the minimum",
       day("600"),
       std::nullopt,
       600,
       RequestType::playtest,
       green,
       {},
       "00:10m | COMPLETED",
       "assets/images/green_tick.svg",
       false},
      {"a second short",
       day("599"),
       std::nullopt,
       600,
       RequestType::playtest,
       grey,
       {},
       "00:09m | COMPLETED",
       "",
       false},
      {"placeholder", day(std::nullopt), std::nullopt, 600, RequestType::both, grey, grey, "To do", "", true},
      {"survey id of 10", day("600"), 10, 600, RequestType::both, green, grey, "00:10m | COMPLETED", "", false},
      {"survey id of 11", day("600"), 11, 600, RequestType::both, green, grey, "00:10m | COMPLETED", "", false},
      {"survey id of 12", day("600"), 12, 600, RequestType::both, green, green, "00:10m | COMPLETED",
       "assets/images/green_tick.svg", false},
      {"no survey yet", day("600"), std::nullopt, 600, RequestType::both, green, yellow, "00:10m | COMPLETED",
       "assets/images/info.svg", false},
      {"rejected", day("0", "0", true), std::nullopt, 600, RequestType::both, red, red, "Submission Rejected",
       "assets/images/error_info.svg", false},
      {"no duration: a second is enough",
       day("1"),
       std::nullopt,
       std::nullopt,
       RequestType::playtest,
       green,
       {},
       "00:00m | COMPLETED",
       "assets/images/green_tick.svg",
       false},
      {"incomplete reads pending",
       day("120", std::nullopt, false, "INCOMPLETE"),
       std::nullopt,
       600,
       RequestType::playtest,
       grey,
       {},
       "00:02m | Pending",
       "",
       false},
      {"no status: the minutes alone",
       day("120", std::nullopt, false, nullptr),
       std::nullopt,
       600,
       RequestType::playtest,
       grey,
       {},
       "00:02m",
       "",
       false},
      {"discarded only", day("0", "30"), std::nullopt, 600, RequestType::playtest, grey, {}, "To do", "", false},
      // A length that is not an integer reads as missing instead of breaking the dialog.
      {"malformed lengths", day("12.5", "abc"), std::nullopt, 600, RequestType::playtest, grey, {}, "To do", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional owns the record for the whole iteration, because daySection receives only a
    // pointer into it, or null when the case has no survey.
    const std::optional<SurveyData> s = c.surveyLength ? std::optional(survey(*c.surveyLength)) : std::nullopt;
    const DaySection d =
        daySection(c.day, s ? &*s : nullptr, c.minLength, c.type, std::nullopt, SessionType::longitudinal, false);
    EXPECT_EQ(d.playtestColour, c.playtest);
    EXPECT_EQ(d.surveyHeading.has_value(), c.survey.isValid());
    // The colour is compared only where a survey part is expected; without one its value has no
    // meaning for the case.
    if (c.survey.isValid()) {
      EXPECT_EQ(d.surveyColour, c.survey);
    }
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.firstIcon, c.firstIcon);
    EXPECT_EQ(d.timerIcon, c.timer);
    // Every case passes false as the last argument, so none of them may ask for a break line; the
    // next test covers those lines.
    EXPECT_FALSE(d.breakLine);
  }
}

// Break lines stand between sessions, so n sessions give n - 1 of them: three days here, two
// lines.
TEST(MultiSessionDialog, ThreeSessionsShowTwoBreakLines) {
  QWidget host;
  host.resize(1280, 800);
  OverviewInput input;
  input.sessionType = SessionType::multiSession;
  // The three days differ on purpose: one finished, one with nothing accepted and one without a
  // length. Each still gets its row.
  input.days = {day("600"), day("0"), day(std::nullopt)};
  input.minLength = 600;
  KitDialog* dialog = showLongitudinalDialog(&host, input);
  auto breaks = dialog->findChildren<QLabel*>("sessionBreak");
  ASSERT_EQ(breaks.size(), 2);
  EXPECT_TRUE(breaks[0]->text().contains("3 mins"));  // a missing break counts as 180 s
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Multi Session Playtest");
  EXPECT_EQ(dialog->findChildren<QWidget*>("dayRow").size(), 3);
  // The QPointer turns null once the dialog is deleted, so it can be asked after Escape without
  // touching freed memory.
  QPointer<KitDialog> guard(dialog);
  QTest::keyClick(dialog, Qt::Key_Escape);
  // Deferred deletes are flushed by hand because no event loop runs here to deliver them. The
  // check below accepts a dialog that is deleted or merely hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

// Escape must leave this dialog open, while Return on its focused button must run the callback
// exactly once. The test then closes the dialog itself.
TEST(MultiSessionDialog, CompletionDialogClosesOnlyThroughItsAction) {
  QWidget host;
  int taps = 0;
  KitDialog* dialog = showYouDidItDialog(
      &host, "Got it!", "Done", "Wait", QColor(0xC6C0FF), [&] { ++taps; }, "GG!");
  EXPECT_FALSE(dialog->isDismissible());
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  auto* button = dialog->findChild<QWidget*>("button");
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(taps, 1);
  dialog->closeDialog();
}

namespace {

// Extends day() with the key that names the day. The incomplete flag is separate from the status
// text, so an incomplete day built here still carries "COMPLETED".
PlaytestDayData keyed(std::optional<std::string> key, std::optional<std::string> accepted, bool rejected = false,
                      bool incomplete = false) {
  PlaytestDayData d = day(std::move(accepted), std::nullopt, rejected);
  d.key = std::move(key);
  if (incomplete) d.isIncomplete = true;
  return d;
}

}  // namespace

TEST(PlaytestDaysItem, CellTable) {
  // The values are in ARGB order. The track and faded colours share the grey 999999 and differ
  // only in alpha, 0xFF against 0x50, so these comparisons depend on opacity.
  const QColor purple = QColor::fromRgba(0xFF9061FF), track = QColor::fromRgba(0xFF999999),
               faded = QColor::fromRgba(0x50999999), number = QColor::fromRgba(0xFFFFFFE5);
  struct Case {
    const char* name;
    PlaytestDayData day;
    std::optional<size_t> surveyLength;
    std::optional<int64_t> duration;
    RequestType type;
    // A day whose key is greater than this one is upcoming: key 4 with current day 3 is drawn
    // faded.
    int64_t currentDay;
    SessionType session;
    double percent;
    QColor ring, bar, trackColour, numberColour;
    QString text;
    bool dayLabel;
  };
  // For a playtest alone the share is accepted / required, capped at 1: 300 / 600 gives 0.5 and
  // 900 / 600 gives 1.0. When a survey is wanted too, a finished playtest stops at 0.75 until the
  // survey id has 6 characters; 5 are not enough. That limit is lower than the 12 of the day
  // section above. Rejection fills the ring whatever the length, and an incomplete day keeps its
  // real share, 120 / 600 = 0.2, in yellow.
  const Case cases[] = {
      {"half done", keyed("2", "300"), std::nullopt, 600, RequestType::playtest, 2, SessionType::longitudinal, 0.5,
       purple, track, track, number, "2", true},
      {"done, capped at the requirement", keyed("1", "900"), std::nullopt, 600, RequestType::playtest, 2,
       SessionType::longitudinal, 1.0, purple, purple, track, number, "1", true},
      {"both: three quarters until the survey", keyed("1", "600"), 5, 600, RequestType::both, 1,
       SessionType::longitudinal, 0.75, purple, purple, track, number, "1", true},
      {"both: full once the survey id is long enough", keyed("1", "0"), 6, 600, RequestType::both, 1,
       SessionType::longitudinal, 1.0, purple, track, track, number, "1", true},
      {"both: rejected reads full", keyed("1", "60", true), std::nullopt, 600, RequestType::both, 1,
       SessionType::longitudinal, 1.0, red, red, track, number, "1", true},
      {"rejected", keyed("3", "600", true), std::nullopt, 600, RequestType::playtest, 3, SessionType::longitudinal, 1.0,
       red, red, track, number, "3", true},
      {"incomplete", keyed("2", "120", false, true), std::nullopt, 600, RequestType::playtest, 2,
       SessionType::longitudinal, 0.2, yellow, yellow, track, number, "2", true},
      {"upcoming day is faded", keyed("4", std::nullopt), std::nullopt, 600, RequestType::playtest, 3,
       SessionType::longitudinal, 0.0, purple, faded, faded, faded, "4", true},
      {"multi-session has no Day label", keyed("2", "600"), std::nullopt, 600, RequestType::playtest, 2,
       SessionType::multiSession, 1.0, purple, purple, track, number, "2", false},
      {"no key reads day 1", keyed(std::nullopt, "600"), std::nullopt, 600, RequestType::playtest, 1,
       SessionType::longitudinal, 1.0, purple, purple, track, number, "1", true},
      // A missing or zero requirement counts as one second instead of dividing by zero.
      {"no duration", keyed("1", "5"), std::nullopt, std::nullopt, RequestType::playtest, 1, SessionType::longitudinal,
       1.0, purple, purple, track, number, "1", true},
      {"zero duration", keyed("1", "0"), std::nullopt, 0, RequestType::playtest, 1, SessionType::longitudinal, 0.0,
       purple, track, track, number, "1", true},
      {"malformed and negative lengths read 0", keyed("1", "-40"), std::nullopt, 600, RequestType::playtest, 1,
       SessionType::longitudinal, 0.0, purple, track, track, number, "1", true},
      {"malformed text", keyed("1", "1.5h"), std::nullopt, 600, RequestType::playtest, 1, SessionType::longitudinal,
       0.0, purple, track, track, number, "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SurveyData> s = c.surveyLength ? std::optional(survey(*c.surveyLength)) : std::nullopt;
    const auto cell = days_item::cell(c.day, s ? &*s : nullptr, c.duration, c.type, c.currentDay, c.session);
    EXPECT_DOUBLE_EQ(cell.percent, c.percent);
    EXPECT_EQ(cell.ring, c.ring);
    EXPECT_EQ(cell.bar, c.bar);
    EXPECT_EQ(cell.track, c.trackColour);
    // The label takes the track's colour in every case, so the table has no column of its own for
    // it.
    EXPECT_EQ(cell.labelColour, c.trackColour);
    EXPECT_EQ(cell.numberColour, c.numberColour);
    EXPECT_EQ(cell.number, c.text);
    EXPECT_EQ(cell.dayLabel, c.dayLabel);
  }
}

// Each cell must get the survey stored under its own day key, not the first record or one shared
// by all days.
TEST(MultiSessionDialog, OneDayCellPerDayWithItsOwnSurveyRecord) {
  QWidget host;
  host.resize(1280, 800);
  OverviewInput input;
  input.sessionType = SessionType::longitudinal;
  input.requestType = RequestType::both;
  input.minLength = 600;
  input.ongoingDay = 2;
  input.days = {keyed("1", "600"), keyed("2", "600"), keyed("3", std::nullopt)};
  // Only day "2" has a record, and its id of 15 characters is long enough for the ring to count
  // the survey as sent.
  input.surveyRecords = SurveyResponse::fromJson(Json{{"2", {{"survey_submission_id", "sv_0123456789ab"}}}});
  KitDialog* dialog = showLongitudinalDialog(&host, input);
  const auto cells = dialog->findChildren<PlaytestDaysItem*>("dayCell");
  ASSERT_EQ(cells.size(), 3);
  EXPECT_DOUBLE_EQ(cells[0]->cell().percent, 0.75);  // its survey is still open
  EXPECT_DOUBLE_EQ(cells[1]->cell().percent, 1.0);   // the second day's survey was sent
  // Key 3 lies beyond ongoingDay 2, which makes the third cell upcoming.
  EXPECT_TRUE(cells[2]->cell().upcoming);
  dialog->closeDialog();
}

// Fourteen days do not fit in a host 800 pixels high, so the list has to scroll while the card
// itself stays within the window.
TEST(MultiSessionDialog, ManyDaysScrollInsideTheWindow) {
  QWidget host;
  host.resize(1280, 800);
  host.show();
  OverviewInput input;
  input.sessionType = SessionType::longitudinal;
  input.minLength = 600;
  input.ongoingDay = 4;
  // Days 1 to 3 are finished; day 4, the ongoing one, and those after it have nothing accepted.
  for (int i = 1; i <= 14; ++i) input.days.push_back(keyed(std::to_string(i), i < 4 ? "600" : "0"));
  KitDialog* dialog = showLongitudinalDialog(&host, input);
  QCoreApplication::processEvents();
  auto* days = dialog->findChild<QScrollArea*>("days");
  ASSERT_NE(days, nullptr);
  EXPECT_LE(dialog->card()->geometry().bottom(), 800);
  EXPECT_GE(dialog->card()->geometry().top(), 0);
  // Scrolling must not drop days: all 14 cells exist even when some are out of view.
  EXPECT_EQ(dialog->findChildren<PlaytestDaysItem*>("dayCell").size(), 14);
  dialog->closeDialog();
}

// The overview is a dark panel of two columns at any window size, scrolling or not: no part of
// it is drawn in a light fill under its white texts.
TEST(MultiSessionDialog, BothColumnsStayDarkAtAnySize) {
  // The small window forces the scroll area and the tall one does without it, so both ways of
  // building the panel are painted and measured.
  for (const QSize size : {QSize(720, 720), QSize(1280, 1600)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    QWidget host;
    host.resize(size);
    host.show();
    OverviewInput input;
    input.sessionType = SessionType::longitudinal;
    input.minLength = 600;
    input.ongoingDay = 3;
    for (int i = 1; i <= 7; ++i) input.days.push_back(keyed(std::to_string(i), i < 3 ? "600" : "0"));
    KitDialog* dialog = showLongitudinalDialog(&host, input);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->findChild<QScrollArea*>("days") != nullptr, size.height() < 1000);
    const QImage card = dialog->card()->grab().toImage();
    // The outer 24 pixels on each side are left out, so the card's edge does not count towards the
    // light pixels.
    const QRect inner = card.rect().adjusted(24, 24, -24, -24);
    int light = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
      for (int x = inner.left(); x <= inner.right(); ++x) light += qGray(card.pixel(x, y)) > 160;
    // White text is light as well, so up to a twentieth of the pixels may exceed grey 160. An
    // inner area of 400 by 300 would allow fewer than 6000 of its 120000.
    EXPECT_LT(light, inner.width() * inner.height() / 20) << "a light fill under the overview";
    dialog->closeDialog();
  }
}

// Each day's row sits beside its ring, whatever the kind of playtest and however many days it
// has: the ring's middle and the middle of the row's heading and status are level.
TEST(MultiSessionDialog, EachRowSitsBesideItsRing) {
  struct Case {
    SessionType::Value session;
    RequestType::Value request;
    int days;
  };
  for (const Case& c : {Case{SessionType::longitudinal, RequestType::playtest, 5},
                        Case{SessionType::longitudinal, RequestType::both, 3},
                        Case{SessionType::multiSession, RequestType::playtest, 4}}) {
    SCOPED_TRACE(c.days);
    QWidget host;
    host.resize(1280, 1600);
    host.show();
    OverviewInput input;
    input.sessionType = c.session;
    input.requestType = c.request;
    input.minLength = 600;
    input.ongoingDay = 2;
    for (int i = 1; i <= c.days; ++i) input.days.push_back(keyed(std::to_string(i), i < 2 ? "600" : "0"));
    KitDialog* dialog = showLongitudinalDialog(&host, input);
    QCoreApplication::processEvents();
    const auto cells = dialog->findChildren<PlaytestDaysItem*>("dayCell");
    const auto bands = dialog->findChildren<QWidget*>("dayBand");
    // Cells and bands are paired by index below, so both lists need one entry per day, in day
    // order.
    ASSERT_EQ(cells.size(), c.days);
    ASSERT_EQ(bands.size(), c.days);
    for (int i = 0; i < c.days; ++i) {
      SCOPED_TRACE(i + 1);
      // The ring's middle is taken at half the cell's width, not half its height, because a
      // longitudinal cell also holds a day label. mapTo brings both points into the dialog's
      // coordinates, and the tolerance of 1 pixel absorbs integer halving.
      const int ringMiddle = cells[i]->mapTo(dialog, QPoint(0, cells[i]->width() / 2)).y();
      const int rowMiddle = bands[i]->mapTo(dialog, QPoint(0, bands[i]->height() / 2)).y();
      EXPECT_NEAR(rowMiddle, ringMiddle, 1);
      EXPECT_TRUE(bands[i]->findChild<QLabel*>("heading")->isVisible());
    }
    dialog->closeDialog();
  }
}
