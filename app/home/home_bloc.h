#pragma once

// The home dashboard's controller and its plain decisions: which requests the dashboard lists,
// how many mock retries are used up, the time-zone check and the first-login username and date
// of birth.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/bloc.h"
#include "app/data/remote/server_exception.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/model/app_home_page_data_response.h"
#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/graph_response.h"
#include "app/model/login_response.h"
#include "app/model/notification_response.h"
#include "app/model/studio_reponse.h"

class SharedPrefsHelper;
class ShellUi;

// ---- decisions ----

struct HomeRequestList {
  std::string heading;  // "ACTIVE", "NEW", or "" for an empty list
  std::vector<PlaytestItem> items;
};
// Active and in-progress requests, else the upcoming ones; newest `created_at` text first,
// requests without one last. Past requests never show.
HomeRequestList homeRequestList(const std::optional<PlaytestRequestData>& data);

// The mock playtest's used-up attempts R and whether opening it is refused (R equals the
// attempts allowed).
struct MockRetries {
  int64_t retries = 0;
  bool blocked = false;
};
MockRetries mockRetries(const PlaytestItem& mock, const std::optional<PlaytestStatusResponse>& graph);

// The invitation card: no mock, a list without active or in-progress requests, and a tester
// who is known not to be a member.
bool showJoinVorlaHome(const std::optional<PlaytestRequestData>& data, std::optional<bool> isVorlaMember);

// The username and date-of-birth prompt: a manually added tester with a numeric (or absent)
// username or without a date of birth.
bool needsUsernamePrompt(const std::optional<User>& user);

// ---- state ----

struct HomeState {
  Result result = Result::loading;  // shared by every load: the last to finish wins
  Result getUserResult = Result::none;
  bool isHomepageRequestsLoading = false;
  std::optional<PlaytestRequestData> playtestRequestData;
  std::optional<PlaytestStatusResponse> graphResponse;
  std::optional<AppHomePageData> homepageData;
  Result homepageDataResult = Result::none;  // the totals' own load, which `result` cannot tell
  std::optional<User> user;
  std::optional<bool> isVorlaMember;
  std::optional<bool> isUserNameAvailable;
  std::optional<std::string> usernameError;     // lives for one state
  std::optional<std::string> dateOfBirthError;  // lives for one state
  std::optional<std::string> dateOfBirth;
};

struct HomeInitEvent {};
struct HomepageRequestEvent {};
struct HomepageDataEvent {};
struct HomepageUserEvent {};
struct StudioListEvent {};
struct JoinVorlaEvent {};
// Named apart from the session controller's and the sign-up's events of the same kind: one
// program holds them all, and two types of one name would share one set of their functions.
struct HomeSetTimeZoneEvent {
  std::string name;
};
struct HomeUsernameChanged {
  std::string text;
};
struct HomeDateOfBirthChanged {
  std::string text;
};
struct SubmitUserNameAndDOB {
  std::string username;
  std::string dob;  // "dd/MM/yyyy"
};

inline constexpr const char* kJoinVorlaBody =
    "You've joined Vorla \U0001F389 \n Before you start playtesting you will have to qualify as a playtester and for "
    "that you will 1st be given a mock playtest";

class HomeBloc : public Bloc<HomeState> {
  Q_OBJECT
 public:
  struct Deps {
    SharedPrefsHelper* prefs = nullptr;
    std::shared_ptr<HomepageRepository> homepage;
    std::shared_ptr<StudioRepository> studios;
    // The mock's progress graph.
    std::function<QCoro::Task<PlaytestStatusResponse>(int64_t responseId)> graph;
    ShellUi* ui = nullptr;
    // The device's time-zone name.
    std::function<std::string()> timeZoneName;
    std::function<void()> trackViewedHomepage;
  };

  explicit HomeBloc(Deps deps, QObject* parent = nullptr);

  // The time-zone check: sends the device's zone when none is stored and stores it once sent.
  QCoro::Task<> checkTimeZone();

 private:
  QCoro::Task<> loadRequests(Emitter out);
  Deps deps_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t usernameCheck_ = 0;  // the newest username check; older answers are dropped
};

// ---- the playtests list ----

struct PlaytestTabs {
  std::vector<PlaytestItem> active;  // upcoming and active
  std::vector<PlaytestItem> inProgress;
  std::vector<PlaytestItem> past;
  int initialIndex = 1;
};
PlaytestTabs classifyPlaytests(const std::vector<PlaytestItem>& items);

struct GridGeometry {
  double cardWidth = 0;
  double cardHeight = 0;
  double aspectRatio = 0;  // cell width / cell height
};
GridGeometry playtestGrid(double width);

struct PlaytestsState {
  Result result = Result::loading;
  std::vector<PlaytestItem> items;
};
struct PlaytestsInitEvent {};
struct PlaytestsDataEvent {};

class PlaytestsBloc : public Bloc<PlaytestsState> {
  Q_OBJECT
 public:
  explicit PlaytestsBloc(std::shared_ptr<HomepageRepository> repository, QObject* parent = nullptr);

 private:
  std::shared_ptr<HomepageRepository> repository_;
};

// ---- the studios tab ----

// Trimmed owner name, else trimmed owner e-mail, else "".
std::string studioDisplayName(const StudioData& studio);
// The studios the tester is not blocked from (an absent flag does not count).
std::vector<StudioData> visibleStudios(const std::vector<StudioData>& studios);

struct StudioState {
  Result result = Result::loading;
  std::vector<StudioData> studios;
};
struct StudioInitEvent {};

class StudioBloc : public Bloc<StudioState> {
  Q_OBJECT
 public:
  explicit StudioBloc(std::shared_ptr<StudioRepository> repository, QObject* parent = nullptr);

 private:
  std::shared_ptr<StudioRepository> repository_;
};

// ---- the notifications tab ----

struct NotificationRowAction {
  enum class Kind { none, update, view };
  Kind kind = Kind::none;
  int64_t openId = 0;  // view: the request to open
  bool operator==(const NotificationRowAction&) const = default;
};
NotificationRowAction notificationRowAction(const NotificationResponse& n);
// "hh:mma, dd MMM ''yy" in local time ("03:15PM, 01 Dec '26").
std::string formatNotificationTime(const std::string& createdAt);

// The history as one load read it. States share it: a state made for another change (the
// invitation) carries the same list, neither copied nor shown anew.
using NotificationList = std::shared_ptr<const std::vector<NotificationResponse>>;

struct NotificationState {
  Result result = Result::loading;
  NotificationList notifications = std::make_shared<const std::vector<NotificationResponse>>();
  bool isVorlaInviteVisible = false;
};
struct NotificationInitEvent {};
struct NotificationJoinVorlaEvent {};

class NotificationBloc : public Bloc<NotificationState> {
  Q_OBJECT
 public:
  struct Deps {
    SharedPrefsHelper* prefs = nullptr;
    std::shared_ptr<NotificationRepository> notifications;
    std::shared_ptr<StudioRepository> studios;
    ShellUi* ui = nullptr;
  };
  explicit NotificationBloc(Deps deps, QObject* parent = nullptr);

 private:
  QCoro::Task<> studioCheck(Emitter out);
  Deps deps_;
};
