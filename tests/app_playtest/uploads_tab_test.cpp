#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/common/display_components.h"
#include "app/playtest/widgets/uploads_tab.h"
#include "app/theme/kit_theme.h"
#include "app_playtest/support/playtest_details_fixture.h"

namespace {

using Json = nlohmann::ordered_json;

PlaytestDetailsState withUploads(Json entries, SessionType type = SessionType::singleSession, bool mock = false) {
  PlaytestDetailsState s;
  s.allUploads = Json{{"812", std::move(entries)}};
  PlaytestItem item;
  item.request = PlaytestRequestDetail{};
  item.request->sessionType = type;
  item.request->isMock = mock;
  item.request->projectName = "Skyward";
  s.response = item;
  return s;
}

Submission submission(std::string stub, std::optional<QDateTime> at, bool discarded = false) {
  Submission s;
  s.videoStub = std::move(stub);
  s.videoDuration = 3725;
  s.submissionDiscarded = discarded;
  s.createdAt = std::move(at);
  return s;
}

}  // namespace

TEST(UploadRows, StateTable) {
  struct Case {
    Json state;  // null: the key is missing
    bool processing;
    const char* status;
    bool red, retry, idle;
  };
  const Case cases[] = {
      {"queued", false, "Waiting to upload...", true, true, true},
      {"queued", true, "Waiting to upload...", true, false, true},
      {"waitingForNetwork", true, "Waiting for network...", true, true, true},
      {"paused", false, "Upload paused - retrying automatically", true, true, true},
      {"checking", false, "Checking the upload with the service...", true, true, true},
      {"failed", false, "Upload failed", true, true, true},
      {"uploading", false, "Your playtest video is uploading...", false, false, false},
      {nullptr, false, "Your playtest video is uploading...", false, true, false},
  };
  for (const Case& c : cases) {
    Json entry = {{"path", "/tmp/c1.mp4"}, {"uniqueId", "game/user/c1.mp4"}, {"progress", "40%"}};
    if (!c.state.is_null()) entry["queueState"] = c.state;
    const auto m = uploads::rowModel(entry, c.processing);
    SCOPED_TRACE(c.state.dump() + (c.processing ? " busy" : " idle queue"));
    EXPECT_EQ(m.status, c.status);
    EXPECT_EQ(m.statusColour, c.red ? kit::colour::red() : kit::colour::purple());
    EXPECT_EQ(m.retryVisible, c.retry);
    EXPECT_EQ(m.idle, c.idle);
    EXPECT_EQ(m.fileName, "c1.mp4");
    EXPECT_DOUBLE_EQ(m.fraction, 0.4);
  }
}

TEST(UploadRows, FieldsMissingOrMalformed) {
  struct Case {
    Json entry;
    QString file, progress, speed;
    double fraction;
  };
  const Case cases[] = {
      {{{"uniqueId", "c2.mp4"}, {"speed", "2048"}}, "c2.mp4", "0%", "2.00 MB/s", 0},
      {{{"progress", "abc%"}, {"speed", "512.5"}}, "", "abc%", "512.50 KB/s", 0},
      {{{"progress", ""}, {"speed", "fast"}}, "", "", "0.00 KB/s", 0},
      {{{"progress", "100%"}, {"duration", "00:01:05"}}, "", "100%", "0.00 KB/s", 1},
      {{{"progress", "12abc%"}}, "", "12abc%", "0.00 KB/s", 0},
  };
  for (const Case& c : cases) {
    const auto m = uploads::rowModel(c.entry, false);
    SCOPED_TRACE(c.entry.dump());
    EXPECT_EQ(m.fileName, c.file);
    EXPECT_EQ(m.progressText, c.progress);
    EXPECT_EQ(m.speedText, c.speed);
    EXPECT_DOUBLE_EQ(m.fraction, c.fraction);
  }
  EXPECT_EQ(uploads::rowModel({{"duration", "00:01:05"}}, false).durationLine, "Duration 00:01:05");
  EXPECT_EQ(uploads::rowModel(Json::object(), false).durationLine, "Duration ");
}

TEST(UploadRows, OnlyWhileTheFirstListHasEntries) {
  EXPECT_TRUE(uploads::rowModels(withUploads(Json::array()), false).empty());
  PlaytestDetailsState none;
  EXPECT_TRUE(uploads::rowModels(none, false).empty());
  const auto rows = uploads::rowModels(withUploads(Json::array({{{"path", "a"}}, {{"path", "b"}}})), false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].path, "b");
}

TEST(UploadedList, GroupsHeadingsOrderAndDividers) {
  const QDateTime older = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  const QDateTime newer = older.addDays(1);
  SurveyData day;
  day.surveySubmissionId = "ab12cd";
  day.submissions = {submission("g/u/old.mp4", older), submission("nodate.mp4", std::nullopt),
                     submission("g/u/new.mp4", newer, true)};
  PlaytestDetailsState s = withUploads(Json::array(), SessionType::multiSession);
  s.uploadResponse = SurveyResponse{{{"1", day}, {"2", SurveyData{}}}};
  const SurveyResponse before = *s.uploadResponse;

  const auto m = uploads::uploadedModel(s);
  EXPECT_EQ(*s.uploadResponse, before);  // the state keeps its own order
  ASSERT_EQ(m.groups.size(), 2u);
  EXPECT_EQ(m.groups[0].heading, "Session 1");
  EXPECT_EQ(m.groups[1].heading, "Session 2");
  EXPECT_TRUE(m.groups[0].surveySubmitted);
  EXPECT_FALSE(m.groups[1].surveySubmitted);
  const auto& subs = m.groups[0].submissions;
  ASSERT_EQ(subs.size(), 3u);
  EXPECT_EQ(subs[0].fileName, "");  // no "/" in the stub
  EXPECT_EQ(subs[0].date, "");
  EXPECT_EQ(subs[1].fileName, "new.mp4");
  EXPECT_TRUE(subs[1].discarded);
  EXPECT_EQ(subs[2].fileName, "old.mp4");
  EXPECT_EQ(subs[2].durationLine, "Duration: 01:02:05");
  EXPECT_TRUE(m.groups[0].closingDivider);

  struct Case {
    SessionType type;
    bool mock;
    QString heading;
  };
  for (const Case& c : {Case{SessionType::longitudinal, false, "Day-1"}, Case{SessionType::singleSession, true, ""}}) {
    PlaytestDetailsState t = withUploads(Json::array(), c.type, c.mock);
    t.uploadResponse = SurveyResponse{{{"1", day}}};
    const auto g = uploads::uploadedModel(t).groups.at(0);
    EXPECT_EQ(g.heading, c.heading);
    EXPECT_EQ(g.closingDivider, !c.mock);
  }
}

TEST(UploadedList, EmptyTextOnlyWithoutRunningUploads) {
  EXPECT_TRUE(uploads::uploadedModel(withUploads(Json::array())).showEmptyText);
  PlaytestDetailsState running = withUploads(Json::array({{{"path", "a"}}}));
  running.uploadResponse = SurveyResponse{};
  EXPECT_FALSE(uploads::uploadedModel(running).showEmptyText);
}

TEST(UploadingUiView, RetryIsDebouncedPerPathForTwoSeconds) {
  ManualClock clock;
  std::vector<std::string> retried, tracked;
  uploads::Hooks hooks;
  hooks.clock = &clock;
  hooks.retry = [&](const std::string& p) { retried.push_back(p); };
  hooks.trackRetry = [&](const std::string& name) { tracked.push_back(name); };
  bool busy = true;
  hooks.queueProcessing = [&] { return busy; };
  UploadingUi view(hooks);
  const Json entries = Json::array({{{"path", "/a"}, {"queueState", "failed"}},
                                    {{"path", "/b"}, {"queueState", "queued"}},
                                    {{"path", "/c"}, {"queueState", "uploading"}}});
  view.setState(withUploads(entries, SessionType::singleSession, true));
  view.show();
  auto buttons = view.retryButtons();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_FALSE(buttons[0]->isHidden());
  EXPECT_TRUE(buttons[1]->isHidden());  // queued while the queue is busy
  EXPECT_TRUE(buttons[2]->isHidden());

  QTest::mouseClick(buttons[0], Qt::LeftButton);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  clock.advance(std::chrono::milliseconds(1999));
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(retried, std::vector<std::string>{"/a"});
  EXPECT_EQ(tracked, std::vector<std::string>{"mock playtest"});
  clock.advance(std::chrono::milliseconds(1));
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(retried, (std::vector<std::string>{"/a", "/a"}));

  busy = false;
  view.setState(withUploads(entries));
  buttons = view.retryButtons();
  EXPECT_FALSE(buttons[1]->isHidden());
  buttons[1]->setFocus();
  QTest::keyClick(buttons[1], Qt::Key_Space);
  EXPECT_EQ(retried.back(), "/b");
  EXPECT_EQ(tracked.back(), "Skyward");
}

// Progress reports come several times a second: they change the shown rows' figures in place,
// and only another list of uploads builds the rows again.
TEST(UploadingUiView, ProgressUpdatesTheRowsInPlace) {
  uploads::Hooks hooks;
  hooks.queueProcessing = [] { return true; };
  UploadingUi view(hooks);
  auto entry = [](const char* path, const char* state, const char* progress) {
    return Json{{"path", path},
                {"uniqueId", std::string("g/u") + path},
                {"queueState", state},
                {"progress", progress},
                {"speed", "2048"}};
  };
  view.setState(withUploads(Json::array({entry("/c1.mp4", "uploading", "10%"), entry("/c2.mp4", "queued", "0%")})));
  view.show();
  const QList<QProgressBar*> bars = view.findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 2);
  QPointer<QProgressBar> first = bars[0];
  QPointer<QLabel> secondStatus = view.findChildren<QLabel*>("uploadStatus")[1];
  EXPECT_TRUE(view.retryButtons()[1]->isHidden());

  view.setState(withUploads(Json::array({entry("/c1.mp4", "uploading", "55%"), entry("/c2.mp4", "failed", "0%")})));
  ASSERT_FALSE(first.isNull()) << "a progress report built the rows again";
  EXPECT_EQ(first->value(), 550);
  ASSERT_FALSE(secondStatus.isNull());
  EXPECT_EQ(secondStatus->text(), "Upload failed");
  EXPECT_EQ(secondStatus->palette().color(QPalette::WindowText), kit::colour::red());
  EXPECT_FALSE(view.retryButtons()[1]->isHidden());
  bool shown55 = false;
  for (QLabel* l : view.findChildren<QLabel*>()) shown55 |= l->text() == "55%";
  EXPECT_TRUE(shown55);

  // The first chunk is done and gone, and the recording's last one is added: the row of the
  // chunk still shown stays, only the new chunk's row is built, and the rows follow the list.
  QPointer<QProgressBar> second = bars[1];
  view.setState(withUploads(Json::array({entry("/c2.mp4", "failed", "0%"), entry("/c3.mp4", "queued", "0%")})));
  EXPECT_TRUE(first.isNull());
  ASSERT_FALSE(second.isNull()) << "the row of an upload still shown was built again";
  EXPECT_FALSE(secondStatus.isNull());
  ASSERT_EQ(view.findChildren<QProgressBar*>().size(), 2);
  std::vector<QToolButton*> retries = view.retryButtons();
  ASSERT_EQ(retries.size(), 2u);
  EXPECT_EQ(retries[0]->parentWidget(), second->parentWidget());
  EXPECT_TRUE(retries[1]->isHidden());  // queued while the queue is busy

  // Another order moves the rows; a row that starts uploading gains its spinner and speed, so it
  // is built in its new shape.
  view.setState(withUploads(Json::array({entry("/c3.mp4", "queued", "0%"), entry("/c2.mp4", "failed", "0%")})));
  ASSERT_FALSE(second.isNull());
  retries = view.retryButtons();
  EXPECT_EQ(retries[1]->parentWidget(), second->parentWidget());
  view.setState(withUploads(Json::array({entry("/c3.mp4", "queued", "0%"), entry("/c2.mp4", "uploading", "5%")})));
  EXPECT_TRUE(second.isNull());
  ASSERT_EQ(view.findChildren<QProgressBar*>().size(), 2);
  EXPECT_EQ(view.findChildren<QLabel*>("uploadSpeed").size(), 1);
  EXPECT_EQ(view.retryButtons()[1]->parentWidget()->findChild<QProgressBar*>()->value(), 50);
}

// What each row shows beside its bar: the bars of all rows end at one x whatever their figure,
// and every chunk on its way has the red spinner and its speed, a stalled one and one at 100 %
// waiting for the service's answer included; a waiting chunk has neither.
TEST(UploadingUiView, BarsEndTogetherAndOnlyMovingChunksShowASpeed) {
  uploads::Hooks hooks;
  hooks.queueProcessing = [] { return true; };
  UploadingUi view(hooks);
  struct Case {
    const char* path;
    const char* state;
    const char* progress;
    bool speedShown;
  };
  const Case cases[] = {
      {"/a.mp4", "uploading", "5%", true},
      {"/b.mp4", "uploading", "100%", true},
      {"/c.mp4", "queued", "0%", false},
      {"/d.mp4", "uploading", "55%", true},
  };
  Json entries = Json::array();
  for (const Case& c : cases)
    entries.push_back({{"path", c.path},
                       {"uniqueId", std::string("g/u") + c.path},
                       {"queueState", c.state},
                       {"progress", c.progress},
                       {"speed", "512.5"}});
  view.setState(withUploads(entries));
  view.resize(600, view.sizeHint().height());
  view.show();
  QCoreApplication::processEvents();
  const QList<QProgressBar*> bars = view.findChildren<QProgressBar*>();
  ASSERT_EQ(bars.size(), 4);
  const std::vector<QToolButton*> retries = view.retryButtons();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].progress);
    QWidget* row = retries[i]->parentWidget();
    auto* bar = row->findChild<QProgressBar*>();
    EXPECT_EQ(bar->mapTo(&view, bar->rect().topRight()).x(), bars[0]->mapTo(&view, bars[0]->rect().topRight()).x());
    auto* speed = row->findChild<QLabel*>("uploadSpeed");
    EXPECT_EQ(speed != nullptr, cases[i].speedShown);
    auto* spinner = row->findChild<CustomLoadingIndicator*>();
    EXPECT_EQ(spinner != nullptr, cases[i].speedShown);
    if (speed) {
      EXPECT_EQ(speed->text(), "512.50 KB/s");
    }
    if (spinner) {
      // The arc is red: the spinner's picture holds the kit's red and none of its purple.
      const QImage picture = spinner->grab().toImage();
      bool red = false, purple = false;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
          const QColor c = picture.pixelColor(x, y);
          red |= c.alpha() == 255 && c.rgb() == kit::colour::red().rgb();
          purple |= c.alpha() == 255 && c.rgb() == kit::colour::purple().rgb();
        }
      EXPECT_TRUE(red);
      EXPECT_FALSE(purple);
    }
  }
}

// In the narrow uploading panel a chunk's long name ends in an ellipsis (the whole name is its
// tooltip), and retry is a framed, labelled button of a size one can hit.
TEST(UploadingUiView, LongNamesEndInAnEllipsisAndRetryIsARealButton) {
  uploads::Hooks hooks;
  std::vector<std::string> retried;
  hooks.retry = [&](const std::string& p) { retried.push_back(p); };
  UploadingUi view(hooks);
  const std::string name = "video-16-12-2026-10-22-33-AM-12.mp4";
  view.setState(withUploads(Json::array({{{"path", "/v/c12.mp4"},
                                          {"uniqueId", "space_runner_2/ada_plays/" + name},
                                          {"queueState", "failed"},
                                          {"progress", "35%"}}})));
  view.resize(288, view.sizeHint().height());
  view.show();
  QCoreApplication::processEvents();
  auto* label = view.findChild<QLabel*>("uploadName");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().endsWith(QString::fromUtf8("\u2026"))) << label->text().toStdString();
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
  EXPECT_TRUE(QString::fromStdString(name).startsWith(label->text().chopped(1)));
  EXPECT_TRUE(label->toolTip().contains(QString::fromStdString(name)));
  // Wide enough, the whole name shows.
  view.resize(900, view.sizeHint().height());
  QCoreApplication::processEvents();
  EXPECT_EQ(label->text(), QString::fromStdString(name));

  QToolButton* retry = view.retryButtons().at(0);
  EXPECT_TRUE(retry->text().contains("Retry"));
  EXPECT_GE(retry->height(), 30);
  EXPECT_GE(retry->width(), retry->fontMetrics().horizontalAdvance("Retry") + 16);
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_EQ(retried, std::vector<std::string>{"/v/c12.mp4"});
}

TEST(UploadWarningBannerView, DismissStaysHiddenUntilUploadsStartAgain) {
  UploadWarningBanner banner(400);
  banner.resize(600, 80);
  banner.show();
  auto finish = [&] {
    banner.animation()->setCurrentTime(banner.animation()->direction() == QAbstractAnimation::Forward ? 400 : 0);
  };
  EXPECT_TRUE(banner.collapsed());
  banner.setVisibleFlag(true);
  EXPECT_FALSE(banner.collapsed());
  finish();
  QTest::mouseClick(banner.closeButton(), Qt::LeftButton);
  finish();
  EXPECT_TRUE(banner.collapsed());
  banner.setVisibleFlag(true);  // unchanged: stays dismissed
  EXPECT_TRUE(banner.collapsed());
  banner.setVisibleFlag(false);
  EXPECT_TRUE(banner.collapsed());
  banner.setVisibleFlag(true);
  EXPECT_FALSE(banner.collapsed());
  EXPECT_GT(banner.sizeHint().height(), 0);
}

// The list is built anew when it changes, and nothing of an earlier build may stay on screen;
// a state that leaves it as it was (an upload's progress) keeps the labels it has.
TEST(UploadedList, ARebuildLeavesNoLabelOfTheLastOne) {
  SurveyData day;
  day.submissions = {submission("g/u/first.mp4", QDateTime::fromSecsSinceEpoch(1'700'000'000))};
  PlaytestDetailsState s = withUploads(Json::array(), SessionType::multiSession);
  s.uploadResponse = SurveyResponse{{{"1", day}}};
  UploadedWidget widget;
  widget.setState(s);
  QPointer<QLabel> label = widget.findChildren<QLabel*>()[0];
  s.allUploads = Json{{"812", Json::array({{{"path", "/c1.mp4"}, {"progress", "30%"}}})}};
  widget.setState(s);
  EXPECT_FALSE(label.isNull()) << "an unchanged list was built again";
  day.submissions.push_back(submission("g/u/second.mp4", QDateTime::fromSecsSinceEpoch(1'700'100'000)));
  s.uploadResponse = SurveyResponse{{{"1", day}}};
  widget.setState(s);
  UploadedWidget fresh;
  fresh.setState(s);
  EXPECT_EQ(widget.findChildren<QLabel*>().size(), fresh.findChildren<QLabel*>().size());
  // The new submission is the newest, shown first; the lines of the one before stay.
  EXPECT_FALSE(label.isNull()) << "a new submission built the lines shown before again";
  auto texts = [](const QWidget& w) {
    QStringList out;
    for (QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
  };
  widget.show();
  fresh.show();
  EXPECT_EQ(widget.sizeHint(), fresh.sizeHint());
  // Where a list built at once has them.
  auto at = [](const QWidget& w, const QString& text) {
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->text() == text) return l->mapTo(&w, QPoint());
    return QPoint(-1, -1);
  };
  for (const QString text : {"Session 1", "first.mp4", "second.mp4"})
    EXPECT_EQ(at(widget, text), at(fresh, text)) << text.toStdString();
  EXPECT_LT(at(widget, "second.mp4").y(), at(widget, "first.mp4").y());

  // The survey of the day submitted, and the list gone empty: nothing of before is left.
  day.surveySubmissionId = "7";
  s.uploadResponse = SurveyResponse{{{"1", day}}};
  widget.setState(s);
  EXPECT_TRUE(texts(widget).contains("Submitted"));
  EXPECT_FALSE(label.isNull());
  s.uploadResponse.reset();
  s.allUploads = Json::object();
  widget.setState(s);
  EXPECT_EQ(texts(widget), QStringList{uploads::kNoUploads});
  EXPECT_TRUE(label.isNull());
}

namespace {

// The uploads tab over the real queue and session controller: what a row shows is what the
// chunk's record says, as soon as the record says it. The queue's clock only moves when a test
// moves it, so a row is seen in each state before the queue leaves it.
class UploadRowsOverTheQueue : public testing_support::PlaytestDetails {
 protected:
  void SetUp() override {
    PlaytestDetails::SetUp();
    load(7);
    uploads::Hooks hooks;
    hooks.queueProcessing = [this] { return service->isProcessing(); };
    hooks.retry = [this](const std::string& path) { bloc->add(UploadStartEvent{path, true}); };
    hooks.clock = &clock;
    view.emplace(hooks);
    QObject::connect(&*bloc, &BlocSignals::stateChanged, &*view, [this] { view->setState(state()); });
    view->show();
  }
  void TearDown() override {
    view.reset();
    PlaytestDetails::TearDown();
  }

  // What the row of a chunk shows, found by its file name; `shown` is false when it has no row.
  struct Look {
    bool shown = false;
    QString status;
    bool retry = false;
    QString progress;
    QString duration;
  };
  Look row(const std::string& fileName) {
    for (QLabel* name : view->findChildren<QLabel*>()) {
      if (name->text() != QString::fromStdString(fileName)) continue;
      QWidget* r = name->parentWidget();
      Look look;
      look.shown = true;
      if (auto* status = r->findChild<QLabel*>("uploadStatus")) look.status = status->text();
      for (QToolButton* retry : view->retryButtons())
        if (retry->parentWidget() == r) look.retry = !retry->isHidden();
      for (QLabel* l : r->findChildren<QLabel*>()) {
        if (l->text().endsWith('%')) look.progress = l->text();
        if (l->text().startsWith("Duration ")) look.duration = l->text();
      }
      return look;
    }
    return {};
  }
  // Waits until the chunk's row shows `status` (and `progress`, when given); says what it shows
  // instead when it never does.
  testing::AssertionResult shows(const std::string& fileName, const QString& status, const QString& progress = {}) {
    if (until([&] {
          const Look l = row(fileName);
          return l.shown && l.status == status && (progress.isEmpty() || l.progress == progress);
        }))
      return testing::AssertionSuccess();
    const Look l = row(fileName);
    return testing::AssertionFailure() << fileName << " shows "
                                       << (l.shown ? (l.status + " " + l.progress).toStdString() : "no row");
  }
  testing::AssertionResult gone(const std::string& fileName) {
    if (until([&] { return !row(fileName).shown; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << fileName << " still shows " << row(fileName).status.toStdString();
  }
  // Moves the queue's clock on a second at a time, with the event loop run between the steps,
  // until `done`: the queue's pauses pass, never a minute's watchdog. The store's saves take
  // real time, so the last wait is a long one.
  bool passTime(const std::function<bool()>& done) {
    for (int second = 0; second < 30; ++second) {
      if (testing_support::pumpUntil(done, std::chrono::milliseconds(20))) return true;
      clock.advance(std::chrono::seconds(1));
    }
    return until(done);
  }
  void retry(const std::string& fileName) {
    for (QToolButton* button : view->retryButtons())
      for (QLabel* l : button->parentWidget()->findChildren<QLabel*>())
        if (l->text() == QString::fromStdString(fileName)) {
          QTest::mouseClick(button, Qt::LeftButton);
          return;
        }
    ADD_FAILURE() << "no retry on the row of " << fileName;
  }
  // A chunk that went up but whose submission failed at an earlier start: not in the queue.
  std::string failedSubmission(const std::string& name, const std::string& key) {
    const std::string path = chunk(name);
    Json e = entry(path, key);
    e["queueState"] = "failed";
    e["progress"] = "100%";
    testing_support::await(prefs().saveUpload("7", e));
    testing_support::await(prefs().setUploadState(key, UploadState::submitFailed));
    return path;
  }

  static inline const QString kUploading = "Your playtest video is uploading...";
  static inline const QString kWaiting = "Waiting to upload...";
  std::optional<UploadingUi> view;
};

}  // namespace

TEST_F(UploadRowsOverTheQueue, AFailedSubmissionShowsOnItsRowAtOnceWithItsRetry) {
  storage->autoSucceed = true;
  repo->answer = []() -> nlohmann::ordered_json { throw std::runtime_error("503 Service Unavailable"); };
  const std::string path = chunk("chunk_000.mp4");
  queue(entry(path, "g/ada/0.mp4"));
  ASSERT_TRUE(shows("0.mp4", kUploading));
  ASSERT_TRUE(passTime([&] { return stored(path).value("queueState", "") == "failed"; }));
  EXPECT_TRUE(shows("0.mp4", "Upload failed"));
  EXPECT_TRUE(row("0.mp4").retry);
  EXPECT_EQ(view->findChildren<QLabel*>("uploadStatus")[0]->palette().color(QPalette::WindowText), kit::colour::red());

  // Retried: the row leaves its failure at once, and goes once the service took the chunk.
  repo->answer = [] { return nlohmann::ordered_json{{"success", true}}; };
  retry("0.mp4");
  EXPECT_TRUE(until([&] { return row("0.mp4").status != "Upload failed"; }))
      << "the retried row still shows its failure";
  EXPECT_TRUE(passTime([&] { return !row("0.mp4").shown; }));
  EXPECT_EQ(repo->submissions.size(), 2u);
}

// The tester retries a chunk whose submission failed while another one uploads: its row waits
// its turn ("queued", no retry while the queue is busy), then follows its chunk through the
// upload (here only the submission, as the file is already up) until it is gone.
TEST_F(UploadRowsOverTheQueue, ARetriedChunkWaitsItsTurnOnItsRowThenFollowsItsUploadToTheEnd) {
  const std::string failed = failedSubmission("chunk_001.mp4", "g/ada/1.mp4");
  const std::string path = chunk("chunk_000.mp4");
  queue(entry(path, "g/ada/0.mp4"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_TRUE(shows("0.mp4", kUploading, "0%"));
  EXPECT_EQ(row("0.mp4").duration, "Duration 00:10:00") << "the duration read for the upload";
  storage->last().progress(1024, 4096);
  EXPECT_TRUE(shows("0.mp4", kUploading, "25%"));
  ASSERT_TRUE(shows("1.mp4", "Upload failed", "100%"));

  retry("1.mp4");
  EXPECT_TRUE(shows("1.mp4", kWaiting));
  EXPECT_FALSE(row("1.mp4").retry) << "no retry while the queue is busy with another chunk";
  EXPECT_EQ(storage->uploads.size(), 1u);

  // The first chunk goes up and is taken; the retried one is submitted, without uploading again.
  storage->last().progress(4096, 4096);
  storage->last().succeed();
  EXPECT_TRUE(shows("0.mp4", kUploading, "100%"));
  ASSERT_TRUE(passTime([&] { return repo->submissions.size() == 1; }));
  EXPECT_TRUE(gone("0.mp4"));
  EXPECT_TRUE(shows("1.mp4", kUploading, "100%")) << "the retried chunk is on its way";
  EXPECT_FALSE(row("1.mp4").retry);
  EXPECT_TRUE(passTime([&] { return !row("1.mp4").shown; }));
  EXPECT_EQ(storage->uploads.size(), 1u);
  ASSERT_EQ(repo->submissions.size(), 2u);
  EXPECT_EQ(repo->submissions[1].stub, "g/ada/1.mp4");
  EXPECT_TRUE(stored(failed).is_null());
}

// A chunk whose three attempts failed is paused; when its back-off ends while another chunk
// uploads, its row says it waits its turn, and it says it uploads once it does.
TEST_F(UploadRowsOverTheQueue, AChunkReQueuedAfterItsPauseWaitsItsTurnOnItsRow) {
  const std::string first = chunk("chunk_000.mp4");
  const std::string second = chunk("chunk_001.mp4");
  queue(entry(first, "g/ada/0.mp4"));
  queue(entry(second, "g/ada/1.mp4"));
  for (int attempt = 1; attempt <= UploadService::kAttempts; ++attempt) {
    ASSERT_TRUE(until([&] { return storage->uploads.size() == size_t(attempt); }));
    storage->last().failStorage();
    ASSERT_TRUE(until([&] { return count("Storage exception during upload") == size_t(attempt); }));
    clock.advance(UploadService::kAttemptPause);
  }
  EXPECT_TRUE(shows("0.mp4", "Upload paused - retrying automatically"));
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 4u && storage->last().path == second; }));
  EXPECT_TRUE(shows("1.mp4", kUploading));

  clock.advance(std::chrono::seconds(30));
  EXPECT_TRUE(shows("0.mp4", kWaiting)) << "re-queued behind the upload that runs";
  storage->last().succeed();
  ASSERT_TRUE(passTime([&] { return storage->uploads.size() == 5u; }));
  EXPECT_TRUE(shows("0.mp4", kUploading));
}

// Without a network the row says so; once the network is back it says the chunk uploads, before
// the first byte is reported.
TEST_F(UploadRowsOverTheQueue, ARowLeavesItsNetworkWaitAsSoonAsTheUploadStarts) {
  net.set(false);
  const std::string path = chunk("chunk_000.mp4");
  queue(entry(path, "g/ada/0.mp4"));
  EXPECT_TRUE(shows("0.mp4", "Waiting for network..."));
  net.set(true);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_TRUE(shows("0.mp4", kUploading));
}

// A chunk the queue drops (its file is gone, or its duration read as zero a third time) leaves
// its row at once.
TEST_F(UploadRowsOverTheQueue, AChunkTheQueueDropsLeavesItsRowAtOnce) {
  storage->autoSucceed = true;
  struct Case {
    const char* name;
    bool fileGone;
  };
  for (const Case& c : {Case{"gone", true}, Case{"unreadable", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = chunk(std::string(c.name) + ".mp4");
    const std::string name = std::string(c.name) + ".mp4";
    Json e = entry(path, "g/ada/" + name);
    testing_support::await(prefs().saveUpload("7", e));
    if (c.fileGone) {
      std::filesystem::remove(path);
    } else {
      mediaMs = 0;
      testing_support::await(prefs().incrementDurationFailCount(path));
      testing_support::await(prefs().incrementDurationFailCount(path));
    }
    load(7);
    ASSERT_TRUE(shows(name, kUploading));
    service->enqueue(e);
    EXPECT_TRUE(gone(name));
    EXPECT_TRUE(stored(path).is_null());
    ASSERT_TRUE(until([&] { return !service->isProcessing(); }));
  }
  EXPECT_TRUE(repo->submissions.empty());
}
