/*
 * Drives the start-up sequence and the update scheduler with fake steps in place of the real ones.
 * Several start-up tests hand AppStartup closures that append to one shared list, so the list
 * shows which steps ran and in what order. The scheduler tests move a manual clock by hand and
 * count checks or popups. The last test runs the real recovery steps over a scratch directory and
 * store and counts what the upload step then finds.
 */
#include "app/main/app_startup.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QCoroTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/main/update_scheduler.h"
#include "app/main/windows_recovery.h"
#include "app/utils/clock.h"
#include "app_local/support/scratch_store.h"
#include "app_recovery/support/recorder_fake.h"

using main::AppStartup;
using main::InitialRouteData;
using main::UpdateScheduler;
using namespace std::chrono_literals;
using testing_support::await;
using testing_support::LogCapture;

namespace {

// A step that really yields to the event loop before it completes, so a step that was not
// awaited would let the next one start first.
QCoro::Task<> yieldOnce() {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(1);
  co_await timer;
}

// The closures made by step() keep a pointer to this object, so it has to outlive the AppStartup
// that holds them; the tests declare it first.
struct Recorder {
  std::vector<std::string> order;
  AppStartup::Step step(const std::string& name) {
    return [this, name]() -> QCoro::Task<> {
      co_await yieldOnce();
      order.push_back(name);
    };
  }
};

// A task that never completes while the test runs.
QCoro::Task<> never(ManualClock& clock) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(24h);
  co_await timer;
  (void)clock;
}

// By default there is no starting link and no newer build; a test passes one to steer the first
// route or to get a popup. The closures refer to r and clock, which the caller must keep alive.
AppStartup::Steps recordingSteps(Recorder& r, ManualClock& clock, std::optional<std::string> link = std::nullopt,
                                 std::optional<WindowsUpdateManifest> manifest = std::nullopt) {
  AppStartup::Steps s;
  s.initPrefs = r.step("prefs");
  s.setEnvironment = [&r] { r.order.push_back("environment"); };
  s.initPackageInfo = r.step("packageInfo");
  s.configureCloudStorage = r.step("cloud storage");
  s.initGraphQL = r.step("graphql");
  s.initializeWindowsRecovery = r.step("recovery");
  s.adoptOrphanedWindowsChunks = r.step("adopt");
  s.sweepWindowsRecordingDirs = r.step("sweep");
  s.resumePendingUploads = r.step("uploads");
  s.initializeDeepLinks = r.step("deepLinks");
  s.initialLink = [&r, link]() -> QCoro::Task<std::optional<std::string>> {
    co_await yieldOnce();
    r.order.push_back("link");
    co_return link;
  };
  s.checkWindowsUpdate = [&r, manifest]() -> QCoro::Task<std::optional<WindowsUpdateManifest>> {
    co_await yieldOnce();
    r.order.push_back("update");
    co_return manifest;
  };
  // Records its name at once and then hangs. A run that waited for it would never reach the root
  // view, and "identity done" would be listed only if the wait had ended.
  s.setIdentity = [&r, &clock]() -> QCoro::Task<> {
    r.order.push_back("identity");
    co_await never(clock);
    r.order.push_back("identity done");
  };
  // The route and build number go into the entry, so one list comparison checks the argument as
  // well as the order.
  s.showRootView = [&r](const InitialRouteData& route) { r.order.push_back("root:" + route.name); };
  s.showWindowsUpdatePopup = [&r](const WindowsUpdateManifest& m) {
    r.order.push_back("popup:" + std::to_string(m.buildNumber));
  };
  s.startPeriodicChecks = [&r] { r.order.push_back("periodic"); };
  s.fatal = [&r](const std::string& reason) { r.order.push_back("fatal:" + reason); };
  return s;
}

}  // namespace

TEST(AppStartup, RunsEveryStepInOrderAndWaitsNeitherForTheIdentityNorTheUpdateCheck) {
  Recorder r;
  ManualClock clock;
  WindowsUpdateManifest manifest;
  manifest.buildNumber = 58;
  AppStartup startup(recordingSteps(r, clock, std::nullopt, manifest));
  EXPECT_TRUE(await(startup.run()));
  // "identity done" is missing although run() has returned, so the identity was not waited for.
  // "update" comes after "root:SplashPage", so the check does not hold back the first view. Build
  // 58 from the manifest gives "popup:58".
  EXPECT_EQ(r.order, (std::vector<std::string>{"prefs", "environment", "packageInfo", "cloud storage", "graphql",
                                               "recovery", "adopt", "sweep", "uploads", "deepLinks", "link", "identity",
                                               "root:SplashPage", "update", "popup:58", "periodic"}));
}

TEST(AppStartup, CoreFailureIsReportedAndNothingElseRuns) {
  Recorder r;
  ManualClock clock;
  auto steps = recordingSteps(r, clock);
  // The replacement never records "graphql", so the fatal entry directly follows "cloud storage".
  // run() turns the exception into a false result, and its text reaches both the fatal step and
  // the log.
  steps.initGraphQL = []() -> QCoro::Task<> {
    co_await yieldOnce();
    throw std::logic_error("no configuration selected");
  };
  LogCapture log;
  AppStartup startup(std::move(steps));
  EXPECT_FALSE(await(startup.run()));
  EXPECT_EQ(r.order, (std::vector<std::string>{"prefs", "environment", "packageInfo", "cloud storage",
                                               "fatal:no configuration selected"}));
  EXPECT_TRUE(log.contains("Start-up failed: no configuration selected"));
}

TEST(AppStartup, NoPopupWithoutANewerBuild) {
  Recorder r;
  ManualClock clock;
  AppStartup startup(recordingSteps(r, clock, std::string("https://vorla.gg/get-the-app/pc/INV42")));
  EXPECT_TRUE(await(startup.run()));
  // Periodic checks start even when the update check found nothing.
  EXPECT_EQ(r.order.back(), "periodic");
  EXPECT_EQ(std::count(r.order.begin(), r.order.end(), "root:/inviteCode"), 1);
  // Matching on the prefix catches a popup for whatever build number.
  EXPECT_EQ(
      std::count_if(r.order.begin(), r.order.end(), [](const std::string& s) { return s.rfind("popup", 0) == 0; }), 0);
}

TEST(AppStartup, FirstRouteFromTheStartingLink) {
  // The code is the second path segment after "get-the-app": "x/CODE" and "x/CODE/more" both give
  // CODE, while "x" alone falls back to the splash page, as do other paths, other schemes and text
  // that is no link.
  struct Case {
    std::optional<std::string> link;
    std::string route;
    std::optional<std::string> code;
  } cases[] = {
      {std::nullopt, "SplashPage", std::nullopt},
      {"https://vorla.gg/get-the-app/x/CODE", "/inviteCode", "CODE"},
      {"https://vorla.gg/get-the-app/x/CODE/more", "/inviteCode", "CODE"},
      {"https://vorla.gg/get-the-app/x", "SplashPage", std::nullopt},
      {"https://vorla.gg/other/x/y", "SplashPage", std::nullopt},
      {"voduzuru://auth/callback?code=1", "SplashPage", std::nullopt},
      {"not a link at all %%", "SplashPage", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.value_or("<none>"));
    const InitialRouteData route = main::initialRouteForLink(c.link);
    EXPECT_EQ(route.name, c.route);
    if (c.code) {
      ASSERT_TRUE(route.arguments);
      EXPECT_EQ(*route.arguments, (std::map<std::string, std::string>{{"code", *c.code}}));
    } else {
      EXPECT_FALSE(route.arguments);
    }
  }
  // A link source that fails counts as no link.
  AppStartup::Steps steps;
  // Only this step is set because resolveInitialRoute is called directly, without run().
  steps.initialLink = []() -> QCoro::Task<std::optional<std::string>> {
    co_await yieldOnce();
    throw std::runtime_error("source gone");
  };
  AppStartup startup(std::move(steps));
  EXPECT_EQ(await(startup.resolveInitialRoute()).name, "SplashPage");
}

TEST(UpdateScheduler, ResumeGapAndPeriodicTicks) {
  ManualClock clock;
  int checks = 0;
  UpdateScheduler scheduler(
      clock,
      [&checks]() -> QCoro::Task<std::optional<WindowsUpdateManifest>> {
        ++checks;
        // Thrown after the count goes up. The co_return below is not reached, but it makes the
        // lambda a coroutine, so the exception travels in the task and surfaces where it is
        // awaited.
        throw std::runtime_error("a failed check still counts");
        co_return std::nullopt;
      },
      nullptr);
  // Stands for the app coming back to the foreground. The failure passes through to the caller, so
  // it is swallowed here and only the count tells whether a check ran.
  auto resume = [&] {
    try {
      await(scheduler.runWindowsUpdateCheck(UpdateScheduler::kResumeGap));
    } catch (const std::exception&) {
    }
  };
  clock.advance(1h);  // the start-up check leaves no last-check time
  resume();
  EXPECT_EQ(checks, 1);  // the first resume always checks
  clock.advance(10min);
  resume();
  EXPECT_EQ(checks, 1);  // 10 minutes later: too soon
  clock.advance(10min);
  resume();
  EXPECT_EQ(checks, 2);  // 20 minutes after the last check

  scheduler.startPeriodicChecks();
  // One second short of a period there must be no tick yet; the next second completes it. Ticks
  // run inside advance(), so the count can be read right after it.
  clock.advance(UpdateScheduler::kPeriod - 1s);
  EXPECT_EQ(checks, 2);
  clock.advance(1s);
  EXPECT_EQ(checks, 3);  // a tick checks even right after a resume check
  // A resume at the same moment as the tick falls within the gap, so the count stays at 3.
  resume();
  EXPECT_EQ(checks, 3);
  clock.advance(UpdateScheduler::kPeriod);
  // The tick before this one failed too, and the timer still fired again one period later.
  EXPECT_EQ(checks, 4);
}

TEST(UpdateScheduler, EveryFoundBuildOpensItsOwnPopupAfterThreeSeconds) {
  ManualClock clock;
  std::vector<int64_t> shown;
  UpdateScheduler scheduler(
      clock,
      []() -> QCoro::Task<std::optional<WindowsUpdateManifest>> {
        WindowsUpdateManifest m;
        m.buildNumber = 58;
        co_return m;
      },
      [&shown](const WindowsUpdateManifest& m) { shown.push_back(m.buildNumber); });
  // Called without a gap, so the second call below checks again although only three seconds have
  // passed.
  await(scheduler.runWindowsUpdateCheck());
  // The popup's delay runs on the manual clock: nothing at 2999 ms, one popup at 3000 ms.
  clock.advance(2999ms);
  EXPECT_TRUE(shown.empty());
  clock.advance(1ms);
  EXPECT_EQ(shown.size(), 1u);
  await(scheduler.runWindowsUpdateCheck());
  clock.advance(3s);
  EXPECT_EQ(shown.size(), 2u);  // not merged with the first, still open one
}

// Records written by the recovery steps are there for the upload queue's step.
class StartupWithRecovery : public testing_support::ScratchStore {};

TEST_F(StartupWithRecovery, RecoveredRecordsAreThereForTheUploadQueue) {
  // The user is saved before the recovery runs, since getAllUploadDataForUser is given no user and
  // has to rely on the store.
  OnResponseCurrentUser user;
  user.user.id = 42;
  user.user.username = "kira";
  await(prefs().saveUser(user));
  const std::string root = scratch() + "/vorla_recordings";
  std::filesystem::create_directories(root + "/s1/upload_queue");
  std::ofstream(root + "/s1/session.meta") << R"({"responseId":"812","requestId":"7"})";
  // Each temporary stream closes at the end of its statement, so the chunks are complete on disk
  // before the recovery looks.
  std::ofstream(root + "/s1/upload_queue/chunk_000.mp4") << "video";
  std::ofstream(root + "/s1/upload_queue/chunk_001.mp4") << "video";

  testing_support::RecorderFake recorder;
  recorder.answerWith("getVideoDuration", engine::EncodableValue(int64_t{1000}));
  // The recorder reports only chunk_000. chunk_001 lies in the same queue directory unreported, so
  // it is left for the adopt step to find. The ids match those in session.meta.
  recorder.answerWith(
      "initializeRecovery",
      engine::EncodableValue(engine::EncodableList{engine::EncodableValue(engine::EncodableMap{
          {"filePath", root + "/s1/upload_queue/chunk_000.mp4"}, {"requestId", "7"}, {"responseId", int64_t{812}}})}));
  main::WindowsRecovery::Options o;
  o.recordingsDir = root;
  o.recorder = recorder.channel();
  o.prefs = &prefs();
  main::WindowsRecovery recovery(o);

  size_t queued = 0;
  // The steps not set here are left empty, and run() still succeeds without them.
  AppStartup::Steps steps;
  steps.initializeWindowsRecovery = [&] { return recovery.initializeWindowsRecovery(); };
  steps.adoptOrphanedWindowsChunks = [&] { return recovery.adoptOrphanedWindowsChunks(); };
  steps.sweepWindowsRecordingDirs = [&] { return recovery.sweepWindowsRecordingDirs(); };
  // Counting inside the upload step, not after run(), shows what that step itself can see. One
  // reported chunk and one adopted chunk make 2, summed over the lists of all request ids.
  steps.resumePendingUploads = [&]() -> QCoro::Task<> {
    const auto all = co_await prefs().getAllUploadDataForUser();
    for (const auto& [requestId, list] : all.items()) queued += list.size();
  };
  AppStartup startup(std::move(steps));
  EXPECT_TRUE(await(startup.run()));
  EXPECT_EQ(queued, 2u);
  EXPECT_TRUE(std::filesystem::exists(root + "/s1"));  // still holds its chunks
}
