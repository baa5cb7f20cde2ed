#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/multi_session_dialog.h"

using namespace multi_session;

namespace {

PlaytestDayData day(std::optional<std::string> accepted, std::optional<std::string> discarded = std::nullopt,
                    bool rejected = false, const char* status = "COMPLETED") {
  PlaytestDayData d;
  d.totalAcceptedLength = std::move(accepted);
  d.totalDiscardedLength = std::move(discarded);
  d.status = status;
  if (rejected) d.isNotApproved = true;
  return d;
}

SurveyData survey(size_t length) {
  SurveyData s;
  s.surveySubmissionId = std::string(length, 'x');
  return s;
}

const QColor red = QColor::fromRgba(kRejectedColour), green = QColor::fromRgba(kDoneColour),
             grey = QColor::fromRgba(kPendingColour), yellow = QColor::fromRgba(kPartialColour);

}  // namespace

TEST(MultiSessionModel, DaySectionTable) {
  struct Case {
    const char* name;
    PlaytestDayData day;
    std::optional<size_t> surveyLength;
    std::optional<int64_t> minLength;
    RequestType type;
    QColor playtest;
    QColor survey;  // invalid: no survey part
    QString status;
    QString firstIcon;
    bool timer;
  };
  const Case cases[] = {
      {"exactly the minimum", day("600"), std::nullopt, 600, RequestType::playtest, green, {}, "00:10m | COMPLETED",
       "assets/images/green_tick.svg", false},
      {"a second short", day("599"), std::nullopt, 600, RequestType::playtest, grey, {}, "00:09m | COMPLETED", "", false},
      {"placeholder", day(std::nullopt), std::nullopt, 600, RequestType::both, grey, grey, "To do", "", true},
      {"survey id of 10", day("600"), 10, 600, RequestType::both, green, grey, "00:10m | COMPLETED", "", false},
      {"survey id of 11", day("600"), 11, 600, RequestType::both, green, grey, "00:10m | COMPLETED", "", false},
      {"survey id of 12", day("600"), 12, 600, RequestType::both, green, green, "00:10m | COMPLETED",
       "assets/images/green_tick.svg", false},
      {"no survey yet", day("600"), std::nullopt, 600, RequestType::both, green, yellow, "00:10m | COMPLETED",
       "assets/images/info.svg", false},
      {"rejected", day("0", "0", true), std::nullopt, 600, RequestType::both, red, red, "Submission Rejected",
       "assets/images/error_info.svg", false},
      {"no duration: a second is enough", day("1"), std::nullopt, std::nullopt, RequestType::playtest, green, {},
       "00:00m | COMPLETED", "assets/images/green_tick.svg", false},
      {"incomplete reads pending", day("120", std::nullopt, false, "INCOMPLETE"), std::nullopt, 600,
       RequestType::playtest, grey, {}, "00:02m | Pending", "", false},
      {"discarded only", day("0", "30"), std::nullopt, 600, RequestType::playtest, grey, {}, "To do", "", false},
      // A length that is not an integer reads as missing instead of breaking the dialog.
      {"malformed lengths", day("12.5", "abc"), std::nullopt, 600, RequestType::playtest, grey, {}, "To do", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<SurveyData> s = c.surveyLength ? std::optional(survey(*c.surveyLength)) : std::nullopt;
    const DaySection d = daySection(c.day, s ? &*s : nullptr, c.minLength, c.type, std::nullopt,
                                    SessionType::longitudinal, false);
    EXPECT_EQ(d.playtestColour, c.playtest);
    EXPECT_EQ(d.surveyHeading.has_value(), c.survey.isValid());
    if (c.survey.isValid()) {
      EXPECT_EQ(d.surveyColour, c.survey);
    }
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.firstIcon, c.firstIcon);
    EXPECT_EQ(d.timerIcon, c.timer);
    EXPECT_FALSE(d.breakLine);
  }
}

TEST(MultiSessionDialog, ThreeSessionsShowTwoBreakLines) {
  QWidget host;
  host.resize(1280, 800);
  OverviewInput input;
  input.sessionType = SessionType::multiSession;
  input.days = {day("600"), day("0"), day(std::nullopt)};
  input.minLength = 600;
  KitDialog* dialog = showLongitudinalDialog(&host, input);
  auto breaks = dialog->findChildren<QLabel*>("sessionBreak");
  ASSERT_EQ(breaks.size(), 2);
  EXPECT_TRUE(breaks[0]->text().contains("3 mins"));  // a missing break counts as 180 s
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Multi Session Playtest");
  EXPECT_EQ(dialog->findChildren<QWidget*>("dayRow").size(), 3);
  QPointer<KitDialog> guard(dialog);
  QTest::keyClick(dialog, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
}

TEST(MultiSessionDialog, CompletionDialogClosesOnlyThroughItsAction) {
  QWidget host;
  int taps = 0;
  KitDialog* dialog = showYouDidItDialog(&host, "Got it!", "Done", "Wait", QColor(0xC6C0FF), [&] { ++taps; }, "GG!");
  EXPECT_FALSE(dialog->isDismissible());
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());
  auto* button = dialog->findChild<QWidget*>("button");
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(taps, 1);
  dialog->closeDialog();
}
