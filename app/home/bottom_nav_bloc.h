#pragma once

// The signed-in shell's controller, alive for the whole run: the selected tab and the request
// on the details tab, the notification banner, the routing of live notifications to the banner
// or to a dialog (and the replay of those left unanswered), the join-studio flow of invite
// codes, and the start of the notification socket and the push registration of this PC.

#include <QCoroTask>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "app/common/bloc.h"
#include "app/utils/clock.h"
#include "app/model/invite_response.h"
#include "app/model/notification_model.h"

class AuthSession;
class SharedPrefsHelper;

struct BottomNavState {
  int selectedIndex = 0;
  int64_t requestId = 0;
  std::optional<bool> isNotificationVisible;  // unset reads as hidden
  std::optional<NotificationData> notification;
  // Banner notifications from the socket that a newer one replaced before they could show (a
  // flood shows one banner a gap), and the notifications the socket itself let give way to newer
  // ones in a flood: counted on the bell until its page is opened.
  int unseen = 0;

  bool bannerVisible() const { return isNotificationVisible.value_or(false); }
  // Always takes the visibility: every tab change hides the banner and keeps its notification.
  BottomNavState copyWith(bool visible, std::optional<NotificationData> notification = std::nullopt,
                          std::optional<int64_t> requestId = std::nullopt,
                          std::optional<int> selectedIndex = std::nullopt) const;
};

struct ChangeTabEvent {
  int tab = 0;
  int64_t requestId = 0;
  bool operator==(const ChangeTabEvent& other) const { return tab == other.tab; }
};
struct FirebaseInitEvent {};
struct FirebaseNotificationRecieved {
  NotificationData notification;
  bool live = false;  // just came from the socket (not a replay)
};
struct FirebaseNotificationDiscarded {};
// The socket let `count` notifications give way to newer ones before the shell heard of them.
struct NotificationsDroppedEvent {
  int count = 0;
};
struct JoinStudioEvent {};
// The tester is leaving: what the shell counted or held for them goes with them.
struct SignedOutEvent {};

// A dialog the controller asks the shell to show.
struct ShellDialog {
  enum class Kind { withImage, withoutImage, rejectedMock, daysRunning, updatePreferences };
  Kind kind = Kind::withImage;
  std::string title;
  std::string body;
  std::string button;
  std::string image;
  NotificationData notification;  // rejectedMock, daysRunning
  bool operator==(const ShellDialog&) const = default;
};

// What the controller needs of the screen: whether a window can show anything, its dialogs,
// toasts, and the replacement of the shell by a fresh one.
class ShellUi {
 public:
  virtual ~ShellUi() = default;
  virtual bool hasContext() const = 0;
  // `onButton` runs after the dialog's button (the dialog is gone by then); `onGone` runs once
  // the dialog has gone, whichever way it went.
  virtual void showDialog(const ShellDialog& dialog, std::function<void()> onButton, std::function<void()> onGone) = 0;
  virtual void showToast(const std::string& message) = 0;
  // Pops the shell's route and pushes "HomePage" with `arguments`.
  virtual void replaceShell(const QVariantMap& arguments) = 0;
};

// The live notification channel, as the controller uses it.
class NotificationSource {
 public:
  virtual ~NotificationSource() = default;
  virtual QCoro::Task<> connect() = 0;
  // Makes `callback` and `dropped` (told how many notifications a flood made the socket drop
  // unread) the one subscription, ending the previous one.
  virtual void listen(std::function<void(const NotificationData&)> callback,
                      std::function<void(int count)> dropped) = 0;
};

// The join result's dialog, or none ("already_joined" and unknown statuses).
struct JoinDialog {
  ShellDialog dialog;
  std::optional<std::string> viewedPopup;  // "Viewed Popup" name
  std::string popupTitle;
  std::optional<std::string> ctaTarget;  // "CTA clicked" target name of the button
};
std::optional<JoinDialog> joinDialogFor(const PlaytestAssignResponse& response);

inline constexpr const char* kExpiredTitle = "INVITATION LINK IS EXPIRED";
inline constexpr const char* kExpiredBody =
    "The invitation link you've accessed has expired or has been disabled Please contact the company that sent you "
    "the link.";
inline constexpr const char* kInviteNetworkMessage =
    "We couldn't reach Vorla to accept your invitation. We'll try again when you come back.";

class BottomNavBloc : public Bloc<BottomNavState> {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  struct Deps {
    SharedPrefsHelper* prefs = nullptr;
    NotificationSource* socket = nullptr;
    ShellUi* ui = nullptr;  // may be set later with setUi
    // POST of the invite code (the map-user call); throws what the REST client throws.
    std::function<QCoro::Task<Json>(Json payload)> mapUser;
    // This PC's device id.
    std::function<QCoro::Task<std::string>()> deviceId;
    // The push registration (three attempts inside); stores the device token.
    std::function<QCoro::Task<Json>(int64_t userId, std::string deviceToken)> registerToken;
    std::function<void(const std::string& name, const std::string& page, const std::string& title)> viewedPopup;
    std::function<void(const std::string& action, const std::string& targetName)> ctaClicked;
    Clock* clock = nullptr;  // the system clock without one
    // The session whose end (AuthSession::leaving) clears the bell's count and the banners held:
    // the controller outlives a sign-out, and the next tester must not see them.
    AuthSession* session = nullptr;
  };

  explicit BottomNavBloc(Deps deps, QObject* parent = nullptr);

  // The most stored notifications of types that the shell never offers again (outside the
  // replay order): each type has a slot, but a service that sends ever new types must not grow
  // the store without end, so the oldest of them make room for a new one.
  static constexpr size_t kMaxOtherSlots = 8;
  // The least time a banner from the socket stays before a newer one replaces it: a flood shows
  // one banner a gap, the newest that came meanwhile; those it replaced count as unseen. A
  // banner that is not shown (closed, or a tab changed) gives way at once.
  static constexpr std::chrono::milliseconds kBannerGap{1000};

  void setUi(ShellUi* ui) { deps_.ui = ui; }
  ShellUi* ui() const { return deps_.ui; }

  // Offers every stored notification again, in the replay order, while `mounted` holds.
  QCoro::Task<> showInAppNotification(std::function<bool()> mounted);
  QCoro::Task<> initializePcToken();
  void showJoinDialog(const PlaytestAssignResponse& response);

  // A join flow is running (a second trigger meanwhile does nothing).
  bool joinInFlight() const { return joinInFlight_; }
  // Notification types whose dialog is open now.
  const std::set<int64_t>& openDialogTypes() const { return openDialogs_; }

 private:
  QCoro::Task<> onInit(Emitter out);
  QCoro::Task<> onMessage(const NotificationData& n, bool live, Emitter out);
  QCoro::Task<> onDropped(int count, Emitter out);
  QCoro::Task<> onJoinStudio();
  QCoro::Task<> runJoin();
  void showNotificationDialog(const NotificationData& n);
  void openDialog(int64_t type, const ShellDialog& dialog, std::function<void()> onButton);

  Clock& clock() const { return deps_.clock ? *deps_.clock : Clock::system(); }

  Deps deps_;
  std::optional<std::chrono::milliseconds> lastBannerAt_;
  std::optional<NotificationData> heldBanner_;  // shown when the gap since the last one ends
  std::unique_ptr<Clock::Timer> heldTimer_;
  int heldOver_ = 0;       // held banners a newer one replaced, counted when the next one shows
  uint64_t signOuts_ = 0;  // sign-outs so far: a notification met before one is dropped after it
  bool away_ = false;      // from a sign-out until the next sign-in
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool joinInFlight_ = false;
  std::set<int64_t> openDialogs_;
};
