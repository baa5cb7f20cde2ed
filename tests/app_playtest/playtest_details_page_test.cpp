#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <set>

#include "app/common/display_components.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/widgets/playtest_info.h"
#include "app/common/pull_to_refresh.h"
#include "app/playtest/widgets/request_details_banner.h"
#include "app/playtest/widgets/status_card.h"
#include "streaming_server.h"
#include "support/details_states.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Hands the page whatever controller state a test sets.
class StateFeed : public Bloc<PlaytestDetailsState> {
 public:
  StateFeed() : Bloc(PlaytestDetailsState{}) {}
  void push(PlaytestDetailsState s) { emitState(std::move(s)); }
};

class FakeConnectivity : public ConnectivitySource {
 public:
  ConnectionKinds current() const override { return now; }
  void report(ConnectionKinds kinds) {
    now = kinds;
    emit changed(kinds);
  }
  int listeners() const { return receivers(SIGNAL(changed(ConnectionKinds))); }
  ConnectionKinds now{ConnectionKind::wifi};
};

PlaytestDetailsState loaded(int64_t id, RequestType::Value type, SessionType::Value session,
                            std::optional<int64_t> duration = 600, std::string accepted = "0",
                            std::string surveyId = "") {
  return testing_support::detailsState(type, session, duration, std::move(accepted), "PENDING", std::move(surveyId),
                                       id);
}

}  // namespace

TEST(DetailsModel, ProgressAndNotes) {
  using RT = RequestType;
  using ST = SessionType;
  struct Case {
    PlaytestDetailsState s;
    double p;
    bool note;
  };
  PlaytestDetailsState surveyPast = loaded(1, RT::survey, ST::survey);
  surveyPast.response->request->availabilityStatus = PlaytestAvailabilityStatus::past;
  const Case cases[] = {
      {loaded(1, RT::both, ST::singleSession, 600, "300"), 0.25, true},
      {loaded(1, RT::both, ST::singleSession, 600, "600"), 0.5, false},
      {loaded(1, RT::both, ST::singleSession, 600, "600", "abcdef"), 1.0, false},
      {loaded(1, RT::both, ST::singleSession, 600, "600", "abcde"), 0.5, false},
      {loaded(1, RT::playtest, ST::singleSession, 600, "300"), 0.5, false},
      {loaded(1, RT::playtest, ST::singleSession, 0, "0"), 0.0, false},  // 0 s asked for: no 0/0
      {loaded(1, RT::playtest, ST::singleSession, 600, "x1"), 0.0, false},
      {loaded(1, RT::survey, ST::survey, 600, "600"), 0.0, false},
      {surveyPast, 1.0, false},
  };
  for (const Case& c : cases) {
    const double p = details::progress(c.s);
    EXPECT_DOUBLE_EQ(p, c.p) << c.s.response->request->requestType->name();
    EXPECT_EQ(!details::bothNote(c.s, p).isEmpty(), c.note);
  }
  PlaytestDetailsState conceptTest = loaded(1, RT::both, ST::conceptTest);
  EXPECT_EQ(details::bothNote(conceptTest, 0.5), details::kConceptNote);
  conceptTest.isTaskCompleted = true;
  EXPECT_EQ(details::bothNote(conceptTest, 0.5), "");
}

TEST(DetailsModel, StepperBannerAndStaleCheck) {
  using RT = RequestType;
  using ST = SessionType;
  const auto playtest = details::stepper(loaded(1, RT::playtest, ST::singleSession), 0.5);
  EXPECT_EQ(playtest.labels, QStringList({"Start", "Session\nCompleted"}));
  EXPECT_EQ(playtest.dots, (std::vector<bool>{true, true}));
  const auto both = details::stepper(loaded(1, RT::both, ST::singleSession), 1.0);
  EXPECT_EQ(both.labels, QStringList({"Start", "Session\nCompleted", "Survey"}));
  EXPECT_EQ(both.dots, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(details::stepper(loaded(1, RT::survey, ST::survey), 0).labels, QStringList({"Start", "Survey"}));
  const auto conceptTest = details::stepper(loaded(1, RT::both, ST::conceptTest), 0.2);
  EXPECT_DOUBLE_EQ(conceptTest.bar, 1.0 / 3);
  EXPECT_FALSE(conceptTest.dots[1]);

  PlaytestDetailsState multi = loaded(1, RT::playtest, ST::multiSession, 90);
  EXPECT_EQ(details::playDuration(multi), "1 min/session");
  EXPECT_EQ(details::playDuration(loaded(1, RT::playtest, ST::longitudinal, 600)), "10 min/day");
  EXPECT_EQ(details::playDuration(loaded(1, RT::playtest, ST::longitudinal, -86400)),
            "Unknown");  // broken, not "-1440 min/day"
  EXPECT_EQ(details::playDuration(loaded(1, RT::survey, ST::survey)), "");
  EXPECT_EQ(details::tags(loaded(1, RT::both, ST::conceptTest)), QStringList({"Concept Test", "Survey"}));
  multi.response->request->isMock = true;
  EXPECT_TRUE(details::tags(multi).isEmpty());

  EXPECT_TRUE(details::isStale(loaded(7, RT::playtest, ST::singleSession), 8));
  EXPECT_FALSE(details::isStale(loaded(7, RT::playtest, ST::singleSession), 7));
  EXPECT_FALSE(details::isStale(loaded(7, RT::playtest, ST::singleSession), details::parseRequestId("abc")));
}

TEST(DetailsNetwork, MobileDataTableAndOneSubscription) {
  using K = ConnectionKind;
  EXPECT_TRUE(details::onMobileData({K::none}, K::mobile));
  EXPECT_FALSE(details::onMobileData({K::none}, K::wifi));
  EXPECT_FALSE(details::onMobileData({K::none}, std::nullopt));
  EXPECT_TRUE(details::onMobileData({K::wifi, K::mobile}, K::wifi));
  EXPECT_FALSE(details::onMobileData({K::wifi}, K::mobile));

  FakeConnectivity source;
  details::NetworkTracker tracker(source);
  tracker.init();
  tracker.init();
  EXPECT_EQ(source.listeners(), 1);
  source.report({K::none, K::mobile});
  source.report({K::none});
  EXPECT_EQ(tracker.lastType(), K::mobile);
}

class DetailsPageTest : public testing::Test {
 protected:
  DetailsPageServices services() {
    uploads::Hooks hooks;
    hooks.clock = &clock;
    hooks.retry = [this](const std::string& p) { retried.push_back(p); };
    return {feed,
            [this](int64_t id) { inits.push_back(id); },
            [this](int64_t index) { tabs.push_back(index); },
            [](int64_t) {},
            hooks,
            tracker,
            [this](bool mobile) { networkIssues.push_back(mobile); },
            [this](const std::string& page, const std::string& title) { viewed.push_back(page + "|" + title); },
            [] { return 1'000'000; },
            {},
            {},
            {}};
  }
  ManualClock clock;
  StateFeed feed;
  FakeConnectivity connectivity;
  details::NetworkTracker tracker{connectivity};
  std::vector<int64_t> inits, tabs;
  std::vector<bool> networkIssues;
  std::vector<std::string> viewed, retried;
};

TEST_F(DetailsPageTest, LoadsItsRequestAndShowsTabsAndUploads) {
  feed.push(loaded(5, RequestType::playtest, SessionType::singleSession));
  PlaytestDetailsPage page("9", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  EXPECT_EQ(inits, std::vector<int64_t>{9});
  EXPECT_TRUE(page.showsLoading());  // still the other request's state
  EXPECT_TRUE(viewed.empty());

  PlaytestDetailsState s = loaded(9, RequestType::playtest, SessionType::singleSession);
  feed.push(s);
  EXPECT_FALSE(page.showsLoading());
  EXPECT_EQ(viewed, std::vector<std::string>{"HomePage|Skyward"});
  EXPECT_TRUE(page.uploadingUi()->isHidden());

  page.tabs()->tapTab(1);
  page.tabs()->animation()->setCurrentTime(page.tabs()->animation()->duration());
  EXPECT_EQ(tabs, std::vector<int64_t>{1});
  s.tabIndex = 1;
  s.allUploads = Json{{"9", Json::array({{{"path", "/c1"}, {"queueState", "failed"}, {"progress", "40%"}}})}};
  feed.push(s);
  EXPECT_FALSE(page.uploadingUi()->isHidden());
  ASSERT_EQ(page.uploadingUi()->retryButtons().size(), 1u);
  QTest::mouseClick(page.uploadingUi()->retryButtons()[0], Qt::LeftButton);
  EXPECT_EQ(retried, std::vector<std::string>{"/c1"});
  EXPECT_FALSE(page.warningBanner()->collapsed());

  s.hasUploadStuck = true;
  connectivity.now = {ConnectionKind::mobile};
  feed.push(s);
  EXPECT_EQ(networkIssues, std::vector<bool>{true});
}

// Shown again (a new visit of its tab), the page asks for its request again and keeps the last
// state on screen while the controller loads; the answer then shows, e.g. an action it now offers.
TEST_F(DetailsPageTest, AVisitLoadsTheRequestAgainBehindWhatItShows) {
  PlaytestDetailsState s = loaded(9, RequestType::playtest, SessionType::singleSession);
  feed.push(s);
  PlaytestDetailsPage page("9", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  feed.push(s);
  ASSERT_FALSE(page.showsLoading());
  EXPECT_EQ(inits, std::vector<int64_t>{9});

  page.reloadOnVisit();
  EXPECT_EQ(inits, (std::vector<int64_t>{9, 9}));
  PlaytestDetailsState reloading = s;
  reloading.result = Result::loading;
  feed.push(reloading);
  EXPECT_FALSE(page.showsLoading());
  EXPECT_TRUE(page.infoTab()->isVisible());

  // Another request's state is never shown as this one's, loading or not.
  PlaytestDetailsState other = loaded(5, RequestType::playtest, SessionType::singleSession);
  other.result = Result::loading;
  feed.push(other);
  EXPECT_TRUE(page.showsLoading());
}

TEST_F(DetailsPageTest, StuckUploadingPanelOffersAWayOutAfterThirtyQuietSeconds) {
  PlaytestDetailsState s = loaded(3, RequestType::playtest, SessionType::multiSession);
  s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"queueState", "uploading"}, {"progress", "10%"}},
                                         {{"path", "/c2"}, {"queueState", "queued"}, {"progress", "100%"}}})}};
  feed.push(s);
  PlaytestDetailsPage page("3", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  EXPECT_EQ(page.uploadingPanel(), nullptr);
  clock.advance(1s);
  ASSERT_NE(page.uploadingPanel(), nullptr);
  EXPECT_TRUE(page.uploadingPanel()->isVisible());
  QAbstractButton* out = page.uploadingPanel()->continueButton();
  clock.advance(29s);
  s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"queueState", "uploading"}, {"progress", "20%"}},
                                         {{"path", "/c2"}, {"queueState", "queued"}, {"progress", "100%"}}})}};
  feed.push(s);  // progress: the wait starts again
  clock.advance(29s);
  EXPECT_TRUE(out->isHidden());
  clock.advance(1s);
  EXPECT_FALSE(out->isHidden());
  QTest::mouseClick(out, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page.uploadingPanel(), nullptr);
}

// A chunk at 100 % still waits for the service to take it (or failed to be taken): the panel
// stays until its record has left.
TEST_F(DetailsPageTest, UploadingPanelLeavesWhenTheServiceHasTakenEveryChunk) {
  PlaytestDetailsState s = loaded(3, RequestType::playtest, SessionType::multiSession);
  s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"progress", "90%"}}})}};
  feed.push(s);
  PlaytestDetailsPage page("3", "HomePage", services());
  page.show();
  clock.advance(1s);
  ASSERT_NE(page.uploadingPanel(), nullptr);
  for (const char* queueState : {"uploading", "failed"}) {
    s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"progress", "100%"}, {"queueState", queueState}}})}};
    feed.push(s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(page.uploadingPanel(), nullptr) << queueState;
    EXPECT_TRUE(page.uploadingPanel()->isVisible()) << queueState;
  }
  s.allUploads = Json{{"3", Json::array()}};
  feed.push(s);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page.uploadingPanel(), nullptr);
}

// Sent to the background, the panel comes back when the same request is opened again (its tab
// shown anew, as the shell does), a second after the opening as at the first.
TEST_F(DetailsPageTest, UploadingPanelComesBackWhenTheSameRequestIsOpenedAgain) {
  PlaytestDetailsState s = loaded(3, RequestType::playtest, SessionType::multiSession);
  s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"queueState", "uploading"}, {"progress", "10%"}}})}};
  feed.push(s);
  PlaytestDetailsPage page("3", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  clock.advance(1s);
  ASSERT_NE(page.uploadingPanel(), nullptr);
  clock.advance(UploadingPanel::kStallAfter);
  QAbstractButton* out = page.uploadingPanel()->continueButton();
  ASSERT_TRUE(out->isVisible());
  QTest::mouseClick(out, Qt::LeftButton);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(page.uploadingPanel(), nullptr);

  page.hide();  // another tab
  page.show();  // the same request from Home
  page.reloadOnVisit();
  feed.push(s);
  EXPECT_EQ(page.uploadingPanel(), nullptr);
  clock.advance(1s);
  ASSERT_NE(page.uploadingPanel(), nullptr);
  EXPECT_TRUE(page.uploadingPanel()->isVisible());
  EXPECT_FALSE(page.uploadingPanel()->continueButton()->isVisible());
}

namespace {

// Stands for the shell around the page: it hears the back keys the page lets through.
class Shell : public QWidget {
 public:
  int backs = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) ++backs;
  }
};

}  // namespace

TEST_F(DetailsPageTest, BackKeysGoNowhereWhileTheUploadingPanelShows) {
  PlaytestDetailsState s = loaded(3, RequestType::playtest, SessionType::multiSession);
  s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"progress", "40%"}}})}};
  feed.push(s);
  Shell shell;
  shell.resize(1280, 800);
  auto* column = new QVBoxLayout(&shell);
  auto* page = new PlaytestDetailsPage("3", "HomePage", services(), &shell);
  column->addWidget(page);
  shell.show();
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(shell.backs, 1);
  clock.advance(1s);
  ASSERT_NE(page->uploadingPanel(), nullptr);
  // The panel lies over the whole window but its lowest strip, the shell's bar included.
  EXPECT_EQ(page->uploadingPanel()->parentWidget(), &shell);
  EXPECT_EQ(page->uploadingPanel()->geometry(), QRect(0, 0, 1280, 800 - 124));
  QTest::keyClick(page, Qt::Key_Escape);
  QTest::keyClick(page->statusCard(), Qt::Key_Escape);
  EXPECT_EQ(shell.backs, 1);
  s.allUploads = Json{{"3", Json::array()}};
  feed.push(s);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page->uploadingPanel(), nullptr);
  QTest::keyClick(page, Qt::Key_Escape);
  EXPECT_EQ(shell.backs, 2);
}

// The panel of a multi-session upload is whole the moment it shows, when the page is first
// opened and when it is opened again from another request, in small and large windows: its card
// is as high as its content, its text and Retry show whole, without waiting for a resize or for
// "Continue in background".
TEST_F(DetailsPageTest, UploadingPanelIsWholeWhenItFirstShows) {
  for (const QSize size : {QSize(720, 720), QSize(1100, 1000)}) {
    SCOPED_TRACE(size.width());
    PlaytestDetailsState s = loaded(3, RequestType::playtest, SessionType::multiSession);
    s.allUploads = Json{{"3", Json::array({{{"path", "/c1"}, {"queueState", "failed"}, {"progress", "40%"}}})}};
    feed.push(s);
    QWidget shell;
    shell.resize(size);
    auto* column = new QVBoxLayout(&shell);
    column->setContentsMargins(0, 0, 0, 0);
    auto* page = new PlaytestDetailsPage("3", "Playtests", services(), &shell);
    column->addWidget(page);
    shell.show();
    auto whole = [&](const char* when) {
      SCOPED_TRACE(when);
      UploadingPanel* panel = page->uploadingPanel();
      ASSERT_NE(panel, nullptr);
      ASSERT_TRUE(panel->isVisible());
      auto* card = panel->findChild<QWidget*>("UploadingCard");
      ASSERT_NE(card, nullptr);
      const int needed = card->layout()->totalHeightForWidth(card->width());
      EXPECT_GE(card->height(), needed) << "the card is squashed";
      for (auto* label : card->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const int lines = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), lines) << label->text().toStdString();
      }
      ASSERT_EQ(page->uploadingPanel()->findChildren<QToolButton*>("uploadRetry").size(), 1);
      QToolButton* retry = page->uploadingPanel()->findChildren<QToolButton*>("uploadRetry").front();
      EXPECT_TRUE(retry->isVisible());
      EXPECT_GE(retry->height(), retry->minimumSizeHint().height());
      EXPECT_TRUE(card->rect().contains(QRect(retry->mapTo(card, QPoint()), retry->size())));
    };
    clock.advance(1s);
    QCoreApplication::processEvents();
    whole("first opening");
    // Another request over it, then this one again.
    page->hide();
    page->show();
    clock.advance(1s);
    QCoreApplication::processEvents();
    whole("opened again");
    feed.push(loaded(4, RequestType::playtest, SessionType::singleSession));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(DetailsPageTest, PullToRefreshReloadsAndSpinsUntilTheFirstStateThatIsNotLoading) {
  PlaytestDetailsState s = loaded(4, RequestType::playtest, SessionType::singleSession);
  feed.push(s);
  PlaytestDetailsPage page("4", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  inits.clear();
  PullToRefresh* pull = page.pullToRefresh();
  QWidget* viewport = pull->parentWidget()->findChild<QWidget*>("qt_scrollarea_viewport");
  ASSERT_NE(viewport, nullptr);
  const QPointF at(200, 200);
  auto wheel = [&](int dy) {
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
  };
  // Two notches up at the top only start the pull; a quiet moment lets it spring back.
  wheel(120);
  wheel(120);
  EXPECT_GT(pull->pull(), 0.5);
  EXPECT_TRUE(inits.empty());
  clock.advance(PullToRefresh::kSpringBack);
  EXPECT_EQ(pull->pull(), 0);
  for (int i = 0; i < 3; ++i) wheel(120);
  EXPECT_EQ(inits, std::vector<int64_t>{4});
  EXPECT_TRUE(pull->refreshing());
  wheel(120);  // one refresh at a time
  EXPECT_EQ(inits.size(), 1u);

  PlaytestDetailsState loading = s;
  loading.result = Result::loading;
  feed.push(loading);
  EXPECT_TRUE(pull->refreshing());
  PlaytestDetailsState failed = s;
  failed.result = Result::error;
  feed.push(failed);
  EXPECT_FALSE(pull->refreshing());
  EXPECT_TRUE(pull->isHidden());

  // A drag of the list down from the top, released far enough.
  feed.push(s);
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(200, 100));
  QTest::mouseMove(viewport, QPoint(200, 150));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(200, 150));
  EXPECT_EQ(inits.size(), 1u);  // short of the distance
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(200, 100));
  QTest::mouseMove(viewport, QPoint(200, 100 + PullToRefresh::kDragDistance));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(200, 100 + PullToRefresh::kDragDistance));
  EXPECT_EQ(inits.size(), 2u);
}

TEST_F(DetailsPageTest, InfoTabShowsThePlaytestInfoAndKeepsItWhileOnlyProgressMoves) {
  PlaytestDetailsState s = loaded(6, RequestType::playtest, SessionType::multiSession);
  s.response->request->playtestDays = 3;
  feed.push(s);
  PlaytestDetailsPage page("6", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  auto* info = page.infoTab()->findChild<PlaytestInfo*>();
  ASSERT_NE(info, nullptr);
  QStringList texts;
  for (auto* l : info->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.join("|").contains("Playtest Sessions"));
  s.progressText = {{"/c1", "40%"}};
  feed.push(s);
  EXPECT_EQ(page.infoTab()->findChild<PlaytestInfo*>(), info);
  s.tabIndex = 1;
  feed.push(s);
  EXPECT_TRUE(page.infoTab()->isHidden());
}

// The page's content holds still when the page becomes long enough to scroll: the scroll bar
// has its room at all times and shows only while there is something to scroll.
TEST_F(DetailsPageTest, ContentHoldsStillWhenTheScrollBarAppears) {
  feed.push(loaded(9, RequestType::playtest, SessionType::longitudinal));
  PlaytestDetailsPage page("9", "HomePage", services());
  page.show();
  auto* banner = page.findChild<RequestDetailsBanner*>();
  auto* scrollBar = page.findChild<QScrollArea*>()->verticalScrollBar();
  ASSERT_NE(banner, nullptr);
  std::optional<QRect> first;
  for (int height : {3000, 420, 3000}) {
    SCOPED_TRACE(height);
    page.resize(1280, height);
    QCoreApplication::processEvents();
    EXPECT_EQ(scrollBar->maximum() > 0, height < 1000);
    const QRect shown(banner->mapTo(&page, QPoint(0, 0)), banner->size());
    if (!first) first = shown;
    EXPECT_EQ(shown, *first);
  }
}

// The service's submissions of 3 000 days, one of them with a file name of 3.5 MB, read from its
// answer: the uploads tab shows at once with the days in view, its page never grows wider than
// the window, the wheel builds the rest down to the last day, and the page takes memory for
// what it shows.
TEST_F(DetailsPageTest, ThousandsOfSubmittedDaysShowAsTheyComeIntoViewWithinTheWindow) {
  constexpr int kDays = 3000;
  Json answer = Json::object();
  for (int d = 1; d <= kDays; ++d) {
    const std::string name = d == 1 ? std::string(3500 * 1000, 'n') : "day" + std::to_string(d);
    answer[std::to_string(d)] = {{"survey_submission_id", nullptr},
                                 {"submissions",
                                  {{{"video_stub", "g/u/" + name + ".mp4"},
                                    {"video_duration", 600},
                                    {"submission_discarded", false},
                                    {"created_at", "2026-12-02T09:00:00Z"}}}}};
  }
  const int64_t before = testing_support::residentBytes();
  PlaytestDetailsState s = loaded(9, RequestType::playtest, SessionType::longitudinal);
  s.tabIndex = 1;
  s.uploadResponse = SurveyResponse::fromJson(answer);
  answer = Json();
  feed.push(s);
  PlaytestDetailsPage page("9", "HomePage", services());
  page.resize(1280, 800);
  page.show();
  page.tabs()->tapTab(1);
  page.tabs()->animation()->setCurrentTime(page.tabs()->animation()->duration());
  QCoreApplication::processEvents();
  UploadedWidget* uploaded = page.uploadedWidget();
  ASSERT_TRUE(uploaded->isVisible());
  auto dayShown = [&](int d) {
    for (auto* l : uploaded->findChildren<QLabel*>())
      if (l->text() == "Day-" + QString::number(d)) return true;
    return false;
  };
  auto built = [&] {
    size_t days = 0;
    for (auto* l : uploaded->findChildren<QLabel*>()) days += l->text().startsWith("Day-");
    return days;
  };
  EXPECT_TRUE(dayShown(1));
  const size_t first = built();
  EXPECT_GT(first, 2u);
  EXPECT_LT(first, 100u);
  EXPECT_LT(testing_support::residentBytes() - before, 100 << 20);

  auto* area = page.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  auto withinWindow = [&] {
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
    for (auto* l : uploaded->findChildren<QLabel*>()) EXPECT_LE(l->width(), area->viewport()->width());
  };
  withinWindow();
  QWidget* viewport = area->viewport();
  // The wheel, a notch at a time, builds more days as the view nears their end.
  int grew = 0;
  size_t seen = first;
  for (int i = 0; i < 400 && grew < 3; ++i) {
    const QPointF at(viewport->width() / 2, viewport->height() / 2);
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
    QCoreApplication::processEvents();
    grew += built() > seen;
    seen = built();
  }
  EXPECT_EQ(grew, 3);
  // End, again and again, reaches the last day, slice by slice.
  QScrollBar* bar = area->verticalScrollBar();
  for (int i = 0, still = 0; i < 5000 && still < 3; ++i) {
    const int end = bar->maximum();
    QTest::keyClick(bar, Qt::Key_End);
    QCoreApplication::processEvents();
    still = bar->maximum() == end ? still + 1 : 0;
  }
  EXPECT_EQ(built(), size_t(kDays));
  EXPECT_TRUE(dayShown(kDays));
  withinWindow();

  // A progress report leaves the lines as they are; a new submission keeps what was built.
  const size_t all = built();
  s.progressText = {{"/c1", "40%"}};
  feed.push(s);
  EXPECT_EQ(built(), all);
}

namespace {

// The service's answer for a three-day playtest, as the details screen asks for it.
Json detailsAnswer() {
  return {{"success", true},
          {"data",
           {{"response",
             {{"id", 5531},
              {"status", "IN_PROGRESS"},
              {"status_to_display", "NOT_APPROVED"},
              {"reject_reason", "Too short"},
              {"reject_reason_to_display", "The video was too short"},
              {"created_at", "2026-12-01T10:00:00Z"},
              {"can_play_on_device", true},
              {"device_playing_on", "PC"},
              {"video_url", "media/video.mp4"},
              {"user_timezone", "Asia/Kolkata"},
              {"assigned_at", 1764496800},
              {"started_at", 1764583200},
              {"form_id", {{"day1", "survey/5531/1"}, {"day2", "survey/5531/2"}, {"day3", "survey/5531/3"}}}}},
            {"request",
             {{"id", 812},
              {"title", "Stellar Drift playtest"},
              {"description", "Play Stellar Drift and tell us what you think."},
              {"criteria", "PC players"},
              {"project_name", "Stellar Drift: first-session playtest"},
              {"status", "ACTIVE"},
              {"request_type", "BOTH"},
              {"session_type", "LONGITUDINAL"},
              {"orientation", "LANDSCAPE"},
              {"platform", "PC"},
              {"duration", 1800},
              {"playtest_days", 3},
              {"playtest_days_with_buffer", 5},
              {"start_time", 1764493200},
              {"end_time", 1764925200},
              {"longitudinal_end_date", 1764925200},
              {"instructions", "<p>Fly the <b>Drift</b> campaign from the start.</p>"},
              {"genres", {"SPACE_SHOOTER", "ACTION"}},
              {"has_tasks", true},
              {"incentive_per_tester", 25},
              {"incentive_currency", "$"},
              {"can_play", true},
              {"apk_ext_link", "play/812"},
              {"apk_path", "download/StellarDriftSetup.exe"},
              {"best_practices_video_stub", "media/clip.mp4"},
              {"unique_criteria_document", "media/criteria.pdf"},
              {"concept_test_url", "concept/812"},
              {"game", {{"id", 1812}, {"name", "Stellar Drift"}, {"image", "media/stellar-drift.png"}}},
              {"availability_status", "active"},
              {"created_at", "2026-11-28T08:00:00Z"},
              {"is_mock", false}}}}}};
}

// Every text of `v` made `bytes` long, but for the keys in `kept`.
Json lengthened(Json v, size_t bytes, const std::set<std::string>& kept) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.size() < bytes) s.append(bytes - s.size(), 'w');
    return s;
  }
  if (v.is_array())
    for (Json& e : v) e = lengthened(e, bytes, kept);
  if (v.is_object())
    for (auto& [k, e] : v.items())
      if (!kept.count(k)) e = lengthened(e, bytes, kept);
  return v;
}

}  // namespace

// The service's answer for a request with every text 4 MB long, read as the controller reads
// it: the page shows it at once within the window, each of its texts bounded, and takes memory
// for what it shows, not for what the service sent.
TEST_F(DetailsPageTest, ARequestWithMegabyteTextsShowsBoundedTextsWithinTheWindow) {
  struct Case {
    const char* name;
    std::set<std::string> kept;
  } cases[] = {
      // Kinds that no longer read as one: the page of a request of no known kind.
      {"every text", {}},
      // The kinds read: the page of a three-day playtest with a survey, every view of it.
      {"every text but the kinds",
       {"status", "request_type", "session_type", "orientation", "availability_status", "status_to_display"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = testing_support::residentBytes();
    PlaytestDetailsState s = loaded(812, RequestType::both, SessionType::longitudinal);
    {
      const Json answer = lengthened(detailsAnswer(), 4 << 20, c.kept);
      s.response = PlaytestDetailRequestResponse::fromJson(answer).data;
    }
    feed.push(s);
    PlaytestDetailsPage page("812", "HomePage", services());
    page.resize(1280, 800);
    page.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(page.showsLoading());
    auto* area = page.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(area->widget()->width(), area->viewport()->width());
    for (auto* l : page.findChildren<QLabel*>()) {
      EXPECT_LE(l->text().size(), 2 * qsizetype(json_read::kMaxShownChars)) << l->text().left(80).toStdString();
      if (l->isVisible()) {
        EXPECT_LE(l->width(), area->viewport()->width()) << l->text().left(80).toStdString();
      }
    }
    // The game's name, a thousand characters without a space, wraps inside its word: whole lines
    // within the window, not one line cut off at the window's edge.
    auto* game = page.findChild<RequestDetailsBanner*>()->findChildren<QLabel*>().at(1);
    ASSERT_TRUE(game->text().startsWith("Stellar Driftwww")) << game->text().left(80).toStdString();
    EXPECT_GT(game->height(), 5 * game->fontMetrics().lineSpacing());
    EXPECT_GE(game->height(), game->heightForWidth(game->width()));
    EXPECT_LT(testing_support::residentBytes() - before, int64_t(100) << 20);
  }
}
