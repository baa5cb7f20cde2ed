// The recorder half of the session controller against a fake recorder channel, fake dialogs and a
// fake game hand-off, over the real store and upload queue.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <QCoreApplication>

#include "app/utils/logger.h"

#include "app_playtest/support/playtest_details_fixture.h"

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using nlohmann::ordered_json;
using testing_support::await;
using testing_support::playtest;

namespace {

// Sets the process-wide TZ variable for the life of the object and puts the earlier value back at
// the end, so that tests which expect local times give the same text on every machine. tzset has
// to follow each change, as the C library otherwise may go on using the zone it has already read.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    // Copies the text: the pointer from getenv may no longer be valid once setenv has replaced the
    // variable.
    if (const char* tz = getenv("TZ")) old_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneScope() {
    // A variable that was unset before is removed again and not set to an empty string, which
    // would itself count as a value for TZ.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at construction, which is a different case from a TZ set to an empty
  // string.
  std::optional<std::string> old_;
};

// A single-session playtest with a game, tasks and a day of recorded play.
ordered_json recordable(int64_t requestId, int64_t responseId, ordered_json extra = ordered_json::object()) {
  ordered_json p = playtest(requestId, responseId, "SINGLE_SESSION");
  // A reference into p, so the updates below change the document that is returned.
  auto& r = p["data"]["request"];
  r.update({{"duration", 1800},
            {"project_name", "Nebula"},
            {"instructions", "Play the first level"},
            {"request_type", "PLAYTEST"},
            {"genres", {"ROLE_PLAYING_AND_ADVENTURE"}},
            {"orientation", "LANDSCAPE"},
            {"is_headphones_mandatory", false},
            {"has_tasks", true},
            {"game", {{"id", 3}, {"name", "Space Runner 2"}, {"image", "https://cdn.example/sr2.png"}}}});
  // Applied last so that a test can override any default. The update is shallow: a nested object
  // is replaced whole, so passing only a name for "game" also drops its id and image.
  r.update(extra);
  return p;
}

// Builds the argument of onChunkReady. An absent optional leaves its key out of the map altogether
// and does not send a null, which lets a test check how a missing duration or final flag is read.
EncodableValue chunkEvent(const std::string& path, std::optional<int64_t> durationMs, int64_t index,
                          std::optional<bool> isFinal) {
  EncodableMap m{{"chunkPath", EncodableValue(path)}, {"chunkIndex", EncodableValue(index)}};
  if (durationMs) m["durationMs"] = EncodableValue(*durationMs);
  if (isFinal) m["isFinal"] = EncodableValue(*isFinal);
  return EncodableValue(m);
}

// Every device gets the same name and the headphone flag, even "mic-usb", so the id is all that
// tells one entry from another. A watch that looked at the flag or the name would not notice the
// chosen headset going away.
EncodableValue devices(std::initializer_list<const char*> ids) {
  EncodableList list;
  for (const char* id : ids)
    list.push_back(EncodableMap{
        {"id", EncodableValue(id)}, {"name", EncodableValue("Headset")}, {"isHeadphone", EncodableValue(true)}});
  return EncodableValue(list);
}

// Fixture for a signed-in tester with two recordable requests, 7 and 9. Its helpers start a
// recording and let queued work run, and the tests then play the recorder's part by sending its
// events with send().
class Recording : public testing_support::PlaytestDetails {
 protected:
  void SetUp() override {
    PlaytestDetails::SetUp();
    await(prefs().saveTokens("ACCESS-SECRET", "REFRESH-SECRET"));
    homepage->details[7] = recordable(7, 5531);
    homepage->details[9] = recordable(9, 6120, {{"game", {{"name", "Other Game"}}}});
    // Day 2 has 900 seconds recorded, of which 120 were discarded, so 900 - 120 = 780 seconds
    // count as used. The lengths are strings, and the remaining time is worked out from them.
    repo->graph = PlaytestStatusResponse::fromJson(
        {{"ongoing_day", 2},
         {"current_time_in_utc", 10000},
         {"day_wise", {{"2", {{"total_length", "900"}, {"total_discarded_length", "120"}}}}}});
  }
  // Starts a recording of the loaded request and waits for the recorder's answer.
  void start() {
    // Taken before the press, so that in a test which starts more than once an earlier call does
    // not satisfy the wait.
    const size_t before = callCount("startRecording");
    bloc->add(StartRecordingEvent{});
    ASSERT_TRUE(until([&] { return callCount("startRecording") > before && state().result != Result::loading; }));
    ASSERT_TRUE(until([&] { return state().result == Result::success; }));
  }
  // Dereferences the last recorded call without a check, so it may be used only after
  // startRecording has been called.
  const EncodableMap& startMap() { return lastCall("startRecording")->as<EncodableMap>(); }
  // Runs the event loop for a fixed number of rounds. It serves checks that something did not
  // happen, where there is no condition that until() could wait for.
  void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
};

// The key is game/user/video-date-index.mp4. The game name is lower-cased with spaces turned into
// underscores, while its slash stays; the user name is kept as it is. A missing or blank name
// becomes unknown_game or unknown_user.
TEST(ChunkStorageKey, GameUserAndLocalTwelveHourDate) {
  TimeZoneScope utc("UTC");
  const int64_t evening = 1797192309;  // 13 Dec 2026 20:05:09 UTC
  // The offsets reach both edges of the twelve-hour clock from 20:05:09. Taking off 72304 seconds
  // (20:05:04) gives 00:00:05, written 12-00-05-AM; taking off 29109 seconds (08:05:09) gives
  // noon, written 12-00-00-PM.
  struct Case {
    std::optional<std::string> game, user;
    int64_t at, index;
    std::string key;
  } cases[] = {
      {"Space Runner 2", "Ana", evening, 0, "space_runner_2/Ana/video-13-12-2026-08-05-09-PM-0.mp4"},
      {"  ", std::nullopt, evening, 3, "unknown_game/unknown_user/video-13-12-2026-08-05-09-PM-3.mp4"},
      {std::nullopt, " ", evening - 72304, 1, "unknown_game/unknown_user/video-13-12-2026-12-00-05-AM-1.mp4"},
      {"A/B Test", "Mixed Case", evening - 29109, 2, "a/b_test/Mixed Case/video-13-12-2026-12-00-00-PM-2.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaytestDetailsBloc::chunkStorageKey(c.game, c.user, c.at, c.index), c.key);
}

TEST_F(Recording, StartSendsTheWholeSessionMapAndQueuesEveryChunkUnderTheStartingRequest) {
  TimeZoneScope utc("UTC");
  std::vector<std::string> logLines;
  // Collects each log line from here on, so that the end of the test can search the whole flow,
  // start and chunks included, for the tokens.
  const auto previousSink = common_utils::logger().setSink(
      [&](common_utils::LogLevel, const std::string& line) { logLines.push_back(line); });
  load(7);
  const std::string first = chunk("c0.mp4"), second = chunk("c1.mp4"), last = chunk("c2.mp4");
  // Ten pending minutes of an earlier recording of the request.
  await(prefs().saveUpload("7", entry(chunk("old.mp4"), "old-key")));
  // The clock at the press. It is kept apart because now moves on by 95 seconds below, and the
  // chunk times must count from the press.
  const int64_t T = now;
  start();
  now += 95;  // the tester took a while in the dialog: the stamp stays the press

  const EncodableMap& m = startMap();
  // Catches a key that is added or dropped, since not every key of the map is compared one by one
  // below.
  EXPECT_EQ(m.size(), 29u);
  EXPECT_EQ(m.at("reqId"), EncodableValue("7"));
  EXPECT_EQ(m.at("responseId"), EncodableValue(int64_t{5531}));
  EXPECT_EQ(m.at("gameName"), EncodableValue("Space Runner 2"));
  EXPECT_EQ(m.at("gameImage"), EncodableValue("https://cdn.example/sr2.png"));
  EXPECT_EQ(m.at("projectName"), EncodableValue("Nebula"));
  EXPECT_TRUE(m.at("isMock").isNull());
  EXPECT_EQ(m.at("isLongitudinal"), EncodableValue(false));
  EXPECT_EQ(m.at("isConceptTesting"), EncodableValue(false));
  EXPECT_EQ(m.at("onGoingDay"), EncodableValue(int64_t{2}));
  EXPECT_EQ(m.at("token"), EncodableValue("ACCESS-SECRET"));
  EXPECT_EQ(m.at("refreshToken"), EncodableValue("REFRESH-SECRET"));
  EXPECT_EQ(m.at("userName"), EncodableValue("ada"));
  EXPECT_EQ(m.at("userId"), EncodableValue("42"));
  EXPECT_EQ(m.at("requestType"), EncodableValue("playtest"));
  // Duration minus used minus pending, in seconds: 1800 - (900 - 120) - 0 = 1020. The stored entry
  // takes part with its own duration, which is zero here.
  EXPECT_EQ(m.at("remainingTime"), EncodableValue(int64_t{1800 - (780 + 0)}));  // old.mp4 is 00:00:00
  // The recorder gets display text and not the server's constants, so the exact spelling matters,
  // down to the capital S in "LandScape" on the next line.
  EXPECT_EQ(m.at("genre"), EncodableValue("Role Playing & Adventure"));
  EXPECT_EQ(m.at("orientation"), EncodableValue("LandScape"));
  EXPECT_EQ(m.at("isVoiceRecordingEnabled"), EncodableValue(true));
  EXPECT_EQ(m.at("hasTasks"), EncodableValue(true));
  EXPECT_EQ(m.at("hasReelInConceptUrl"), EncodableValue(false));
  EXPECT_EQ(m.at("screenSourceId"), EncodableValue("7001"));
  EXPECT_EQ(m.at("micDeviceId"), EncodableValue("mic-usb"));
  // Ten minutes in milliseconds. The chunk start times checked below advance by the same length,
  // 600 seconds per index.
  EXPECT_EQ(m.at("chunkDurationMs"), EncodableValue(int64_t{600000}));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0], std::make_pair(false, false));
  EXPECT_TRUE(until([&] { return repo->taskFetches.size() >= 2; }));  // has_tasks: the day's tasks again
  EXPECT_EQ(callCount("getAudioInputDevices"), 0u);                   // no headphone watch

  send("onChunkReady", chunkEvent(first, 600000, 0, false));
  send("onChunkReady", chunkEvent(second, 599500, 1, false));
  // The tester opens another playtest while recording: the rest still belongs to request 7.
  load(9);
  // Has no final flag at all, and still posts the failure schedule below: a chunk without the flag
  // is taken as the last one. Its record must carry request 7 and response 5531 although request 9
  // is now the loaded one.
  send("onChunkReady", chunkEvent(last, 12000, 2, std::nullopt));

  // Each start is the press plus index times 600 seconds, not the sum of the reported durations.
  // The third is T + 1200, although the first two chunks together last only 1199.5 seconds.
  const int64_t starts[] = {T, T + 600, T + 1200};
  const std::string paths[] = {first, second, last};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto e = stored(paths[i]);
    ASSERT_FALSE(e.is_null());
    EXPECT_EQ(e["requestId"], "7");
    EXPECT_EQ(e["responseId"], 5531);
    EXPECT_EQ(e["recordStartAt"], starts[i]);
    // The time the chunk was handed over, T + 95, as opposed to recordStartAt, which counts from
    // the press.
    EXPECT_EQ(e["startedAt"], now);
    EXPECT_EQ(e["progress"], "0%");
    EXPECT_EQ(e["uniqueId"].get<std::string>().rfind("space_runner_2/ada/video-", 0), 0u) << e["uniqueId"];
    EXPECT_NE(e["uniqueId"].get<std::string>().find("-" + std::to_string(i) + ".mp4"), std::string::npos);
  }
  EXPECT_EQ(stored(first)["duration"], "00:10:00");
  // 599500 ms is cut to 599 whole seconds, that is 9 minutes 59, and not rounded up to ten
  // minutes.
  EXPECT_EQ(stored(second)["duration"], "00:09:59");
  // Only the final chunk posts the failure schedule, with the recording's day and its key.
  ASSERT_EQ(repo->failureNotices.size(), 1u);
  EXPECT_EQ(repo->failureNotices[0].requestId, 7);
  EXPECT_EQ(repo->failureNotices[0].session, 2);
  EXPECT_EQ(repo->failureNotices[0].stub, stored(last)["uniqueId"]);
  EXPECT_TRUE(until([&] { return state().tabIndex == 1; }));
  // Every chunk went to the queue under its key.
  ASSERT_TRUE(until([&] { return storage->uploads.size() >= 1; }));
  EXPECT_EQ(storage->uploads[0]->key, stored(first)["uniqueId"]);
  // Whether the second chunk is already uploading or still waiting depends on how far the queue
  // has got, so either is accepted.
  EXPECT_TRUE(service->isActive(second) || service->queuedCount() >= 1);

  // The tokens travel in the map only: no log line carries them.
  common_utils::logger().setSink(previousSink);
  // Without this the loop below would pass on an empty list and prove nothing.
  EXPECT_FALSE(logLines.empty());
  for (const auto& line : logLines) {
    EXPECT_EQ(line.find("ACCESS-SECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("REFRESH-SECRET"), std::string::npos) << line;
  }
}

// Goes from chunks that are refused outright, through one that is stored but not queued, to one
// whose recording has no response to belong to. The recorder's call has to be survived in each
// case.
TEST_F(Recording, ChunksThatCannotBeQueued) {
  load(7);
  start();
  const std::string good = chunk("a.mp4");
  // No path, a path outside the recordings, a negative duration.
  send("onChunkReady", EncodableValue(EncodableMap{{"durationMs", EncodableValue(int64_t{1000})}}));
  // The folder name upload_queue in the path is not enough: the file has to lie under the
  // recordings. The next path does begin with the session folder but climbs out through "..", so
  // comparing prefixes alone would let it in.
  send("onChunkReady", chunkEvent("/tmp/elsewhere/upload_queue/x.mp4", 1000, 0, true));
  send("onChunkReady", chunkEvent(session() + "/../../x.mp4", 1000, 0, true));
  // The default array stands in when request 7 has no stored uploads. Two of the refused chunks
  // were marked final, so the empty notices below also show that the refusal comes before the
  // failure schedule.
  EXPECT_TRUE(await(prefs().getAllUploads("7")).value("7", ordered_json::array()).empty());
  EXPECT_TRUE(repo->failureNotices.empty());

  // A cloud set-up failure: the record is stored for the next run, not queued, and the call is answered.
  failSetUp = true;
  // The negative duration is stored as zero. A negative value would otherwise lower the pending
  // time and so raise the remaining time of the next recording.
  send("onChunkReady", chunkEvent(good, -5000, 0, false));
  EXPECT_EQ(stored(good)["duration"], "00:00:00");
  settle();
  EXPECT_FALSE(service->isActive(good));
  EXPECT_EQ(service->queuedCount(), 0u);

  // A recording started without a response: nothing is stored.
  homepage->details[11] = recordable(11, 0);
  homepage->details[11]["data"]["response"].erase("id");
  // Ends the first recording, as a press while one is running is ignored.
  send("onComplete", EncodableValue(EncodableMap{}));
  bloc->add(InitEvent{11});
  // Waits for the id as well as the result, because the state may still hold the success of the
  // request loaded before.
  ASSERT_TRUE(until([&] { return state().requestId() == 11 && state().result == Result::success; }));
  bloc->add(StartRecordingEvent{});
  ASSERT_TRUE(until([&] { return callCount("startRecording") == 2; }));
  const std::string orphan = chunk("b.mp4");
  // The recording itself does start without a response id; it is the chunk that leaves no record,
  // even though its path is valid.
  send("onChunkReady", chunkEvent(orphan, 1000, 0, true));
  EXPECT_TRUE(stored(orphan).is_null());
}

TEST_F(Recording, RemainingTimeAndStartFailures) {
  // The sum is duration - (length - 120) - pending, in seconds. The first row gives 1800 - 780 -
  // 600 = 420. The second gives 600 - 780 - 600 = -780, which is sent as it is. The third has
  // letters in place of zeros, so the start fails.
  struct Case {
    const char* name;
    int64_t duration;
    const char* length;
    int64_t pendingMs;
    std::optional<int64_t> sent;  // none: the start fails
  } cases[] = {
      {"time left", 1800, "900", 600000, 420},
      {"over the limit, not clamped", 600, "900", 600000, -780},
      {"a length that is not a number", 1800, "9oo", 0, std::nullopt},
  };
  // A fresh id for each case keeps the uploads stored by one row out of the pending time of the
  // next.
  int64_t nextId = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = nextId++;
    homepage->details[id] = recordable(id, 5000 + id, {{"duration", c.duration}});
    repo->graph = PlaytestStatusResponse::fromJson(
        {{"ongoing_day", 2}, {"day_wise", {{"2", {{"total_length", c.length}, {"total_discarded_length", "120"}}}}}});
    // pendingMs only decides whether an entry is stored; the entry's length is the fixed
    // "00:10:00" below, so a row with another non-zero value would still count 600 seconds.
    if (c.pendingMs) {
      auto e = entry(chunk("p" + std::to_string(id) + ".mp4"), "k", 77, std::to_string(id));
      e["duration"] = "00:10:00";
      await(prefs().saveUpload(std::to_string(id), e));
    }
    load(id);
    // Ends the recording of the row before, without which the press would be ignored. The calls
    // are cleared afterwards, so the count of one below belongs to this row.
    send("onComplete", EncodableValue(EncodableMap{}));
    calls.clear();
    events.clear();
    bloc->add(StartRecordingEvent{});
    ASSERT_TRUE(until([&] { return state().result != Result::loading || !calls.empty(); }));
    ASSERT_TRUE(until([&] { return state().result != Result::loading; }));
    if (c.sent) {
      ASSERT_TRUE(until([&] { return callCount("startRecording") == 1; }));
      EXPECT_EQ(startMap().at("remainingTime"), EncodableValue(*c.sent));
    } else {
      ASSERT_TRUE(until([&] { return state().result == Result::error; }));
      // The sum is worked out before the recorder is called, so a length that cannot be read never
      // gets as far as startRecording.
      EXPECT_EQ(callCount("startRecording"), 0u);
      ASSERT_EQ(count("Recording start failed"), 1u);
      EXPECT_EQ(last("Recording start failed")->props["request_id"], std::to_string(id));
      EXPECT_EQ(last("Recording start failed")->props["page"], "Screen Recorder");
    }
  }
}

// Runs one press per row through the points where a start can stop: the download, the installed
// check, the requirement dialog and the recorder's answer. Stopping to wait for the tester ends in
// success, a real failure in error. The second half looks closely at the download and its
// messages.
TEST_F(Recording, StartFlowBranches) {
  homepage->details[20] = recordable(20, 7020, {{"apk_path", "https://cdn.example/builds/setup.exe"}});
  homepage->details[21] = recordable(21, 7021, {{"apk_path", "https://x/y.exe"}, {"session_type", "CONCEPT_TEST"}});
  struct Case {
    const char* name;
    int64_t request;
    // Runs after the defaults are restored and the request is loaded, so a row states only what
    // differs from a start that works.
    std::function<void()> arrange;
    bool callsRecorder;
    Result result;
  } cases[] = {
      {"first press downloads the game and stops", 20, [] {}, false, Result::success},
      {"a failed download", 20, [this] { downloadFails = true; }, false, Result::error},
      {"the game is not installed yet", 20,
       [this] {
         storedGame = "/games/20/setup.exe";
         installed = false;
       },
       false, Result::success},
      {"installed", 20, [this] { storedGame = "/games/20/setup.exe"; }, true, Result::success},
      {"a concept test skips the hand-off", 21, [] {}, true, Result::success},
      {"the requirement dialog is closed", 7, [this] { choice.reset(); }, false, Result::success},
      {"the recorder answers something else", 7,
       [this] { answers["startRecording"] = [] { return EncodableValue(); }; }, true, Result::error},
      {"the recorder reports an error before it answers", 7,
       [this] {
         // Sends onError from inside the call, before its answer is returned. The "started" that
         // follows must not turn the failed start back into a running recording.
         answers["startRecording"] = [this] {
           recorderEvents("onError", EncodableValue(EncodableMap{{"errorCode", EncodableValue("CAPTURE")}}));
           return EncodableValue("started");
         };
       },
       true, Result::error},
      {"the recorder call fails", 7,
       [this] {
         answers["startRecording"] = []() -> EncodableValue {
           throw engine::PlatformException("BAD_ARGS", "Expected map");
         };
       },
       true, Result::error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so whatever an earlier row changed has to be put back here, or
    // it would decide the outcome of the next.
    downloadFails = false;
    installed = true;
    storedGame.reset();
    choice = PlaytestRequirementResult{"7001", "mic-usb"};
    answers["startRecording"] = [] { return EncodableValue("started"); };
    load(c.request);
    c.arrange();
    send("onComplete", EncodableValue(EncodableMap{}));
    calls.clear();
    downloads.clear();
    shownDownloaded.clear();
    dialogs.clear();
    blocToasts.clear();
    bloc->add(StartRecordingEvent{});
    // Lets the press be handled first. The wait below is for a state that is not loading, which
    // the state from before the press could already meet.
    settle();
    ASSERT_TRUE(until([&] { return state().result != Result::loading; }));
    EXPECT_EQ(callCount("startRecording"), c.callsRecorder ? 1u : 0u);
    EXPECT_EQ(state().result, c.result);
    // The progress is cleared on each way out, also after a failed download.
    EXPECT_TRUE(state().downloadPercentage.empty());
  }
  // The download went to the request's build with the game's name, and the notice showed its path.
  load(20);
  storedGame.reset();
  downloads.clear();
  shownDownloaded.clear();
  dialogs.clear();
  events.clear();
  blocToasts.clear();
  // Drops the earlier states, so the progress value searched for below can only come from this
  // press.
  states.clear();
  bloc->add(StartRecordingEvent{});
  ASSERT_TRUE(until([&] { return !shownDownloaded.empty(); }));
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].name, "Space Runner 2");
  EXPECT_EQ(downloads[0].id, "20");
  EXPECT_EQ(downloads[0].url, "https://cdn.example/builds/setup.exe");
  EXPECT_EQ(shownDownloaded[0], "/games/20/setup.exe");
  bool sawProgress = false;
  for (const auto& s : states)
    sawProgress = sawProgress || s.downloadPercentage == ordered_json{{"progress", 50.0}, {"req_id", "20"}};
  EXPECT_TRUE(sawProgress);
  // The press ends with the download notice: the requirement dialog is not opened until a later
  // press finds the game installed.
  EXPECT_TRUE(dialogs.empty());
  // A failed download tells the tester as well as analytics.
  downloadFails = true;
  bloc->add(StartRecordingEvent{});
  ASSERT_TRUE(until([&] { return count("Game download failed") == 1; }));
  EXPECT_EQ(last("Game download failed")->props["error"], "404 Not Found");
  EXPECT_EQ(blocToasts, std::vector<std::string>{"error: Game download failed. Please try again."});
  // A refused download says why: analytics get the detail, the tester the reason in plain words.
  downloadError.emplace("only https addresses are downloaded, not http:", "The address is not secure.");
  bloc->add(StartRecordingEvent{});
  ASSERT_TRUE(until([&] { return count("Game download failed") == 2; }));
  EXPECT_EQ(last("Game download failed")->props["error"], "only https addresses are downloaded, not http:");
  EXPECT_EQ(blocToasts.back(), "error: The address is not secure.");
  EXPECT_EQ(state().result, Result::error);
}

// The guard covers both the time the dialog is open and the recording itself, and it has to be
// released by an error as well as by a normal end.
TEST_F(Recording, ASecondPressWhileStartingOrRecordingIsIgnored) {
  load(7);
  // Holds the requirement dialog open until complete() is called, which keeps the first start
  // unfinished while the second press arrives.
  dialogGate.emplace();
  bloc->add(StartRecordingEvent{});
  ASSERT_TRUE(until([&] { return dialogs.size() == 1; }));
  bloc->add(StartRecordingEvent{});
  settle();
  EXPECT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(state().isRecording);  // the tester is still choosing
  dialogGate->complete();
  ASSERT_TRUE(until([&] { return callCount("startRecording") == 1; }));
  // Takes the gate away so that the dialog of the later press answers at once.
  dialogGate.reset();
  // The screens know a recording runs, also after another request was opened.
  ASSERT_TRUE(until([&] { return state().isRecording; }));
  load(9);
  EXPECT_TRUE(state().isRecording);
  load(7);
  bloc->add(StartRecordingEvent{});  // recording
  settle();
  EXPECT_EQ(dialogs.size(), 1u);
  // An error from the recorder ends it: stop, tell the tester, and a new press starts again.
  send("onError", EncodableValue(EncodableMap{{"errorCode", EncodableValue("CAPTURE")},
                                              {"reason", EncodableValue("no display")}}));
  EXPECT_EQ(callCount("stopRecording"), 1u);
  EXPECT_FALSE(state().isRecording);
  EXPECT_EQ(blocToasts.back(), "error: Recording could not start. Please try again.");
  ASSERT_EQ(count("Recording error"), 1u);
  // Compares the whole set of properties, so an extra one fails the test too.
  EXPECT_EQ(last("Recording error")->props, (ordered_json{{"event_type", "technical"},
                                                          {"page", "Screen Recorder"},
                                                          {"error_code", "CAPTURE"},
                                                          {"reason", "no display"}}));
  bloc->add(StartRecordingEvent{});
  // The second call shows that the error released the guard; a flag left set would have swallowed
  // this press.
  ASSERT_TRUE(until([&] { return callCount("startRecording") == 2; }));
  ASSERT_TRUE(until([&] { return state().isRecording; }));
  send("onComplete", EncodableValue(EncodableMap{}));
  EXPECT_FALSE(state().isRecording);
}

// Drives the poll with a fake clock. Each round loses the headset, expects one pause and one
// warning with the poll stopped, then resumes and expects the poll to run again.
TEST_F(Recording, HeadphoneWatchPausesOnTheFirstMissAndResumes) {
  homepage->details[7] = recordable(7, 5531, {{"is_headphones_mandatory", true}});
  choice = PlaytestRequirementResult{"7001", "mic-headset"};
  EncodableValue list = devices({"mic-headset", "mic-usb"});
  bool enumerationFails = false;
  // Captures the list and the flag by reference, so changing either one later changes what the
  // next poll gets.
  answers["getAudioInputDevices"] = [&] {
    if (enumerationFails) throw std::runtime_error("enumeration failed");
    return list;
  };
  load(7);
  start();
  EXPECT_EQ(dialogs.back(), std::make_pair(true, false));
  EXPECT_EQ(await(prefs().getHeadphoneState()), HeadphoneState::connected);
  // Moves the clock by one interval and waits for exactly one more device query, then lets the
  // work that follows the answer run. Without that last step a check for no pause could pass too
  // early.
  auto tick = [&] {
    const size_t before = callCount("getAudioInputDevices");
    clock.advance(PlaytestDetailsBloc::kHeadphonePoll);
    ASSERT_TRUE(until([&] { return callCount("getAudioInputDevices") == before + 1; }));
    settle();
  };
  tick();
  enumerationFails = true;  // a call that fails is ignored: the poll goes on
  tick();
  tick();
  EXPECT_EQ(callCount("pauseRecording"), 0u);
  enumerationFails = false;
  // The first poll without the headset pauses: a list without it, and an answer that is no list.
  const EncodableValue gone[] = {devices({"mic-usb"}), EncodableValue(), EncodableValue("mic-headset")};
  size_t polls = 0;
  for (size_t i = 0; i < std::size(gone); ++i) {
    SCOPED_TRACE(i);
    // The last of the three answers is a string equal to the wanted id. It must count as a missing
    // headset, because only a list can hold a device.
    list = gone[i];
    tick();
    ASSERT_TRUE(until([&] { return callCount("showHeadphoneWarning") == i + 1; }));
    EXPECT_EQ(callCount("pauseRecording"), i + 1);
    EXPECT_EQ(*lastCall("showHeadphoneWarning"), EncodableValue("mic-headset"));
    EXPECT_EQ(await(prefs().getHeadphoneState()), HeadphoneState::disconnected);
    polls = callCount("getAudioInputDevices");
    // The poll stays off while the warning is up, so ten more seconds bring no further query and
    // no second pause or warning.
    clock.advance(std::chrono::seconds(10));
    settle();
    EXPECT_EQ(callCount("getAudioInputDevices"), polls);  // stopped

    // The headset has to be back in the list before the resume, or the next poll would pause the
    // recording again.
    list = devices({"mic-headset"});
    send("onHeadphoneWarningResume");
    EXPECT_EQ(callCount("resumeRecording"), i + 1);
    tick();
    EXPECT_EQ(callCount("pauseRecording"), i + 1);  // back: the watch goes on
    // Read again after the last tick, as the check after onComplete compares against this count.
    polls = callCount("getAudioInputDevices");
  }
  send("onComplete", EncodableValue(EncodableMap{}));
  clock.advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(callCount("getAudioInputDevices"), polls);
}

// Feeds the remaining recorder events in one by one and checks where each ends up: the microphone
// signal, the session state, the repository or analytics.
TEST_F(Recording, OtherRecorderEvents) {
  load(7);
  start();
  std::vector<double> levels;
  QObject::connect(&micLevels, &MicLevelBroadcast::level, [&](double v) { levels.push_back(v); });
  send("onMicLevel", EncodableValue(0.25));
  EXPECT_EQ(levels, std::vector<double>{0.25});

  send("onPause");
  ASSERT_TRUE(until([&] { return state().isRecordingPaused; }));
  send("onResume");
  ASSERT_TRUE(until([&] { return !state().isRecordingPaused; }));
  send("onStart");
  ASSERT_TRUE(until([&] { return state().isGameWindowOpen; }));

  send("onTaskComplete", EncodableValue(EncodableMap{{"taskId", EncodableValue(int64_t{91})},
                                                     {"completedAt", EncodableValue(int64_t{1796119100})}}));
  ASSERT_TRUE(until([&] { return !repo->completedTasks.empty(); }));
  EXPECT_EQ(repo->completedTasks[0], 91);

  send("trackSegmentEvent",
       EncodableValue(EncodableMap{{"eventName", EncodableValue("Overlay opened")}, {"tab", EncodableValue("tasks")}}));
  ASSERT_EQ(count("Overlay opened"), 1u);
  // eventName becomes the name of the event and is taken out of the properties; the other entries
  // pass through unchanged.
  EXPECT_EQ(last("Overlay opened")->props, (ordered_json{{"tab", "tasks"}}));
  const size_t before = events.size();
  // A tracking call without arguments and a method that is not known must both be ignored without
  // adding an event.
  send("trackSegmentEvent");
  send("somethingNew", EncodableValue(1));
  EXPECT_EQ(events.size(), before);
}

}  // namespace

// What the recorder could not keep while the recording goes on is told in the uploads tab's
// notice: a replaced encoder, and a stretch whose pictures (and perhaps sound) were not kept.
TEST_F(Recording, RecorderNoticesTellWhatCouldNotBeKept) {
  load(7);
  start();
  // The index counts from zero and the part from one, so 2 is told as part 3. Lost time is rounded
  // to whole seconds: 29967 ms gives 30, 8400 gives 8, and 700 gives "1 second" in the singular.
  // 3723000 ms is 1:02:03, and the hour is left out when it is zero. A loss of zero changes the
  // wording to say that the sound or the picture was kept.
  struct Case {
    const char* method;
    EncodableMap value;
    const char* notice;
  } cases[] = {
      {"onEncoderStalled",
       {{"chunkIndex", EncodableValue(int32_t{2})}, {"reason", EncodableValue("Encoder stopped")}},
       "The recorder stopped responding in part 3 and was restarted: a few seconds of picture may be missing there. "
       "The recording goes on."},
      {"onRecordingGap",
       {{"atMs", EncodableValue(int64_t{8040})},
        {"pictureMs", EncodableValue(int64_t{29967})},
        {"soundMs", EncodableValue(int64_t{0})}},
       "The computer could not keep up with the recording at 0:08: 30 seconds of picture could not be kept (the "
       "sound was). The recording goes on."},
      {"onRecordingGap",
       {{"atMs", EncodableValue(int64_t{3723000})},
        {"pictureMs", EncodableValue(int64_t{45000})},
        {"soundMs", EncodableValue(int64_t{700})}},
       "The computer could not keep up with the recording at 1:02:03: 45 seconds of picture and 1 second of sound "
       "could not be kept. The recording goes on."},
      {"onRecordingGap",
       {{"atMs", EncodableValue(int64_t{5200})},
        {"pictureMs", EncodableValue(int64_t{0})},
        {"soundMs", EncodableValue(int64_t{8400})}},
       "At 0:05, 8 seconds of sound could not be kept (the picture was). The recording goes on."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    send(c.method, EncodableValue(c.value));
    // Both methods write the same notice, the newer replacing the older. Since the four texts
    // differ, the wait cannot be met by the notice of the row before.
    EXPECT_TRUE(until([&] { return state().recorderNotice == c.notice; })) << state().recorderNotice;
  }
}
