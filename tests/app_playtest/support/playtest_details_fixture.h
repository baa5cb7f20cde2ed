/*
 * Runs the details controller against fakes that record what it asks for and answer from fields a
 * test can change. SetUp fills a Dependencies struct with lambdas over the fixture, lets adjust()
 * replace parts of it, then builds the controller and starts collecting its states. A test can
 * call load(), feed events through send() or update(), and then read state() and the recorded
 * lists. The lambdas read the fixture's fields when they run, so answers such as choice or
 * storedGame can still be changed after SetUp.
 */
#pragma once

// The session controller over a scratch store, the upload fixture's queue and fakes of the
// service, the recorder channel (both ways), the dialogs and the game hand-off.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/playtest/playtest_details_bloc.h"
#include "app/services/windows_game_service.h"
#include "app_upload/support/upload_fixture.h"

namespace testing_support {

using ordered_json = nlohmann::ordered_json;

class FakeHomepage : public HomepageRepository {
 public:
  // Answers by request id; a missing id throws. A gate holds the answer until opened.
  std::map<int64_t, ordered_json> details;
  std::map<int64_t, upload::OneShot> gates;
  std::vector<int64_t> fetched;
  std::vector<std::pair<std::optional<std::string>, std::string>> timeZones;

  // The call is recorded before the failure check, so a failed attempt shows up in timeZones too.
  // Only the response id "0" fails; a missing id compares unequal to it and succeeds.
  QCoro::Task<ordered_json> setTimeZone(std::optional<std::string> responseId, std::string zone) override {
    timeZones.emplace_back(responseId, zone);
    if (responseId == "0") throw std::runtime_error("500 Internal Server Error");
    co_return ordered_json{{"success", true}};
  }
  QCoro::Task<PlaytestDetailRequestResponse> getPlaytestDetailById(int64_t id) override {
    // Recorded before the gate, so a test can see that a fetch is in flight while its answer is
    // held back.
    fetched.push_back(id);
    // The count() check matters: gates[id] alone would create a gate for an id the test never
    // meant to hold. The answer is looked up after the wait, so details may be changed while the
    // gate is closed.
    if (gates.count(id)) co_await gates[id];
    auto it = details.find(id);
    if (it == details.end()) throw std::runtime_error("404 Playtest not found");
    co_return PlaytestDetailRequestResponse::fromJson(it->second);
  }
  QCoro::Task<PlaytestRequestResponse> getAllPlaytestRequestsForUser(std::string) override { co_return {}; }
  QCoro::Task<AppHomePageDataResponse> appHomePageData() override { co_return {}; }
  QCoro::Task<ordered_json> submitUserNameAndDOB(std::string, std::string) override { co_return {}; }
  QCoro::Task<ordered_json> checkUserName(std::string) override { co_return {}; }
};

// Without a responseId the "id" key is left out of the response altogether, rather than sent as
// null.
inline ordered_json playtest(int64_t requestId, std::optional<int64_t> responseId,
                             const std::string& session = "MULTI_SESSION") {
  ordered_json response = {{"status", "IN_PROGRESS"}};
  if (responseId) response["id"] = *responseId;
  return {
      {"success", true},
      {"data",
       {{"response", response}, {"request", {{"id", requestId}, {"session_type", session}, {"session_break", 300}}}}}};
}

class PlaytestDetails : public UploadFixture {
 protected:
  void SetUp() override {
    // The base must be set up first, since the clock, store, upload service and repository used
    // below are inherited from it.
    UploadFixture::SetUp();
    homepage->details[7] = playtest(7, 5531);
    homepage->details[9] = playtest(9, 6120);
    // Day 1 met its criteria at 9900 and the current time is 10000, so 100 has passed of the 300
    // that playtest() sets as session_break: the break is still running.
    repo->graph = PlaytestStatusResponse::fromJson(
        {{"ongoing_day", 2}, {"current_time_in_utc", 10000}, {"day_wise", {{"1", {{"criteria_met_at", 9900}}}}}});
    repo->tasks = TaskResponse::fromJson({{"data", ordered_json::array()}});
    PlaytestDetailsBloc::Dependencies d;
    d.clock = &clock;
    d.prefs = &prefs();
    d.uploads = &*service;
    d.uploadRepository = [this] { return repo; };
    d.homepageRepository = [this] { return homepage; };
    d.replaceRoute = [this](const std::string& r, const QVariantMap& a) { routes.emplace_back(r, a); };
    d.showErrorToast = [this](const std::string& m) { blocToasts.push_back("error: " + m); };
    d.showInfoToast = [this] { blocToasts.push_back("info"); };
    d.track = [this](std::string e, ordered_json p) { events.push_back({std::move(e), std::move(p)}); };
    d.recorder = [this](std::string m, engine::EncodableValue a) -> QCoro::Task<engine::EncodableValue> {
      // Logged before the failure and the lookup, so calls also holds requests that threw or had
      // no prepared answer.
      calls.emplace_back(m, a);
      if (m == "openGameUrl" && failOpenGame) throw std::runtime_error("no game window");
      auto it = answers.find(m);
      if (it == answers.end()) co_return engine::EncodableValue();
      // Answers are functions, so the value is produced anew on each call and may depend on what
      // the test has done by then.
      co_return it->second();
    };
    // Keeps the controller's own handler, which send() later calls to play the recorder's side.
    d.listenRecorder = [this](PlaytestDetailsBloc::Dependencies::RecorderEventHandler h) {
      recorderEvents = std::move(h);
    };
    d.epochSeconds = [this] { return now; };
    d.micLevels = &micLevels;
    d.requirementDialog = [this](bool headphones,
                                 bool manual) -> QCoro::Task<std::optional<PlaytestRequirementResult>> {
      dialogs.emplace_back(headphones, manual);
      // With a gate set, the dialog stays open until the test opens it. choice is read after the
      // wait, so it can be decided while the dialog is pending.
      if (dialogGate) co_await *dialogGate;
      co_return choice;
    };
    d.games.storedPath = [this](const std::string&) { return storedGame; };
    d.games.download = [this](std::string name, std::function<void(double)> progress, std::string id,
                              std::string url) -> QCoro::Task<std::string> {
      downloads.push_back({name, id, url});
      // Progress is reported before either failure, so a failing download has already shown 50.
      progress(50);
      // A typed error wins over downloadFails when both are set.
      if (downloadError) throw *downloadError;
      if (downloadFails) throw std::runtime_error("404 Not Found");
      // For example, id "7" yields "/games/7/setup.exe".
      co_return std::string("/games/" + id + "/setup.exe");
    };
    d.games.askInstalled = [this](std::string path) -> QCoro::Task<bool> {
      asked.push_back(path);
      co_return installed;
    };
    d.games.showDownloaded = [this](std::string path) -> QCoro::Task<> {
      shownDownloaded.push_back(path);
      co_return;
    };
    d.openExternalUrl = [this](const QUrl& u) {
      launched.push_back(u.toString().toStdString());
      return true;
    };
    d.timeZone = [] { return std::string("Asia/Kolkata"); };
    // Runs after the fakes are in place, so an override can replace any of them, and before the
    // move below, after which changes to d would no longer reach the controller.
    adjust(d);
    bloc.emplace(std::move(d));
    // Connected after construction, so states holds changes from here on and not anything emitted
    // by the constructor.
    QObject::connect(&*bloc, &BlocSignals::stateChanged, [this] { states.push_back(bloc->state()); });
  }
  void TearDown() override {
    // The controller holds pointers into this fixture and its base, so it must be destroyed before
    // the base tears those down.
    bloc.reset();
    UploadFixture::TearDown();
  }
  // Lets a test swap fakes for real parts before the controller is built.
  virtual void adjust(PlaytestDetailsBloc::Dependencies&) {}
  const PlaytestDetailsState& state() { return bloc->state(); }
  std::string progressOf(const std::string& path) {
    auto it = state().progressText.find(path);
    return it == state().progressText.end() ? "" : it->second;
  }
  bool loaded(int64_t id) {
    return until(
        [&] { return state().requestId() == id && state().result == Result::success && !repo->taskFetches.empty(); });
  }
  void load(int64_t id) {
    // Without this, loading the same id twice could pass on the first load's task fetch, because
    // loaded() just checks that the list is not empty.
    repo->taskFetches.clear();
    bloc->add(InitEvent{id});
    // A failed ASSERT leaves only load(), not the calling test, which carries on unless it checks
    // for the failure itself.
    ASSERT_TRUE(loaded(id));
    ASSERT_TRUE(until([&] { return state().result == Result::success; }));
  }
  void update(UploadProgressUpdate u) { emit service->progressStream(u); }
  // The recorder sends `method`; returns once the controller has answered it.
  void send(const std::string& method, engine::EncodableValue arguments = {}) {
    ASSERT_TRUE(recorderEvents);
    await(recorderEvents(method, std::move(arguments)));
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> m;
    for (const auto& c : calls) m.push_back(c.first);
    return m;
  }
  size_t callCount(const std::string& method) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.first == method;
    return n;
  }
  // Searches from the newest call backwards and returns null if there was none. The pointer refers
  // into calls, so another recorder call may invalidate it.
  const engine::EncodableValue* lastCall(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->first == method) return &it->second;
    return nullptr;
  }

  std::shared_ptr<FakeHomepage> homepage = std::make_shared<FakeHomepage>();
  std::optional<PlaytestDetailsBloc> bloc;
  std::vector<PlaytestDetailsState> states;
  std::vector<std::pair<std::string, QVariantMap>> routes;
  std::vector<std::string> blocToasts, launched;
  std::vector<std::pair<std::string, engine::EncodableValue>> calls;
  bool failOpenGame = false;
  // The recorder's answers by method (nothing when absent).
  std::map<std::string, std::function<engine::EncodableValue()>> answers{
      {"startRecording", [] { return engine::EncodableValue("started"); }}};
  PlaytestDetailsBloc::Dependencies::RecorderEventHandler recorderEvents;
  int64_t now = 1796119000;
  MicLevelBroadcast micLevels;
  std::vector<std::pair<bool, bool>> dialogs;
  std::optional<upload::OneShot> dialogGate;
  std::optional<PlaytestRequirementResult> choice = PlaytestRequirementResult{"7001", "mic-usb"};
  struct Download {
    std::string name, id, url;
  };
  std::vector<Download> downloads;
  std::optional<std::string> storedGame;
  bool downloadFails = false, installed = true;
  std::optional<GameDownloadError> downloadError;  // thrown by the download when set
  std::vector<std::string> asked, shownDownloaded;
};

}  // namespace testing_support
