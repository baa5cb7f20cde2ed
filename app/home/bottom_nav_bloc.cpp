/*
 * Drives the shell's tab, its notification banner, the bell's unseen count and the dialogs over
 * it. A socket message is first stored in the slot of its type and then added as an event, whose
 * handler shows a banner, holds it back for a gap, or opens a dialog. showInAppNotification sends
 * stored notifications down the same path. Joining a studio is a separate flow fed by the invite
 * code in the preferences. A wait can outlast the bloc or the tester's session, so the code checks
 * alive_, away_ and signOuts_ after waits before going on.
 */
#include "app/home/bottom_nav_bloc.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/auth_session.h"
#include "app/data/remote/http_client.h"
#include "app/data/remote/server_exception.h"
#include "app/home/shell_model.h"
#include "app/utils/logger.h"

using common_utils::logger;
using Json = nlohmann::ordered_json;

namespace {

// Also the fallback when a joined company has no logo.
constexpr const char* kBannerImage = "assets/images/ic_game_banner.png";

// A failure that never reached the service, or whose answer never came: the invite is kept.
bool isTransportFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpTransportError& e) {
    // Both conditions must hold. A timeout without a status gives true and runJoin keeps the
    // invite code; an error carrying status 404 gives false and the code is cleared.
    return e.kind != HttpErrorKind::badResponse && !e.status();
  } catch (...) {
    return false;
  }
}

// Stores `n` in the slot of its type, after making room among the types nobody offers again.
// The store changes in memory before anything is awaited, so notifications stored at the same
// time never count the slots wrong.
QCoro::Task<> storeNotification(SharedPrefsHelper* prefs, NotificationData n) {
  const int type = static_cast<int>(n.customData.type);
  std::vector<QCoro::Task<>> removals;
  // A replayed type makes no room and is not counted among the others.
  if (!shell::isReplayedType(type)) {
    std::vector<int> others;
    for (int stored : prefs->storedNotificationTypes())
      if (stored != type && !shell::isReplayedType(stored)) others.push_back(stored);
    // Leaves one place free for the new entry. With a limit of 3 and three others stored, i = 0
    // passes (0 + 3 <= 3) and i = 1 does not, so one goes, two stay and the new one makes three.
    // An entry of the same type is not in the list, because saving overwrites its slot.
    for (size_t i = 0; i + BottomNavBloc::kMaxOtherSlots <= others.size(); ++i)
      removals.push_back(prefs->removeNotification(others[i]));
  }
  // QCoro tasks start when called, so the removals and the save are all under way before the first
  // await; the awaits only collect their results.
  QCoro::Task<> saved = prefs->saveNotification(std::move(n), type);
  for (QCoro::Task<>& removal : removals) co_await std::move(removal);
  co_await std::move(saved);
}

}  // namespace

// `visible` is always replaced, while an absent optional keeps the old value. An absent
// notification therefore cannot clear the stored one; the sign-out handler resets that field
// itself.
BottomNavState BottomNavState::copyWith(bool visible, std::optional<NotificationData> notification_,
                                        std::optional<int64_t> requestId_, std::optional<int> selectedIndex_) const {
  BottomNavState next = *this;
  next.isNotificationVisible = visible;
  bloc::assignIfSet(next.notification, notification_);
  bloc::assignIfSet(next.requestId, requestId_);
  bloc::assignIfSet(next.selectedIndex, selectedIndex_);
  return next;
}

// Turns the join status into a dialog and, for the two welcome cases, the names reported for the
// popup and its button. An unlisted status gives nullopt, and nothing is shown. Missing data,
// company or names become empty texts.
std::optional<JoinDialog> joinDialogFor(const PlaytestAssignResponse& response) {
  const std::string status = response.joinStatus.value_or("");
  const PlaytestData data = response.data.value_or(PlaytestData{});
  // Only the first joined company is used, for both name and logo.
  const std::optional<Company> company =
      data.companyJoined.empty() ? std::nullopt : std::optional<Company>(data.companyJoined.front());
  const std::string companyName = company ? company->name.value_or("") : "";
  const std::string logo = company ? company->logo.value_or("") : "";
  const std::string image = logo.empty() ? kBannerImage : logo;
  std::string label;
  // A count of 3 gives "3 Playtests"; below 2 the label is the first entry's game name, or empty
  // without one.
  if (data.assignments() < 2) {
    if (!data.assignmentData.empty()) label = data.assignmentData.front().gameName.value_or("");
  } else {
    label = std::to_string(data.assignments()) + " Playtests";
  }
  const std::string playtestName =
      data.assignmentData.empty() ? "" : data.assignmentData.front().playtestName.value_or("");

  using K = ShellDialog::Kind;
  JoinDialog out;
  if (status == "invalid") {
    out.dialog = {K::withImage,
                  kExpiredTitle,
                  "The invitation link you've accessed has expired or has been disabled.\nPlease contact the company "
                  "that sent you the link.",
                  "Continue",
                  "assets/images/broken_console.png",
                  {}};
  } else if (status == "already_assigned") {
    out.dialog = {K::withoutImage,
                  "You're Already In",
                  "You're already assigned to " + label + ". You're all set.",
                  "Got it!",
                  "",
                  {}};
  } else if (status == "playtest_assigned") {
    out.dialog = {K::withoutImage,
                  "New Playtest Assigned!",
                  "You're invited to test " + label + ". Share your feedback and help improve the game.",
                  "Got it!",
                  "",
                  {}};
  } else if (status == "company_mapped") {
    out.dialog = {K::withImage,
                  "WELCOME TO " + companyName + "!",
                  "You've been invited to join " + companyName +
                      " on Vorla! Take part in playtests and earn rewards as you share your feedback.",
                  "Jump In Now",
                  image,
                  {}};
    // Set only for the two welcome dialogs, so showJoinDialog reports a view and a button click
    // for no others.
    out.viewedPopup = "Playtest welcome popup";
    out.popupTitle = companyName;
    out.ctaTarget = "Playtest welcome popup";
  } else if (status == "company_joined_assigned_playtest") {
    out.dialog = {
        K::withImage,
        "WELCOME TO " + playtestName + "!",
        "Great to have you on board! You've been assigned to the " + label + " playtest\u2014let's get started.",
        "Jump In Now",
        image,
        {}};
    out.viewedPopup = "Let's get started";
    out.popupTitle = playtestName;
    out.ctaTarget = "Let's get started";
  } else {
    if (status == "already_joined") logger().d("showJoinDialog: already joined");
    return std::nullopt;
  }
  return out;
}

BottomNavBloc::BottomNavBloc(Deps deps, QObject* parent) : Bloc(BottomNavState{}, parent), deps_(std::move(deps)) {
  on<ChangeTabEvent>([](const ChangeTabEvent& e, Emitter out) -> QCoro::Task<> {
    // Changing the tab also takes the banner down; without a request id in the event the previous
    // one stays.
    BottomNavState next = out.state().copyWith(false, std::nullopt, e.requestId, e.tab);
    if (e.tab == shell::notifications) next.unseen = 0;  // the bell's page lists them all
    out(next);
    co_return;
  });
  on<FirebaseNotificationDiscarded>([](const FirebaseNotificationDiscarded&, Emitter out) -> QCoro::Task<> {
    // Only hides the banner: the notification stays in the state and the unseen count is
    // unchanged.
    out(out.state().copyWith(false));
    co_return;
  });
  on<FirebaseInitEvent>([this](const FirebaseInitEvent&, Emitter out) { return onInit(out); });
  on<FirebaseNotificationRecieved>(
      [this](const FirebaseNotificationRecieved& e, Emitter out) { return onMessage(e.notification, e.live, out); });
  on<NotificationsDroppedEvent>(
      [this](const NotificationsDroppedEvent& e, Emitter out) { return onDropped(e.count, out); });
  on<JoinStudioEvent>([this](const JoinStudioEvent&, Emitter) { return onJoinStudio(); });
  on<SignedOutEvent>([this](const SignedOutEvent&, Emitter out) -> QCoro::Task<> {
    // The counter and the flag cover different moments. away_ stops a handler that resumes while
    // nobody is signed in; signOuts_ stops one that resumes after the next tester has signed in,
    // when away_ is false again.
    ++signOuts_;
    away_ = true;
    // Drops the held banner with its timer and count, so nothing meant for the leaving tester
    // appears later.
    heldTimer_.reset();
    heldBanner_.reset();
    heldOver_ = 0;
    lastBannerAt_.reset();
    BottomNavState next = out.state().copyWith(false);
    next.notification.reset();
    next.unseen = 0;
    out(next);
    co_return;
  });
  if (deps_.session) {
    // With `this` as context, Qt ends both connections when the bloc is destroyed.
    connect(deps_.session, &AuthSession::leaving, this, [this] { add(SignedOutEvent{}); });
    connect(deps_.session, &AuthSession::signedIn, this, [this] { away_ = false; });
  }
}

QCoro::Task<> BottomNavBloc::onInit(Emitter out) {
  // Without a socket only the token registration runs. Listening starts last, after both waits.
  if (deps_.socket) co_await out.guard(deps_.socket->connect());
  co_await out.guard(initializePcToken());
  if (!deps_.socket) co_return;
  std::weak_ptr<bool> alive = alive_;
  deps_.socket->listen(
      [this, alive](const NotificationData& n) {
        // The coroutine takes what it needs as parameters, because those are copied into its
        // frame; captures would be gone with the temporary lambda at the first suspension.
        [](BottomNavBloc* self, std::weak_ptr<bool> alive, NotificationData n) -> QCoro::Task<> {
          try {
            // Stored before the event is added, so a message that arrives while the bloc is
            // closing keeps its slot although it is not shown.
            co_await storeNotification(self->deps_.prefs, n);
          } catch (const std::exception& e) {
            logger().e(std::string("Notification not stored, dropped: ") + e.what());
            co_return;
          }
          if (alive.expired() || self->isClosed()) co_return;
          // `live` makes the message subject to kBannerGap in onMessage.
          self->add(FirebaseNotificationRecieved{n, /*live=*/true});
        }(this, alive, n);
      },
      [this, alive](int count) {
        if (!alive.expired() && !isClosed()) add(NotificationsDroppedEvent{count});
      });
}

QCoro::Task<> BottomNavBloc::onDropped(int count, Emitter out) {
  // Each is a banner replaced before it could show, counted as onMessage counts those: only for
  // the tester signed in while the shell is on screen.
  const uint64_t signOuts = signOuts_;
  // The tester may leave during this wait, hence the copy of signOuts_ taken before it.
  std::optional<User> user = co_await out.guard(deps_.prefs->getUser());
  if (!user || away_ || signOuts != signOuts_) co_return;
  if (!deps_.ui || !deps_.ui->hasContext()) co_return;
  BottomNavState next = out.state();
  next.unseen += count;
  out(next);
}

QCoro::Task<> BottomNavBloc::onMessage(const NotificationData& received, bool live, Emitter out) {
  const NotificationData n = received;  // the event may be gone after the first wait
  const uint64_t signOuts = signOuts_;
  std::optional<User> user = co_await out.guard(deps_.prefs->getUser());
  // Nothing of a tester who left (or is leaving) shows: their user stays stored while the
  // service is told, and the next tester would find the banner still up.
  if (!user || away_ || signOuts != signOuts_) co_return;
  if (!deps_.ui || !deps_.ui->hasContext()) co_return;
  const int64_t type = n.customData.type;
  if (shell::isBannerType(type)) {
    // Each banner lays out and slides on the GUI thread: however fast the socket brings them,
    // a shown banner stays a gap before the newest that came meanwhile replaces it; the ones
    // replaced unseen are stored as ever and counted on the bell.
    const std::chrono::milliseconds now = clock().now();
    // Held back only if the message is live, a banner is up and the last one is younger than the
    // gap. After the tester dismisses a banner, the next one shows at once.
    if (live && out.state().bannerVisible() && lastBannerAt_ && now - *lastBannerAt_ < kBannerGap) {
      // If B, C and D arrive while A is within its gap, B is held, C replaces it (heldOver_ 1) and
      // D replaces C (2). The timer then shows D, and unseen grows by 2.
      if (heldBanner_) ++heldOver_;
      heldBanner_ = n;
      // One timer serves the whole gap: later arrivals only swap the held banner, so a steady
      // stream cannot keep postponing it.
      if (!heldTimer_) {
        std::weak_ptr<bool> alive = alive_;
        // Waits only for the rest of the gap: 400 ms into a gap of 1000 ms this would be 600 ms.
        heldTimer_ = clock().singleShot(kBannerGap - (now - *lastBannerAt_), [this, alive] {
          if (alive.expired()) return;
          // Cleared before the event is added, so the next held banner can start a timer of its
          // own.
          heldTimer_.reset();
          std::optional<NotificationData> held = std::exchange(heldBanner_, std::nullopt);
          if (held && !isClosed()) add(FirebaseNotificationRecieved{*held});
        });
      }
      co_return;
    }
    // A banner shown now takes the place of one still held.
    if (heldBanner_) ++heldOver_;
    heldBanner_.reset();
    heldTimer_.reset();
    lastBannerAt_ = now;
    BottomNavState next = out.state();
    // Counts only the banners replaced unseen, not the one about to show.
    next.unseen += std::exchange(heldOver_, 0);
    // A visible banner is switched off in a state of its own first, so listeners see a hide and
    // then a show. Both states carry the new unseen count.
    if (next.bannerVisible()) out(next = next.copyWith(false));
    out(next.copyWith(true, n));
    co_return;
  }
  showNotificationDialog(n);
}

void BottomNavBloc::openDialog(int64_t type, const ShellDialog& dialog, std::function<void()> onButton) {
  // One open dialog per type: a replay while the tester still looks at it adds nothing.
  if (openDialogs_.count(type)) return;
  // Marked before the dialog is shown: if the last callback ran at once, a later mark would stay
  // and block this type.
  openDialogs_.insert(type);
  std::weak_ptr<bool> alive = alive_;
  deps_.ui->showDialog(dialog, std::move(onButton), [this, alive, type] {
    if (!alive.expired()) openDialogs_.erase(type);
  });
}

void BottomNavBloc::showNotificationDialog(const NotificationData& n) {
  const int64_t type = n.customData.type;
  SharedPrefsHelper* prefs = deps_.prefs;
  ShellUi* ui = deps_.ui;
  // Removes the slot, then (while a window is still there) replaces the shell.
  auto removeThenReopen = [prefs, ui, type](std::optional<QVariantMap> arguments) {
    // Nobody awaits this coroutine. It works from its parameters and not from the bloc, so it may
    // finish after the bloc is gone, but `prefs` and `ui` must still exist.
    [](SharedPrefsHelper* prefs, ShellUi* ui, int64_t type, std::optional<QVariantMap> arguments) -> QCoro::Task<> {
      // Awaited before the shell is replaced; otherwise a replay in the new shell could still find
      // the slot and open the same dialog.
      co_await prefs->removeNotification(static_cast<int>(type));
      if (arguments && ui->hasContext()) ui->replaceShell(*arguments);
    }(prefs, ui, type, std::move(arguments));
  };
  using K = ShellDialog::Kind;
  switch (type) {
    case 4:
      openDialog(type,
                 {K::withImage,
                  "CONGRATULATIONS!",
                  "You have successfully finished the 1st playtest. Now lets check out your dashboard!",
                  "GOT IT!",
                  kBannerImage,
                  {}},
                 [removeThenReopen] {
                   removeThenReopen(QVariantMap{{"routeFrom", QString("Homepage")}, {"requestId", 0}});
                 });
      return;
    case 5:
      // Without arguments the slot is removed and the shell stays as it is.
      openDialog(type, {K::rejectedMock, "", n.customData.reason.value_or(""), "", "", n},
                 [removeThenReopen] { removeThenReopen(std::nullopt); });
      return;
    case 11:
    case 18: {
      // Built here because `n` is a reference that may be gone when the button is pressed; the
      // callback keeps its own copy.
      const QVariantMap args{
          {"requestId", qlonglong(n.customData.id)}, {"routeFrom", QString("Notification")}, {"initialTabIndex", 5}};
      openDialog(type, {K::daysRunning, "", "", "", "", n}, [removeThenReopen, args] { removeThenReopen(args); });
      return;
    }
    case 35:
      // The button callback is empty, so the slot is not removed here and the notification can be
      // offered again.
      openDialog(type,
                 {K::updatePreferences, "Update Profile",
                  "Share your favorite genres and recent games so we can find the perfect playtest opportunities "
                  "for you.",
                  "", "", n},
                 {});
      return;
    default:
      return;  // unknown types stay stored
  }
}

// Adds the stored notifications as events in replay order. The slots stay filled; removing them is
// left to the dialogs' buttons. `mounted` tells whether the caller still wants them and is asked
// again after each read that found one.
QCoro::Task<> BottomNavBloc::showInAppNotification(std::function<bool()> mounted) {
  std::weak_ptr<bool> alive = alive_;
  SharedPrefsHelper* prefs = deps_.prefs;
  for (int type : shell::replayOrder()) {
    std::optional<NotificationData> stored;
    // An unreadable slot is logged and skipped. That path passes by the alive check, which works
    // because the next read uses only the local `prefs`.
    try {
      stored = co_await prefs->getNotification(type);
    } catch (const std::exception& e) {
      logger().e("Error processing notification " + std::to_string(type) + ": " + e.what());
      continue;
    }
    if (alive.expired()) co_return;
    if (!stored) continue;
    if (!mounted()) co_return;
    add(FirebaseNotificationRecieved{*stored});
  }
}

// Registers this device for the stored user unless the same pair was registered before.
QCoro::Task<> BottomNavBloc::initializePcToken() {
  std::weak_ptr<bool> alive = alive_;
  SharedPrefsHelper* prefs = deps_.prefs;
  auto registerToken = deps_.registerToken;
  auto deviceIdOf = deps_.deviceId;
  try {
    // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
    std::string deviceId;
    if (deviceIdOf) deviceId = co_await deviceIdOf();
    const std::optional<std::string> storedDevice = prefs->getPcDeviceUdid();
    const std::optional<std::string> storedUser = prefs->getPcDeviceUdidUserId();
    std::optional<User> user = co_await prefs->getUser();
    if (!user) co_return;
    const std::string userId = std::to_string(user->id);
    // Both must match: with stored user "7" and current user 8, the same device is registered
    // again.
    if (storedDevice == deviceId && storedUser == userId) co_return;
    if (!registerToken) co_return;
    co_await registerToken(user->id, deviceId);
    // Stored only after the registration succeeded. If it throws, the old pair stays and the next
    // start tries again.
    prefs->setPcDeviceUdid(deviceId);
    prefs->setPcDeviceUdidUserId(userId);
  } catch (const std::exception& e) {
    logger().e(std::string("initializePcToken: ") + e.what());
  }
}

void BottomNavBloc::showJoinDialog(const PlaytestAssignResponse& response) {
  std::optional<JoinDialog> join = joinDialogFor(response);
  if (!join || !deps_.ui) return;
  if (join->viewedPopup && deps_.viewedPopup) deps_.viewedPopup(*join->viewedPopup, "Playtest home", join->popupTitle);
  // Copied for the button's callback, which then does not depend on the bloc still existing.
  auto cta = deps_.ctaClicked;
  std::optional<std::string> target = join->ctaTarget;
  deps_.ui->showDialog(join->dialog,
                       [cta, target] {
                         if (target && cta) cta("Jump in Now", *target);
                       },
                       {});
}

QCoro::Task<> BottomNavBloc::onJoinStudio() {
  // One join at a time: a second trigger while the first runs would post the code twice and
  // stack two result dialogs.
  if (joinInFlight_) co_return;
  joinInFlight_ = true;
  std::weak_ptr<bool> alive = alive_;
  // A std::exception is caught here so that the flag below is still reset; left set, it would turn
  // away every later join.
  try {
    co_await runJoin();
  } catch (const std::exception& e) {
    logger().e(std::string("Join studio failed: ") + e.what());
  }
  if (!alive.expired()) joinInFlight_ = false;
}

// Without an invite code, shows a join result stored earlier; with one, posts the code. The code
// is cleared once the outcome has been shown and kept when the request got no answer or no window
// is there, so that a later trigger can try again.
QCoro::Task<> BottomNavBloc::runJoin() {
  std::weak_ptr<bool> alive = alive_;
  SharedPrefsHelper* prefs = deps_.prefs;
  std::optional<User> user = co_await prefs->getUser();
  if (alive.expired()) co_return;
  const std::string code = (co_await prefs->getInviteCode()).value_or("");
  if (alive.expired()) co_return;
  if (code.empty()) {
    std::optional<PlaytestAssignResponse> stored;
    try {
      stored = co_await prefs->getJoinedStudioResponse();
    } catch (const std::exception& e) {
      logger().e(std::string("Stored join result unreadable: ") + e.what());
    }
    // Checked before the stored result is overwritten, so without a window it waits for a later
    // call.
    if (alive.expired() || !stored || !deps_.ui || !deps_.ui->hasContext()) co_return;
    // Shown once: the stored result is overwritten before it is shown.
    co_await prefs->keyValueStore()->setString(prefs->joinedCompanyResponse, "null");
    showJoinDialog(*stored);
    co_return;
  }
  if (!user || !deps_.mapUser) co_return;

  const Json payload{{"data", {{"inviteCode", code}, {"userId", user->id}, {"filter_platform", "PC"}}}};
  std::exception_ptr failure;
  PlaytestAssignResponse response;
  // An answer that cannot be parsed counts as a failure too, and not as a transport one: it leads
  // to the expired dialog and clears the code.
  try {
    Json answer = co_await deps_.mapUser(payload);
    response = PlaytestAssignResponse::fromJson(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  if (failure) {
    logger().e("Join studio request failed: " + errorText(failure));
    if (!deps_.ui || !deps_.ui->hasContext()) co_return;  // the code stays for the next trigger
    if (isTransportFailure(failure)) {
      deps_.ui->showToast(kInviteNetworkMessage);  // the code stays for the next trigger
      co_return;
    }
    deps_.ui->showDialog(
        {ShellDialog::Kind::withImage, kExpiredTitle, kExpiredBody, "CONTINUE", "assets/images/broken_console.png", {}},
        {}, {});
    // Cleared because the service answered; sending the same code again would only bring the
    // dialog back.
    co_await prefs->setInviteCode("");
    co_return;
  }
  // This status ends the join without a dialog and leaves the code stored.
  if (response.joinStatus.value_or("") == "0") co_return;
  if (!deps_.ui || !deps_.ui->hasContext()) co_return;
  showJoinDialog(response);
  // Runs even when showJoinDialog showed nothing, as for "already_joined", so that code is not
  // posted again.
  co_await prefs->setInviteCode("");
}
