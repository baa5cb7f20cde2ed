/*
 * Drives a BottomNavBloc with events, socket callbacks and scripted service answers, and checks
 * the banners, dialogs, stored slots, join results and push registrations that follow. The fixture
 * fakes the window, socket, clock and retry delays, while preferences and requests go through the
 * application's own services. Work runs on the event loop, so a test adds an event, then pumps, or
 * pumps until a condition holds, before it looks at the result. Banner changes and dialogs share
 * one log, so their order can be checked as well as their number.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPointer>
#include <optional>

#include "app/data/remote/api_service.h"
#include "app/data/repository/notification_repository.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_feature.h"
#include "app/routes/navigator.h"
#include "app_home/support/shell_fakes.h"
#include "app_remote/support/fake_service.h"

using testing_support::Json;

namespace {

using testing_support::FakeSocket;
using testing_support::FakeUi;
using testing_support::note;
using testing_support::pump;
using testing_support::pumpUntil;

class ShellControllerTest : public testing_support::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to check for it
    // and stop before it uses the services.
    if (IsSkipped()) return;
    // A signed-in user comes first because notifications show nothing without one.
    signIn();
    // The fake window writes its "dialog:" entries into the same log as the state listener below,
    // which keeps banners and dialogs in the order they happened.
    ui.log = &log;
    BottomNavBloc::Deps deps;
    deps.prefs = &prefs();
    deps.socket = &socket;
    deps.ui = &ui;
    // Time moves only when a test advances this clock, so the banner gap can be tested without
    // real waiting.
    deps.clock = &clock;
    // joinTimeout is read at each call, so a test can change it between joins. The payload is
    // taken by value and the ApiService is a local, so both live in the coroutine frame until the
    // answer arrives. The captured `this` lives in the closure instead, which must therefore
    // outlast the request.
    deps.mapUser = [this](Json payload) -> QCoro::Task<Json> {
      ApiService::Settings s = settings();
      if (joinTimeout) s.mainTimeout = *joinTimeout;
      ApiService api(prefs(), session(), s);
      co_return co_await api.post("playtest/api/player-invite/invite-code/map-user", std::move(payload));
    };
    deps.deviceId = []() -> QCoro::Task<std::string> { co_return "hashed-device"; };
    // Registration runs through the real repository, but its delay function notes the requested
    // wait and returns at once. Retries thus take no time, and their spacing can be read from
    // `waits`.
    deps.registerToken = [this](int64_t user, std::string token) -> QCoro::Task<Json> {
      NotificationRepositoryImpl repo(services().makeApi(), services().deviceInfo(),
                                      [this](std::chrono::milliseconds d) -> QCoro::Task<> {
                                        waits.push_back(d);
                                        co_return;
                                      });
      co_return co_await repo.registerToken(user, token);
    };
    deps.viewedPopup = [this](const std::string& name, const std::string&, const std::string& title) {
      popups.push_back(name + "|" + title);
    };
    bloc = std::make_unique<BottomNavBloc>(deps);
    // Every state change adds an entry, whatever caused it, and "hidden" just means no banner was
    // visible at that moment. Tests clear the log to drop entries left by their own preparation.
    QObject::connect(bloc.get(), &BlocSignals::stateChanged, [this] {
      const auto& s = bloc->state();
      log.push_back(s.bannerVisible() ? "banner:" + std::to_string(s.notification->customData.type) : "hidden");
    });
  }

  std::vector<std::string> log;
  ManualClock clock;
  FakeUi ui;
  FakeSocket socket;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> popups;
  // The join request's own timeout, for a test of a server that never answers; an answer is
  // waited for as the application waits for it, however late a busy machine makes it.
  std::optional<std::chrono::milliseconds> joinTimeout;
  // Declared last so that it is destroyed first: it was given raw pointers to ui, socket and
  // clock, and its listener writes to log.
  std::unique_ptr<BottomNavBloc> bloc;
};

}  // namespace

// Each type leads to a banner, a dialog or, for 99, nothing. The text after "dialog:" is compared
// too, so an empty one is an expectation and not a wildcard.
TEST_F(ShellControllerTest, NotificationTypesGoToTheBannerOrADialog) {
  struct Case {
    int64_t type;
    std::vector<std::string> expected;
  } cases[] = {
      {1, {"banner:1"}},
      {2, {"banner:2"}},
      {3, {"banner:3"}},
      {8, {"banner:8"}},
      {10, {"banner:10"}},
      {16, {"banner:16"}},
      {17, {"banner:17"}},
      {26, {"banner:26"}},
      {27, {"banner:27"}},
      {28, {"banner:28"}},
      {40, {"banner:40"}},
      {41, {"banner:41"}},
      {42, {"banner:42"}},
      {4, {"dialog:CONGRATULATIONS!"}},
      {5, {"dialog:mock"}},
      {11, {"dialog:"}},
      {18, {"dialog:"}},
      {35, {"dialog:Update Profile"}},
      {99, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    log.clear();
    // Takes down the banner of the previous row. Otherwise the next banner would log "hidden"
    // before itself, as the end of this test shows.
    bloc->add(FirebaseNotificationDiscarded{});
    pump();
    // Drops whatever the discard logged, so only this row's notification is compared.
    log.clear();
    bloc->add(FirebaseNotificationRecieved{note(c.type)});
    pump();
    EXPECT_EQ(log, c.expected);
  }
  // A banner over a visible one: hidden first, then the new one.
  bloc->add(FirebaseNotificationRecieved{note(1)});
  pump();
  log.clear();
  // The clock has not moved since the type 1 banner, so a notification added as an event replaces
  // a shown one without waiting for the banner gap. The gap is tested with notifications that come
  // through the socket.
  bloc->add(FirebaseNotificationRecieved{note(8)});
  pump();
  EXPECT_EQ(log, (std::vector<std::string>{"hidden", "banner:8"}));
  // A tab change hides the banner and keeps its notification.
  bloc->add(ChangeTabEvent{5, 42});
  pump();
  EXPECT_FALSE(bloc->state().bannerVisible());
  // A set notification does not mean that a banner is on screen; bannerVisible() has to be asked,
  // as the listener in SetUp does.
  EXPECT_EQ(bloc->state().notification->customData.type, 8);
  EXPECT_EQ(bloc->state().requestId, 42);
}

TEST_F(ShellControllerTest, NothingShowsWithoutAUserOrAWindow) {
  ui.context = false;
  // Type 1 would give a banner and type 4 a dialog, so both ways of showing are tried without a
  // window.
  bloc->add(FirebaseNotificationRecieved{note(1)});
  bloc->add(FirebaseNotificationRecieved{note(4)});
  pump();
  EXPECT_TRUE(log.empty());
  // The window returns before the user is reset, which leaves the missing user as the only reason
  // for the silence below.
  ui.context = true;
  testing_support::waitFor(prefs().resetUser());
  bloc->add(FirebaseNotificationRecieved{note(1)});
  pump();
  EXPECT_TRUE(log.empty());
}

TEST_F(ShellControllerTest, DialogButtonsRemoveTheSlotAndOpenTheRequest) {
  // Adding the event directly does not go through the socket's storing step, so the slot is filled
  // by hand. Without it the last check would pass even if the button removed nothing.
  testing_support::waitFor(prefs().saveNotification(note(11, 812), 11));
  bloc->add(FirebaseNotificationRecieved{note(11, 812)});
  pump();
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].kind, ShellDialog::Kind::daysRunning);
  ui.press(0);
  ASSERT_TRUE(pumpUntil([&] { return !ui.reopened.empty(); }));
  // The request to open is the notification's own id, 812.
  EXPECT_EQ(ui.reopened[0], (QVariantMap{{"requestId", 812LL}, {"routeFrom", "Notification"}, {"initialTabIndex", 5}}));
  EXPECT_FALSE(testing_support::waitFor(prefs().getNotification(11)));
}

TEST_F(ShellControllerTest, ReplayFollowsTheOrderSkipsBadSlotsAndNeverStacksDialogs) {
  // Saved as 28, 5, 2 but replayed as 2, 5, 28, so the replay order does not come from the order
  // of saving.
  for (int t : {28, 5, 2}) testing_support::waitFor(prefs().saveNotification(note(t), t));
  // Written under the slot's raw key to get text that does not parse into it. The replay has to
  // log it and still reach type 28.
  testing_support::waitFor(kv().setString("notification_8", "{not json"));
  testing_support::LogRecorder logs;
  testing_support::waitFor(bloc->showInAppNotification([] { return true; }));
  pump();
  // The dialog for 5 leaves banner 2 up, so 28 finds it visible and hides it first.
  EXPECT_EQ(log, (std::vector<std::string>{"banner:2", "dialog:mock", "hidden", "banner:28"}));
  EXPECT_TRUE(logs.contains("Error processing notification 8: "));
  // A second replay while the rejected-mock dialog is still open adds no second dialog.
  testing_support::waitFor(bloc->showInAppNotification([] { return true; }));
  pump();
  // The fake's list is not emptied when a dialog closes, so its size counts openings: 1 here, 2
  // after the next replay.
  EXPECT_EQ(ui.dialogs.size(), 1u);
  // Once it is closed, the next replay offers it again (its slot is still stored).
  ui.gones[0]();
  testing_support::waitFor(bloc->showInAppNotification([] { return true; }));
  pump();
  EXPECT_EQ(ui.dialogs.size(), 2u);
  // Unmounted: nothing is dispatched.
  log.clear();
  testing_support::waitFor(bloc->showInAppNotification([] { return false; }));
  pump();
  EXPECT_TRUE(log.empty());
}

TEST_F(ShellControllerTest, SocketNotificationsAreStoredThenShown) {
  bloc->add(FirebaseInitEvent{});
  // The callback is set while the init event is being handled, so the test has to wait for it
  // before it can speak for the socket.
  ASSERT_TRUE(pumpUntil([&] { return socket.callback != nullptr; }));
  EXPECT_EQ(socket.connects, 1);
  socket.callback(note(41, 907, "Kingdom Forge"));
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().bannerVisible(); }));
  EXPECT_EQ(bloc->state().notification->customData.id, 907);
  // No further pumping is needed: storing comes before showing, so a visible banner means the slot
  // is filled.
  EXPECT_TRUE(testing_support::waitFor(prefs().getNotification(41)));
}

// Nothing the service sends may cost the tester their session: each notification is stored as
// read from the socket, its texts cut, and types the shell never offers again keep only a few
// slots, however many arrive at once.
TEST_F(ShellControllerTest, NotificationsAreStoredCutInABoundedNumberOfSlots) {
  // Kept beside the session as a second value that must survive the flood and the restart at the
  // end.
  testing_support::waitFor(prefs().setInviteCode("invite-1"));
  bloc->add(FirebaseInitEvent{});
  ASSERT_TRUE(pumpUntil([&] { return socket.callback != nullptr; }));
  const std::string huge(300 * 1000, 'w');
  // The ellipsis comes on top of the limit, so a cut text is kMaxShownChars characters plus one.
  const std::string cut = std::string(json_read::kMaxShownChars, 'w') + "\u2026";
  NotificationData big = note(41, 907, huge);
  big.body = huge;
  big.message = huge;
  big.customData.reason = huge;
  big.customData.gameName = huge;
  big.customData.icon = "https://cdn.example/" + huge + ".png";
  socket.callback(NotificationData::fromJson(big.toJson()));  // as the socket reads it
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().bannerVisible(); }));
  const NotificationData shown = *bloc->state().notification;
  EXPECT_EQ(shown.title, cut);
  EXPECT_EQ(shown.body, cut);
  EXPECT_EQ(shown.message, cut);
  EXPECT_EQ(shown.customData.reason, cut);
  EXPECT_EQ(shown.customData.gameName, cut);
  EXPECT_FALSE(shown.customData.icon);  // a cut address would lead elsewhere
  EXPECT_EQ(shown.customData.id, 907);
  // The slot holds the same cut notification as the banner, not the long one.
  EXPECT_EQ(testing_support::waitFor(prefs().getNotification(41)), shown);

  // Forty types nobody offers again, all at once: the newest eight keep a slot.
  for (int type = 1000; type < 1040; ++type) {
    NotificationData n = note(type, type, huge);
    n.body = huge;
    socket.callback(NotificationData::fromJson(n.toJson()));
  }
  // Types 1000 to 1039 arrive in order, so the last eight are 1032 to 1039. Type 41 is one the
  // shell offers again, so it stays without taking one of the eight places.
  const std::vector<int> kept{41, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039};
  ASSERT_TRUE(pumpUntil([&] { return prefs().storedNotificationTypes() == kept; }))
      << ::testing::PrintToString(prefs().storedNotificationTypes());
  // The size is read from the file, so pending writes have to reach the disk first.
  testing_support::waitFor(kv().persist());
  // A single uncut title of 300 000 characters would already pass this limit.
  EXPECT_LT(QFileInfo(QString::fromStdString(kv().path())).size(), 100 * 1000);

  restart();
  // Together with the token and the invite code, this shows that the store was read back from its
  // file and not begun anew.
  EXPECT_TRUE(kv().movedAsidePath().empty());
  EXPECT_TRUE(testing_support::waitFor(prefs().getAuthToken()));
  EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()), "invite-1");
}

// A notification stored whole (by an earlier version) comes back cut, so the replay at every
// start lays out no more than a banner shows.
TEST_F(ShellControllerTest, AStoredWholeNotificationIsReplayedCut) {
  NotificationData whole = note(2, 5, std::string(300 * 1000, 't'));
  whole.message = std::string(300 * 1000, 'm');
  // The raw key is used so that the long text reaches the store without being cut on the way in.
  testing_support::waitFor(kv().setString("notification_2", whole.toJson().dump()));
  testing_support::waitFor(bloc->showInAppNotification([] { return true; }));
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().bannerVisible(); }));
  EXPECT_EQ(bloc->state().notification->title, std::string(json_read::kMaxShownChars, 't') + "\u2026");
  EXPECT_EQ(bloc->state().notification->message, std::string(json_read::kMaxShownChars, 'm') + "\u2026");
}

// However fast the socket brings banners, a shown one stays a gap before the newest that came
// meanwhile replaces it; every one is stored, and those replaced unseen are counted on the bell
// until its page opens. A banner the tester closed gives way at once.
TEST_F(ShellControllerTest, AFloodOfBannersShowsOneAGapAndCountsTheRestOnTheBell) {
  bloc->add(FirebaseInitEvent{});
  ASSERT_TRUE(pumpUntil([&] { return socket.callback != nullptr; }));
  // Ids start at 1, so -1 can stand for no banner.
  auto shownId = [&] { return bloc->state().bannerVisible() ? bloc->state().notification->customData.id : -1; };
  // There is one slot for each type, so 300 notifications of type 41 overwrite each other and the
  // slot ends with the newest id.
  auto storedId = [&] {
    const auto stored = testing_support::waitFor(prefs().getNotification(41));
    return stored ? stored->customData.id : -1;
  };
  log.clear();
  for (int64_t id = 1; id <= 300; ++id) socket.callback(note(41, id));
  // Each is handed on once it is on disk.
  ASSERT_TRUE(pumpUntil([&] { return storedId() == 300; }));
  testing_support::waitFor(kv().persist());
  pump();
  EXPECT_EQ(log, std::vector<std::string>{"banner:41"});
  EXPECT_EQ(shownId(), 1);
  // Those waiting behind the shown banner are not counted yet; the count rises when a newer one
  // takes their place on screen.
  EXPECT_EQ(bloc->state().unseen, 0);

  clock.advance(BottomNavBloc::kBannerGap);
  ASSERT_TRUE(pumpUntil([&] { return shownId() == 300; }));
  EXPECT_EQ(log, (std::vector<std::string>{"banner:41", "hidden", "banner:41"}));
  // Of ids 1 to 300, the first and the last were shown, which leaves 2 to 299: 298 unseen.
  EXPECT_EQ(bloc->state().unseen, 298);

  // The gap starts again with each banner shown.
  socket.callback(note(41, 301));
  ASSERT_TRUE(pumpUntil([&] { return storedId() == 301; }));
  testing_support::waitFor(kv().persist());
  pump();
  EXPECT_EQ(shownId(), 300);
  // Half a gap after banner 300 appeared is too soon for 301; the second half completes it.
  clock.advance(BottomNavBloc::kBannerGap / 2);
  pump();
  EXPECT_EQ(shownId(), 300);
  clock.advance(BottomNavBloc::kBannerGap / 2);
  ASSERT_TRUE(pumpUntil([&] { return shownId() == 301; }));

  // Closed by the tester: the next one shows at once.
  bloc->add(FirebaseNotificationDiscarded{});
  // The clock has not moved since 301 appeared, so only the discard can let 302 through. The
  // discard must be added first.
  socket.callback(note(41, 302));
  ASSERT_TRUE(pumpUntil([&] { return shownId() == 302; }));

  // The bell's page lists them all: the count starts again.
  bloc->add(ChangeTabEvent{4, 0});
  ASSERT_TRUE(pumpUntil([&] { return bloc->state().unseen == 0; }));
}

TEST_F(ShellControllerTest, InviteCodesJoinOrKeepTheCode) {
  const Json companies = Json::array({{{"id", 3}, {"name", "Northwind Studio"}, {"logo", ""}}});
  // With two entries the text gives a count, "test 2 Playtests."; the "one game" row passes just
  // the first entry and gets its name.
  const Json twoGames = Json::array({{{"game_name", "Stellar Drift"}, {"playtest_name", "First look"}},
                                     {{"game_name", "Kingdom Forge"}, {"playtest_name", "Beta"}}});
  struct Case {
    std::string name;
    Json rule;
    std::optional<std::string> title;  // the dialog shown, none for no dialog
    // Empty means the image is not checked, not that there must be none.
    std::string image;
    // An empty string is found in any text, so such a row accepts any body.
    std::string bodyPart;
    // The code left in the preferences, "" once it is removed. It stays when the join is undecided
    // ("not yet") or unanswered ("dropped"), and goes after a join, a refusal or an unreadable
    // answer.
    std::string codeAfter;
    bool toast = false;
  } cases[] = {
      {"mapped",
       {{"body",
         {{"success", true},
          {"join_status", "company_mapped"},
          {"data", {{"companyJoined", companies}, {"assignment_data", twoGames}}}}}},
       "WELCOME TO Northwind Studio!",
       "assets/images/ic_game_banner.png",
       "join Northwind Studio on Vorla",
       ""},
      {"assigned",
       {{"body",
         {{"success", true},
          {"join_status", "playtest_assigned"},
          {"data", {{"companyJoined", companies}, {"assignment_data", twoGames}}}}}},
       "New Playtest Assigned!",
       "",
       "test 2 Playtests.",
       ""},
      {"one game",
       {{"body",
         {{"success", true},
          {"join_status", "already_assigned"},
          {"data", {{"assignment_data", Json::array({twoGames[0]})}}}}}},
       "You're Already In",
       "",
       "assigned to Stellar Drift.",
       ""},
      {"already joined", {{"body", {{"success", true}, {"join_status", "already_joined"}}}}, std::nullopt, "", "", ""},
      {"not yet", {{"body", {{"success", true}, {"join_status", "0"}}}}, std::nullopt, "", "", "NORTH42"},
      {"refused", {{"status", 500}, {"body", {{"message", "boom"}}}}, kExpiredTitle, "", "has been disabled", ""},
      {"unreadable", {{"raw", "<html>oops"}, {"contentType", "text/html"}}, kExpiredTitle, "", "", ""},
      {"dropped", {{"hang", true}}, std::nullopt, "", "", "NORTH42", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.dialogs.clear();
    ui.toasts.clear();
    // Removes the previous row's rule, which could otherwise answer this row's request.
    service().call("DELETE", "rules");
    Json rule = c.rule;
    rule["method"] = "POST";
    rule["path"] = "playtest/api/player-invite/invite-code/map-user";
    service().rules(Json::array({rule}));
    joinTimeout.reset();
    // Only the hanging row gets the short timeout, so a slow machine cannot turn an ordinary
    // answer into a dropped one.
    if (c.rule.value("hang", false)) joinTimeout = std::chrono::milliseconds(400);
    testing_support::waitFor(prefs().setInviteCode("NORTH42"));
    bloc->add(JoinStudioEvent{});
    ASSERT_TRUE(pumpUntil([&] { return !bloc->joinInFlight(); }));
    pump();
    if (c.title) {
      ASSERT_EQ(ui.dialogs.size(), 1u);
      EXPECT_EQ(ui.dialogs[0].title, *c.title);
      if (!c.image.empty()) {
        EXPECT_EQ(ui.dialogs[0].image, c.image);
      }
      EXPECT_NE(ui.dialogs[0].body.find(c.bodyPart), std::string::npos) << ui.dialogs[0].body;
    } else {
      EXPECT_TRUE(ui.dialogs.empty());
    }
    EXPECT_EQ(ui.toasts.size(), c.toast ? 1u : 0u);
    EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()).value_or(""), c.codeAfter);
  }
  // The list is not cleared between rows, so this also shows that no row but "mapped" reported a
  // welcome popup.
  EXPECT_EQ(popups, (std::vector<std::string>{"Playtest welcome popup|Northwind Studio"}));
}

// The service's own answer with its lists repeated to 3 000 entries: the dialog names the first
// playtest and counts them all.
TEST_F(ShellControllerTest, AJoinAnswerListingThousandsShowsTheFirstAndTheCount) {
  service().rules(Json::array(
      {{{"method", "POST"}, {"path", "playtest/api/player-invite/invite-code/map-user"}, {"hostile", "lists"}}}));
  testing_support::waitFor(prefs().setInviteCode("NORTH42"));
  bloc->add(JoinStudioEvent{});
  ASSERT_TRUE(pumpUntil([&] { return !bloc->joinInFlight(); }));
  pump();
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "WELCOME TO Stellar Drift first-session playtest!");
  EXPECT_NE(ui.dialogs[0].body.find("assigned to the 3000 Playtests playtest"), std::string::npos)
      << ui.dialogs[0].body;
  // A very long answer still counts as a finished join, so the code is used up.
  EXPECT_EQ(testing_support::waitFor(prefs().getInviteCode()).value_or(""), "");
}

TEST_F(ShellControllerTest, JoinFlowsNeverOverlapAndAStoredResultShowsOnce) {
  // The delay keeps the first request open while the second event is handled, so the two joins
  // really would overlap.
  service().rules(Json::array({{{"method", "POST"},
                                {"path", "playtest/api/player-invite/invite-code/map-user"},
                                {"delayMs", 200},
                                {"body", {{"success", true}, {"join_status", "playtest_assigned"}}}}}));
  testing_support::waitFor(prefs().setInviteCode("NORTH42"));
  bloc->add(JoinStudioEvent{});
  bloc->add(JoinStudioEvent{});
  ASSERT_TRUE(pumpUntil([&] { return !bloc->joinInFlight(); }));
  pump();
  EXPECT_EQ(service().count("playtest/api/player-invite/invite-code/map-user"), 1);
  EXPECT_EQ(ui.dialogs.size(), 1u);

  ui.dialogs.clear();
  PlaytestAssignResponse stored;
  // This status differs from the one the service's rule gives, so the title checked below can come
  // only from the stored result.
  stored.joinStatus = "already_assigned";
  prefs().saveJoinedStudioResponse(stored);
  pump();
  // The first round shows the stored result and uses it up. The second finds neither a result nor
  // an invite code, which went with the join above, so the count stays at one.
  for (int i = 0; i < 2; ++i) {
    bloc->add(JoinStudioEvent{});
    ASSERT_TRUE(pumpUntil([&] { return !bloc->joinInFlight(); }));
    pump();
  }
  ASSERT_EQ(ui.dialogs.size(), 1u);
  EXPECT_EQ(ui.dialogs[0].title, "You're Already In");
}

TEST_F(ShellControllerTest, PushRegistrationRetriesAndRemembersThisPc) {
  const std::string path = "api/push-notification/token/register";
  // Two refusals and then the service's normal answer: the third attempt succeeds, after waits of
  // one and two seconds.
  service().rules(Json::array({{{"method", "POST"}, {"path", path}, {"status", 503}, {"times", 2}}}));
  testing_support::waitFor(bloc->initializePcToken());
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1), std::chrono::seconds(2)}));
  EXPECT_EQ(prefs().getPcDeviceUdid(), "hashed-device");
  EXPECT_EQ(prefs().getPcDeviceUdidUserId(), "4217");
  // The last request is the one that was accepted. It carries the user id as a number, while the
  // preferences keep it as text.
  Json sent = service().requests(path).back()["body"];
  EXPECT_EQ(sent["userId"], 4217);
  EXPECT_EQ(sent["deviceToken"], "hashed-device");
  EXPECT_EQ(sent["platform"], "pc");
  // Same device and user: no request.
  const int before = service().count(path);
  testing_support::waitFor(bloc->initializePcToken());
  EXPECT_EQ(service().count(path), before);
  // Another user, three failures: the keys stay as they were.
  OnResponseCurrentUser other;
  other.user.id = 99;
  other.user.username = "someone";
  testing_support::waitFor(prefs().saveUser(other));
  // Three refusals use up every attempt. A fourth would meet the normal answer and store user 99,
  // so the check below also shows that the retries end at three.
  service().rules(Json::array({{{"method", "POST"}, {"path", path}, {"status", 500}, {"times", 3}}}));
  testing_support::waitFor(bloc->initializePcToken());
  // The remembered user changes only after a successful registration. It still differs from user
  // 99, so a later start does not take this PC as registered for them.
  EXPECT_EQ(prefs().getPcDeviceUdidUserId(), "4217");
}

// The shell's app-wide controller belongs to one run and ends with the feature that registered
// the run's pages, also when the next run's navigator is built at the same address.
TEST_F(ShellControllerTest, TheRunsControllerEndsWithItsFeature) {
  std::optional<Navigator> navigator;
  std::optional<home::HomeFeature> feature;
  navigator.emplace();
  feature.emplace(*navigator, [this] { return services().homeServices(); });
  // A QPointer turns null when its object is destroyed, so the end of the controller can be seen
  // without touching freed memory.
  QPointer<BottomNavBloc> first = &feature->bottomNavBloc();
  // Asking again returns the same controller; a second one is not built within a run.
  EXPECT_EQ(&feature->bottomNavBloc(), first.data());
  // The feature was built on a reference to the navigator, so it has to go first.
  feature.reset();
  navigator.reset();
  EXPECT_TRUE(first.isNull());

  // The optional reuses its storage, so this navigator has the address of the last one. A
  // controller still registered under that address would be handed to the new run, already closed.
  navigator.emplace();
  feature.emplace(*navigator, [this] { return services().homeServices(); });
  QPointer<BottomNavBloc> second = &feature->bottomNavBloc();
  EXPECT_FALSE(second->isClosed());
  feature.reset();
  navigator.reset();
  EXPECT_TRUE(second.isNull());
}
