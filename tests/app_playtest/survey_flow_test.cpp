/*
 * Checks the survey flow in two layers. The model tests call its plain functions with hand-built
 * states: which address a day has, which texts are shown and which step follows a result. The
 * widget tests drive SurveyFlow through a real navigator and dialogs, with a fake web page that
 * stores its arguments. There the path is confirm dialog, web page, popped result, completion
 * dialog and home page, and analytics events are collected along the way.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/survey_flow.h"
#include "app/routes/navigator.h"

using namespace survey_flow;

namespace {

// The defaults describe an unfinished request: day 2 of 3, with a break of 10800 seconds. Only
// days 1, 2 and 7 get a form address, which leaves day 3 as a valid day without a survey.
PlaytestDetailsState playtest(SessionType session, RequestType type = RequestType::playtest,
                              std::optional<int64_t> days = 3, std::optional<int64_t> ongoing = 2,
                              std::optional<int64_t> sessionBreak = 10800) {
  PlaytestRequestDetail r;
  r.id = 41;
  r.projectName = "Skyforge";
  r.sessionType = session;
  r.requestType = type;
  r.playtestDays = days;
  r.sessionBreak = sessionBreak;
  PlaytestResponse resp;
  FormDays f;
  f.day1 = "https://forms.example/1";
  f.day2 = "https://forms.example/2";
  f.day7 = "https://forms.example/7";
  resp.formId = f;
  PlaytestDetailsState s;
  s.response = PlaytestItem{resp, r};
  PlaytestStatusResponse graph;
  graph.ongoingDay = ongoing;
  s.graphResponse = graph;
  return s;
}

}  // namespace

// A day without an address gives nullopt instead of falling back to a neighbouring day. This holds
// for the gap at day 3, for 0 and 8 on either side of the filled days, and for a state that has no
// response at all.
TEST(SurveyFlowModel, SurveyAddressOfADay) {
  const auto s = playtest(SessionType::longitudinal);
  EXPECT_EQ(getSurveyId(s, 1), "https://forms.example/1");
  EXPECT_EQ(getSurveyId(s, 7), "https://forms.example/7");
  EXPECT_EQ(getSurveyId(s, 3), std::nullopt);
  EXPECT_EQ(getSurveyId(s, 0), std::nullopt);
  EXPECT_EQ(getSurveyId(s, 8), std::nullopt);
  EXPECT_EQ(getSurveyId(PlaytestDetailsState{}, 1), std::nullopt);
}

TEST(SurveyFlowModel, ConfirmationTexts) {
  // Returns the request by value, so the copy outlives the temporary state it is taken from.
  auto request = [](SessionType s, RequestType t) { return *playtest(s, t).response->request; };
  // The session type picks the noun: longitudinal says "Day 2" and multi-session says "Session 3",
  // while single-session titles carry no number.
  auto l = confirmationTexts(request(SessionType::longitudinal, RequestType::both), 2);
  EXPECT_EQ(l.title, "Take Survey for \nDay 2");
  EXPECT_EQ(l.text, "Hey! Are you ready to take the survey and complete the request for Day 2.");
  EXPECT_EQ(l.warning,
            "Remember, you can only submit the survey once. If you start the survey, you won't be allowed to record "
            "anything further for Day 2.");
  auto m = confirmationTexts(request(SessionType::multiSession, RequestType::playtest), 3);
  EXPECT_EQ(m.title, "Take Survey for \nSession 3");
  EXPECT_TRUE(m.warning.endsWith("for Session 3."));
  auto s = confirmationTexts(request(SessionType::singleSession, RequestType::screener), 1);
  EXPECT_EQ(s.title, "Take Survey!");
  EXPECT_EQ(s.text, "Hey! Get ready to take the screener survey");
  // Without a day to name, the request type decides the wording: with a playtest attached the
  // warning asks to finish that first, while a survey on its own warns just about the single
  // submission.
  auto b = confirmationTexts(request(SessionType::singleSession, RequestType::both), 1);
  EXPECT_EQ(b.text, "Hey! Get ready to take the survey and complete the request.");
  EXPECT_TRUE(b.warning.startsWith("Please make sure to finish the playtest before starting the survey."));
  auto o = confirmationTexts(request(SessionType::singleSession, RequestType::survey), 1);
  EXPECT_TRUE(o.warning.startsWith("Remember, you can only submit the survey once, so make sure"));
}

TEST(SurveyFlowModel, WhatFollowsTheResult) {
  // A fixed time keeps the date in the completion text predictable.
  const QDateTime now(QDate(2026, 3, 13), QTime(10, 0));
  struct Case {
    const char* name;
    PlaytestDetailsState state;
    int64_t day;
    QVariant result;
    bool rowShown;
    Next next;
  };
  // For a submitted day the graph's ongoing day decides. After day 2, a graph still on 2 means
  // waiting (dayDone), while a graph on 3 means the next day is open (nextDay). Day 3 of 3 ends
  // the request, but with no day count the end can't be recognised, so the result is dayDone. A
  // row that is gone or a missing result stops the flow.
  const Case cases[] = {
      {"session 2 of 3, graph still on 2", playtest(SessionType::multiSession), 2, "submitted", true, Next::dayDone},
      {"graph already on 3", playtest(SessionType::multiSession, RequestType::playtest, 3, 3), 2, "submitted", true,
       Next::nextDay},
      {"last day", playtest(SessionType::longitudinal, RequestType::playtest, 3, 3), 3, "submitted", true,
       Next::allDone},
      {"no day count", playtest(SessionType::longitudinal, RequestType::playtest, std::nullopt, 0), 3, "submitted",
       true, Next::dayDone},
      {"row gone", playtest(SessionType::multiSession), 2, "submitted", false, Next::nothing},
      {"single session", playtest(SessionType::singleSession), 1, "submitted", true, Next::home},
      {"screener", playtest(SessionType::singleSession, RequestType::screener), 1, "screener_submitted", true,
       Next::screenerDialog},
      {"closed without result", playtest(SessionType::multiSession), 2, QVariant(), true, Next::nothing},
  };
  // The case name is printed on failure, since the line number is the same for all rows.
  for (const Case& c : cases) EXPECT_EQ(nextStep(c.result, c.state, c.day, c.rowShown), c.next) << c.name;

  auto multi = playtest(SessionType::multiSession);
  // 10800 seconds / 3600 = 3 hours. A missing break, tested below, is shown as 0 minutes.
  EXPECT_EQ(completionTexts(Next::dayDone, multi, 2, now).body, "Wait for 3 hrs to start the next one.");
  EXPECT_EQ(completionTexts(Next::dayDone, multi, 2, now).title, "Playtest for session 2 done!");
  auto noBreak = playtest(SessionType::multiSession, RequestType::playtest, 3, 2, std::nullopt);
  EXPECT_EQ(completionTexts(Next::dayDone, noBreak, 2, now).body, "Wait for 0 mins to start the next one.");
  auto lon = playtest(SessionType::longitudinal);
  const auto dayDone = completionTexts(Next::dayDone, lon, 2, now);
  EXPECT_EQ(dayDone.title, QString::fromUtf8("You\u2019ve successfully completed the playtest for the day 2!"));
  // Longitudinal days turn over at midnight, not after a break: from 13 Mar 10:00 the next one
  // begins on 14 Mar at 12:00 am.
  EXPECT_EQ(dayDone.body, "Take a break, and come back 14 Mar at 12:00 am for the next playtest.");
  EXPECT_EQ(dayDone.button, "Close");
  auto started = playtest(SessionType::multiSession, RequestType::playtest, 3, 3);
  // The text names the day after the one submitted, so day 2 announces Day 3.
  EXPECT_EQ(completionTexts(Next::nextDay, started, 2, now).body,
            QString::fromUtf8("Your Day 3 Playtest has started. Let\u2019s Begin."));
  EXPECT_EQ(completionTexts(Next::allDone, lon, 3, now).button, "Dive into more exciting playtests!");

  // After a finished day the home page gets the request id 41 and a tab to open on. Once all days
  // are done the id is 0 and the tab key is absent, not merely empty, as the whole maps are
  // compared.
  EXPECT_EQ(homeArguments(Next::dayDone, lon),
            (QVariantMap{{"requestId", 41}, {"routeFrom", "Survey"}, {"initialTabIndex", 5}}));
  EXPECT_EQ(homeArguments(Next::allDone, lon), (QVariantMap{{"requestId", 0}, {"routeFrom", "Survey"}}));
}

namespace {

class SurveyFlowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stands in for the web page: it keeps the route arguments for inspection and shows a blank
    // widget, so no address is loaded.
    navigator_.registerPage("WebViewPage", [this](const QVariantMap& arguments) {
      pushed_.push_back(arguments);
      return new QWidget;
    });
    navigator_.attach(&root_);
    root_.resize(1280, 800);
    root_.show();
    navigator_.pushNamedAndRemoveAll("LoginPage");
    row_ = new QWidget(&root_);
  }
  // Each event is stored as its name, a space and its JSON. ordered_json keeps insertion order, so
  // comparing these strings also fixes the order of the keys.
  SurveyFlow* flow() {
    return new SurveyFlow(
        {navigator_, [this](const std::string& e, nlohmann::ordered_json p) { events_.push_back(e + " " + p.dump()); },
         [] { return QDateTime(QDate(2026, 3, 13), QTime(10, 0)); }},
        row_);
  }
  static QWidget* button(KitDialog* dialog, const char* name) { return dialog->findChild<QWidget*>(name); }
  // Events are processed first so that pending window work is done before the search. The
  // visibility check skips a closed dialog that is still a child of the window; null means none is
  // showing.
  KitDialog* openDialog() {
    QApplication::processEvents();
    for (auto* d : root_.window()->findChildren<KitDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }

  // Declared before navigator_, so it is destroyed after the navigator attached to it. row_ is its
  // child and is deleted with it.
  QWidget root_;
  Navigator navigator_;
  QWidget* row_ = nullptr;
  std::vector<QVariantMap> pushed_;
  std::vector<std::string> events_;
};

}  // namespace

TEST_F(SurveyFlowTest, SubmittedSessionShowsTheWaitThenReopensTheRequest) {
  auto state = playtest(SessionType::multiSession);
  // This field gives the day whose survey is offered. The graph's ongoing day is separately 2 from
  // playtest(), which is why the flow later ends in the waiting text.
  state.onGoingDay = 2;
  KitDialog* confirm = flow()->showSurveyDialog(state);
  EXPECT_EQ(confirm->findChild<QLabel*>("title")->text(), "Take Survey for \nSession 2");
  // The wrapped lines never leave the number alone: "Session" and "2" are bound together.
  for (const char* name : {"text", "warning"})
    EXPECT_TRUE(confirm->findChild<QLabel*>(name)->text().contains(QString::fromUtf8("Session\u00A02."))) << name;
  // Enter on the focused "GO TO SURVEY".
  QTest::keyClick(button(confirm, "go"), Qt::Key_Return);
  // Must stop the test here, because the next lines index pushed_[0].
  ASSERT_EQ(pushed_.size(), 1u);
  EXPECT_EQ(pushed_[0].value("url").toString(), "https://forms.example/2");
  EXPECT_EQ(pushed_[0].value("requestId").toLongLong(), 41);
  EXPECT_TRUE(pushed_[0].value("isSurvey").toBool());
  // Popping with a value is how the page reports its result; "submitted" leads to the completion
  // dialog.
  navigator_.pop(QString("submitted"));
  KitDialog* done = openDialog();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->findChild<QLabel*>("body")->text(), "Wait for 3 hrs to start the next one.");
  QTest::keyClick(button(done, "button"), Qt::Key_Space);
  ASSERT_NE(navigator_.currentRoute(), nullptr);
  EXPECT_EQ(navigator_.currentRoute()->name, "HomePage");
  // The click is logged before the page opens and the submission after it returns, so the order is
  // part of the check.
  const std::vector<std::string> events = {
      R"(CTA clicked {"page":"Skyforge","targetAction":"Go to survey","targetType":"Take survey popup","title":"Skyforge"})",
      R"(Survey submitted {"title":"Skyforge"})"};
  EXPECT_EQ(events_, events);
}

TEST_F(SurveyFlowTest, DayWithoutSurveyOpensNothing) {
  auto state = playtest(SessionType::longitudinal);
  // Day 8 has no form address, so pressing "go" must leave the login page on top instead of
  // pushing a web page without a url.
  state.onGoingDay = 8;
  KitDialog* confirm = flow()->showSurveyDialog(state);
  QTest::keyClick(button(confirm, "go"), Qt::Key_Return);
  EXPECT_TRUE(pushed_.empty());
  EXPECT_EQ(navigator_.currentRoute()->name, "LoginPage");
}

TEST_F(SurveyFlowTest, CancelOnlyCloses) {
  KitDialog* confirm = flow()->showSurveyDialog(playtest(SessionType::singleSession));
  // QPointer becomes null if the dialog is deleted, so the check below can accept either a deleted
  // or a merely hidden dialog without touching freed memory.
  QPointer<KitDialog> guard(confirm);
  QTest::keyClick(button(confirm, "cancel"), Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_TRUE(pushed_.empty());
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
  // Cancelling still logs one click event, but nothing about a submission.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_NE(events_[0].find("\"targetAction\":\"Cancel\""), std::string::npos);
}
