/*
 * Drives the playtest details bloc with events and checks what comes out: the states it emits, the
 * fetches it makes, the routes, toasts and recorder calls it causes, and what it stores. Most
 * checks wait with until() for the outcome, because an event's work may finish long after add()
 * returns. Where the point is that nothing more happens, a fixed number of event rounds runs
 * first, so a late effect has its chance to show. Time moves only as a test advances the manual
 * clock, which lets delays be checked to the millisecond. Recorders such as states, routes and
 * taskFetches are cleared just before the step under test, so that they hold its effects alone.
 */
#include "app/playtest/playtest_details_bloc.h"

#include <gtest/gtest.h>

#include "app_playtest/support/playtest_details_fixture.h"

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing_support::await;
using testing_support::playtest;
using testing_support::PlaytestDetails;

// Opens request 7, changes its tab, pause, game window and progress, then opens 7 again and after
// it 9, to tell what belongs to the request from what outlives it. The first state after each
// InitEvent is the one examined, since later ones already carry loaded data.
TEST_F(PlaytestDetails, AnotherRequestStartsOverButKeepsThePause) {
  load(7);
  EXPECT_EQ(state().breaktime, 200);
  EXPECT_EQ(state().onGoingDay, 2);
  EXPECT_EQ(repo->taskFetches.at(0), std::make_pair(int64_t(5531), int64_t(2)));
  bloc->add(UploadAndInfoTabEvent{1});
  bloc->add(RecordingPausedEvent{});
  bloc->add(WindowsOpenGameEvent{"C:/game.exe", "", "", false});
  bloc->add(UploadProgressEvent{40, "40%", "/r/a.mp4", 120, "7"});
  ASSERT_TRUE(until([&] { return state().progress.count("/r/a.mp4") && state().isTaskEnable == true; }));

  // Reopening the same request keeps everything and shows loading.
  states.clear();
  bloc->add(InitEvent{7});
  // Checked with no wait between: the loading state must be emitted within add() itself, so that
  // the screen has no moment with the old result.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front().result, Result::loading);
  EXPECT_EQ(states.front().tabIndex, 1);
  EXPECT_TRUE(states.front().progress.count("/r/a.mp4"));
  EXPECT_TRUE(states.front().isGameWindowOpen);
  ASSERT_TRUE(until([&] { return state().result == Result::success; }));

  // Another request: per-request fields reset, the game window's flag with them (it would keep
  // the other request's overview from opening by itself); the pause stays.
  states.clear();
  bloc->add(InitEvent{9});
  ASSERT_FALSE(states.empty());
  const auto& reset = states.front();
  EXPECT_EQ(reset.result, Result::loading);
  EXPECT_EQ(reset.tabIndex, 0);
  EXPECT_TRUE(reset.progress.empty());
  EXPECT_FALSE(reset.response.has_value());
  EXPECT_TRUE(reset.isRecordingPaused);
  EXPECT_FALSE(reset.isGameWindowOpen);
  EXPECT_TRUE(loaded(9));
}

// Load 7 is held at its gate while load 9 runs to the end, then the gate opens. The late answer
// may still cause its own work, but must not replace the state of request 9.
TEST_F(PlaytestDetails, ANewerLoadDropsWhatAnOlderOneStillEmits) {
  homepage->gates[7] = upload::OneShot();
  bloc->add(PlaytestDetailsDataEvent{7});
  bloc->add(PlaytestDetailsDataEvent{9});
  ASSERT_TRUE(until([&] { return state().requestId() == 9 && state().result == Result::success; }));
  homepage->gates[7].complete();
  // One task fetch comes from each load, so the second proves that the older load really ran on
  // after its gate opened. Without this wait the last check could pass before the old load had any
  // chance to emit.
  ASSERT_TRUE(until([&] { return repo->taskFetches.size() >= 2; }));  // its other effects still happen
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(state().requestId(), 9);
}

TEST_F(PlaytestDetails, DetailLoadBranches) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Result finalResult;
    bool wentHome;
    bool hasGraph;
    bool fetchesTasks;
  };
  // An answer without a playtest leads home with the state still at loading, while a failed fetch
  // leads home with an error. A failed graph does not stop the load: tasks are fetched and the
  // result ends as success. Without a response id there is no graph and no task fetch, yet the
  // load succeeds.
  const Case cases[] = {
      {"no playtest in the answer",
       [this] {
         homepage->details[7] = {{"success", false}};
       },
       Result::loading, true, false, false},
      {"fetch fails", [this] { homepage->details.erase(7); }, Result::error, true, false, false},
      {"graph fails", [this] { repo->graphFail = true; }, Result::success, false, false, true},
      {"no response id", [this] { homepage->details[7] = playtest(7, std::nullopt); }, Result::success, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bloc->add(InitEvent{1});  // start from a clean slate
    ASSERT_TRUE(until([&] { return !homepage->fetched.empty() && homepage->fetched.back() == 1; }));
    // Lets request 1 settle before the recorders are cleared, or its late states could be taken
    // for those of the case. How it settles does not matter, so the outcome is not asserted.
    until([&] { return state().result != Result::loading; });
    // Earlier cases change the fakes, so the defaults are put back each time. This has to come
    // before arrange(), which overrides one of them.
    homepage->details[7] = playtest(7, 5531);
    repo->graphFail = false;
    repo->taskFetches.clear();
    routes.clear();
    states.clear();
    c.arrange();
    bloc->add(InitEvent{7});
    // Loading is also the state in which the load begins, so it cannot mark the end of the first
    // case; the route home does. The other cases wait for their final result, and for at least one
    // new state so that a leftover result does not count.
    ASSERT_TRUE(until([&] {
      return c.finalResult == Result::loading ? !routes.empty() : (state().result == c.finalResult && !states.empty());
    }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(state().result, c.finalResult);
    EXPECT_EQ(!routes.empty(), c.wentHome);
    if (c.wentHome) {
      EXPECT_EQ(routes.back().first, "HomePage");
      EXPECT_EQ(routes.back().second.value("requestId").toInt(), 0);
      EXPECT_EQ(routes.back().second.value("routeFrom").toString(), "Homepage");
    }
    EXPECT_EQ(state().graphResponse.has_value(), c.hasGraph);
    EXPECT_EQ(!repo->taskFetches.empty(), c.fetchesTasks);
    // The error of a failed graph is only passing: success follows it. The final state cannot show
    // it, so the whole history of states is searched.
    if (std::string(c.name) == "graph fails") {
      const bool errorShown =
          std::any_of(states.begin(), states.end(), [](auto& s) { return s.result == Result::error; });
      EXPECT_TRUE(errorShown);
    }
  }
  // Holds because routes is cleared in each round and the last case stays on the page. A case that
  // goes home, added at the end of the table, would break it.
  EXPECT_EQ(routes.size(), 0u);
}

// The rest of the break is its length less the time since the previous day's criteria were met,
// both times taken from the service's answer. With a break of 300, met at 9900 and now 10000, that
// is 300 - 100 = 200. At 10300 it would be -100 and is held at 0. At 9000 the elapsed time is
// -900, which gives 1200: there is no upper limit at the break's length.
TEST(PlaytestBreakTime, CountsOnTheServicesClock) {
  struct Case {
    const char* name;
    std::string session;
    ordered_json graph;
    int64_t expected;
  };
  // The day looked at is the one before the ongoing day: 2 reads day 1, and 1 finds no earlier day
  // and gives 0. With no ongoing day at all, day 1 is read.
  const ordered_json day1met100sAgo = {{"1", {{"criteria_met_at", 9900}}}};
  const Case cases[] = {
      {"met 100 s ago, break 300",
       "MULTI_SESSION",
       {{"ongoing_day", 2}, {"current_time_in_utc", 10000}, {"day_wise", day1met100sAgo}},
       200},
      {"met 400 s ago",
       "MULTI_SESSION",
       {{"ongoing_day", 2}, {"current_time_in_utc", 10300}, {"day_wise", day1met100sAgo}},
       0},
      {"no ongoing day looks at day 1",
       "MULTI_SESSION",
       {{"current_time_in_utc", 10000}, {"day_wise", day1met100sAgo}},
       200},
      {"not multi-session",
       "LONGITUDINAL",
       {{"ongoing_day", 2}, {"current_time_in_utc", 10000}, {"day_wise", day1met100sAgo}},
       0},
      {"met in the future",
       "MULTI_SESSION",
       {{"ongoing_day", 2}, {"current_time_in_utc", 9000}, {"day_wise", day1met100sAgo}},
       1200},
      {"no previous day",
       "MULTI_SESSION",
       {{"ongoing_day", 1}, {"current_time_in_utc", 10000}, {"day_wise", day1met100sAgo}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = PlaytestItem::fromJson(playtest(7, 1, c.session)["data"]);
    ordered_json graph = c.graph;
    EXPECT_EQ(PlaytestDetailsBloc::breakTime(item, PlaytestStatusResponse::fromJson(graph)), c.expected);
  }
}

// Follows upload reports into the state and the stored records. Progress and speed arrive as text
// and become numbers, "40%" to 40 and "120.5" to 120.5, while the record keeps the text.
TEST_F(PlaytestDetails, UploadReportsBecomeState) {
  load(7);
  const auto a = chunk("chunk_000.mp4");
  await(prefs().saveUpload("7", entry(a, "g/ada/0.mp4")));
  update({a, "0%", "0", UploadState::uploading, true, false, "7"});
  ASSERT_TRUE(until([&] { return state().hasUploadStuck; }));
  EXPECT_TRUE(state().speedKbps.empty());

  update({a, "40%", "120.5", UploadState::uploading, false, false, "7"});
  ASSERT_TRUE(until([&] { return !state().hasUploadStuck && progressOf(a) == "40%"; }));
  EXPECT_DOUBLE_EQ(state().progress.at(a), 40);
  EXPECT_DOUBLE_EQ(state().speedKbps.at(a), 120.5);
  EXPECT_TRUE(state().isUploadInProgress());
  EXPECT_EQ(stored(a)["progress"], "40%");

  // Slow: the progress, then the slow-network event that empties the speeds.
  states.clear();
  update({a, "41%", "49.9", UploadState::uploading, false, false, "7"});
  ASSERT_TRUE(until([&] { return progressOf(a) == "41%" && state().speedKbps.empty(); }));

  // A failed upload at speed 0 puts an entry of 0 into the speeds, unlike the slow report before
  // it, which emptied them.
  update({a, "41%", "0", UploadState::uploadFailed, false, false, "7"});
  ASSERT_TRUE(until([&] { return state().speedKbps.count(a); }));
  EXPECT_DOUBLE_EQ(state().speedKbps.at(a), 0);

  // A chunk of another request: its own record gets the progress.
  const auto b = chunk("chunk_001.mp4");
  await(prefs().saveUpload("9", entry(b, "g/ada/1.mp4", 6120, "9")));
  update({b, "12%", "300", UploadState::uploading, false, false, "9"});
  ASSERT_TRUE(until([&] { return progressOf(b) == "12%"; }));
  EXPECT_EQ(stored(b)["progress"], "12%");
  // The list of request 7 still holds its one chunk, so the report for request 9 did not add a
  // record to the request that is open.
  EXPECT_EQ(json::parse(*kv().getString("7_42"))["7"].size(), 1u);
}

// Each submission reloads at once, and one more reload comes 5 s after the last of them. With
// submissions at 0 s and 3 s, nothing happens at 5 s, because the second one restarted the wait;
// the third fetch comes at exactly 8 s, and none after it.
TEST_F(PlaytestDetails, SubmissionsReloadAtOnceAndOnceMoreLater) {
  load(7);
  homepage->fetched.clear();
  update({"/r/a.mp4", "100%", "0", UploadState::uploadCompleted, false, true, "7"});
  ASSERT_TRUE(until([&] { return homepage->fetched.size() == 1; }));
  clock.advance(3s);
  update({"/r/b.mp4", "100%", "0", UploadState::uploadCompleted, false, true, "7"});
  ASSERT_TRUE(until([&] { return homepage->fetched.size() == 2; }));
  clock.advance(5s - 1ms);
  EXPECT_EQ(homepage->fetched.size(), 2u);
  clock.advance(1ms);
  ASSERT_TRUE(until([&] { return homepage->fetched.size() == 3; }));
  clock.advance(20s);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(homepage->fetched.size(), 3u);
  EXPECT_EQ(await(prefs().getHeadphoneState()), HeadphoneState::none);
}

TEST_F(PlaytestDetails, RetryBranches) {
  load(7);
  // Uploads now stay open until the test ends them, which lets it hold a chunk in flight or
  // between two attempts.
  storage->autoSucceed = false;
  const auto a = chunk("chunk_000.mp4"), b = chunk("chunk_001.mp4"), c = chunk("chunk_002.mp4");
  auto known = entry(c, "g/ada/2.mp4");
  await(prefs().saveUpload("7", known));
  // Unknown to the store: error toast.
  bloc->add(UploadStartEvent{"/nowhere.mp4", true});
  ASSERT_TRUE(until([&] { return blocToasts.size() == 1; }));
  EXPECT_EQ(blocToasts.back(), "error: Something went wrong!");
  // Known and idle: queued with its request as reqId.
  bloc->add(UploadStartEvent{c, true});
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 1; }));
  EXPECT_EQ(storage->last().path, c);
  ASSERT_TRUE(until([&] { return state().progressText.count(c); }));
  // Active between attempts (no live attempt): "already uploading".
  storage->last().failStorage();
  ASSERT_TRUE(until([&] { return count("Storage exception during upload") == 1; }));
  bloc->add(UploadStartEvent{c, true});
  ASSERT_TRUE(until([&] { return blocToasts.size() == 2; }));
  EXPECT_EQ(blocToasts.back(), "info");
  // Queued behind it: moved forward.
  queue(entry(a, "g/ada/a.mp4"));
  queue(entry(b, "g/ada/b.mp4"));
  bloc->add(UploadStartEvent{b, true});
  clock.advance(3s);
  // The second upload is the next attempt of c, begun once its wait is over. It must complete
  // before anything queued behind it can start.
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 2; }));
  storage->last().succeed();
  ASSERT_TRUE(until(
      [&] { return sawUpdate([&](auto& u) { return u.path == c && u.state == UploadState::uploadCompleted; }); }));
  clock.advance(2s);
  ASSERT_TRUE(until([&] { return storage->uploads.size() == 3; }));
  // Chunk a was queued before b, so b starting first shows that the retry moved it forward.
  EXPECT_EQ(storage->last().path, b);
}

TEST_F(PlaytestDetails, OpeningTheGame) {
  load(7);
  struct Case {
    const char* name;
    WindowsOpenGameEvent event;
    bool failOpen;
    std::vector<std::string> launched;
    std::vector<std::string> recorderCalls;
    bool taskEnabled;
  };
  // The event's fields are a local path, a web address, a concept test address and whether it is a
  // concept test. A local path wins over a web address, so no window is asked for. An address with
  // another scheme is not opened; a concept test still turns the task panel on then, a web game
  // does not. A web window that fails to open leaves the panel off too.
  const Case cases[] = {
      {"concept test",
       {"", "", "https://tests.example.org/c/1", true},
       false,
       {"https://tests.example.org/c/1"},
       {},
       true},
      {"concept test with another scheme", {"", "", "file:///etc/passwd", true}, false, {}, {}, true},
      {"downloaded game", {"/games/x", "https://x", "", false}, false, {}, {}, true},
      {"web game", {"", "https://play.example.org/g", "", false}, false, {}, {"openGameUrl"}, true},
      {"web game with another scheme", {"", "vorla-helper://run", "", false}, false, {}, {}, false},
      {"web game window fails", {"", "https://play.example.org/g", "", false}, true, {}, {"openGameUrl"}, false},
  };
  homepage->details[10] = playtest(10, 7000);
  int64_t request = 9;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on another request than the last, so it starts with the task panel off.
    request = request == 9 ? 10 : 9;
    // The panel's setting is stored per request and the cases alternate between two requests, so
    // the third would otherwise find what the first one left.
    await(kv().remove("is_task_enable_" + std::to_string(request)));
    repo->taskFetches.clear();
    bloc->add(InitEvent{request});
    ASSERT_TRUE(loaded(request));
    ASSERT_TRUE(until([&] { return state().result == Result::success; }));
    ASSERT_FALSE(state().isTaskEnable.value_or(false));
    launched.clear();
    calls.clear();
    failOpenGame = c.failOpen;
    bloc->add(c.event);
    // The flag turns on in every case, even when nothing could be opened, which makes it a common
    // point to wait for.
    ASSERT_TRUE(until([&] { return state().isGameWindowOpen; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(launched, c.launched);
    // Loading the tasks also sends setOverlayTasks, at a time that does not matter here, so only
    // the other recorder calls are compared.
    std::vector<std::string> names;
    for (auto& [m, a] : calls)
      if (m != "setOverlayTasks") names.push_back(m);
    EXPECT_EQ(names, c.recorderCalls);
    EXPECT_EQ(state().isTaskEnable.value_or(false), c.taskEnabled);
  }
}

// Covers the task list from load to completion: one open task of two keeps the playtest
// incomplete, and both go to the overlay, the finished one included.
TEST_F(PlaytestDetails, TasksAndTheirCompletion) {
  repo->tasks = TaskResponse::fromJson({{"data",
                                         {{{"id", 1},
                                           {"task_title", "Tutorial"},
                                           {"is_completed", true},
                                           {"updated_at", "2026-12-01T10:00:00Z"},
                                           {"task_order", 1}},
                                          {{"id", 2},
                                           {"task_title", "Level 3"},
                                           {"is_completed", false},
                                           {"updated_at", "2026-12-01T10:00:00Z"},
                                           {"task_order", 1}}}}});
  load(7);
  EXPECT_FALSE(state().isTaskCompleted);
  ASSERT_TRUE(until([&] { return !calls.empty(); }));
  EXPECT_EQ(calls.back().first, "setOverlayTasks");
  const auto* list = calls.back().second.getIf<engine::EncodableList>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);

  // The service has no tasks left to give after the submission. The fetch that follows a
  // successful submit finds the empty list, and that counts as all tasks completed.
  repo->tasks = TaskResponse::fromJson({{"data", ordered_json::array()}});
  repo->taskFetches.clear();
  bloc->add(SubmitRequestTask{2, 5531, 1796120000});
  ASSERT_TRUE(until([&] {
    return count("Submit task api call success") == 1 && state().result == Result::success && state().isTaskCompleted;
  }));
  EXPECT_EQ(repo->taskFetches.at(0), std::make_pair(int64_t(5531), int64_t(2)));
  EXPECT_EQ(last("Submit task api call success")->props["request_id"], "7");

  // A completion the service did not take is an error, never a success.
  repo->taskAnswer.reset();
  bloc->add(SubmitRequestTask{2, 5531, 1796120001});
  ASSERT_TRUE(until([&] { return count("Submit task api call error") == 1; }));
  EXPECT_EQ(count("Submit task api call success"), 1u);
  ASSERT_TRUE(until([&] { return state().result == Result::error; }));

  // A task fetch without an answer must not turn the earlier error into a success. No change is
  // expected, so there is nothing to wait for but some event rounds.
  repo->tasks.reset();
  bloc->add(FetchRequestsTask{5531, 1});
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(state().result, Result::error);

  bloc->add(SetTimeZoneEvent{"5531"});
  bloc->add(SetTimeZoneEvent{"0"});  // fails: only logged
  bloc->add(SetTimeZoneEvent{});     // no response yet
  // All three requests reach the service: the failing second one does not hold up the third, and a
  // missing response id is passed on as absent, not as an empty text.
  ASSERT_TRUE(until([&] { return homepage->timeZones.size() == 3; }));
  EXPECT_EQ(homepage->timeZones[0].first, std::optional<std::string>("5531"));
  EXPECT_EQ(homepage->timeZones[0].second, "Asia/Kolkata");
  EXPECT_EQ(homepage->timeZones[2].first, std::nullopt);
}
