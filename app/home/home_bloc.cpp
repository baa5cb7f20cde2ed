/*
 * Backs the home page, the playtests list, the studios tab and the notifications tab. Events reach
 * handlers registered in the constructors; a handler copies the current state, awaits a repository
 * or the preferences, and emits the changed copy through its Emitter. Free functions beside the
 * controllers derive from the loaded data what a page shows: which requests, which tab, which row
 * action. The handlers of one controller share one state, so after a wait they start again from
 * out.state() or build a fresh state. A closed controller shows up as BlocClosed, which the
 * handlers pass on instead of reporting it as a failed load.
 */
#include "app/home/home_bloc.h"

#include <QCoroFuture>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "app/data/local/shared_prefs_helper.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/utils/common_utils.h"
#include "app/utils/iso_date.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using common_utils::logger;
using Json = nlohmann::ordered_json;

namespace {

// The history read on a worker thread: thousands of entries read, and their JSON freed, would
// hold the GUI thread for tens of milliseconds.
QCoro::Task<NotificationList> readNotifications(Json answer) {
  // Carries either the list or the exception back from the worker. The failure travels as a value
  // and is rethrown after the wait, so the caller's catch clauses see the original exception type.
  struct Read {
    NotificationList list;
    std::exception_ptr failure;
  };
  QFuture<Read> reading = QtConcurrent::run([answer = std::move(answer)]() mutable {
    // Takes the JSON out of the closure into a local, so that it is destroyed when the lambda
    // returns, still on the worker. Left in the capture, its lifetime would depend on when the
    // closure itself is freed.
    const Json entries = std::move(answer);
    Read read;
    try {
      auto list = std::make_shared<std::vector<NotificationResponse>>();
      list->reserve(entries.size());
      // One entry whose fromJson throws fails the whole read: no partial list is handed back.
      for (const auto& item : entries) list->push_back(NotificationResponse::fromJson(item));
      read.list = std::move(list);
    } catch (...) {
      read.failure = std::current_exception();
    }
    return read;
  });
  Read read = co_await reading;
  if (read.failure) std::rethrow_exception(read.failure);
  co_return std::move(read.list);
}

// A missing request and a missing status both read as unknown. Such an item is in neither group of
// the home list and in no tab of classifyPlaytests, yet loadRequests keeps it, because that drops
// only past ones.
PlaytestAvailabilityStatus availability(const PlaytestItem& item) {
  if (item.request && item.request->availabilityStatus) return *item.request->availabilityStatus;
  return PlaytestAvailabilityStatus::unknown;
}

}  // namespace

// ---- decisions ----

HomeRequestList homeRequestList(const std::optional<PlaytestRequestData>& data) {
  // The result holds running requests or upcoming ones, not a mix: a single active or inProgress
  // item is enough to leave all upcoming ones out. Without data, both the heading and the list
  // stay empty.
  HomeRequestList out;
  if (!data || !data->playtestRequests) return out;
  // The requests are sorted where they are and copied once: thousands of them are heavy to move.
  std::vector<const PlaytestItem*> active, upcoming;
  // The pointers collected here point into `data`, so the list must not change before the chosen
  // items are copied into `out`.
  for (const auto& item : *data->playtestRequests) {
    const auto a = availability(item);
    if (a == PlaytestAvailabilityStatus::active || a == PlaytestAvailabilityStatus::inProgress) active.push_back(&item);
    if (a == PlaytestAvailabilityStatus::upcoming) upcoming.push_back(&item);
  }
  out.heading = active.empty() ? "NEW" : "ACTIVE";
  std::vector<const PlaytestItem*>& shown = active.empty() ? upcoming : active;
  // Newest first, comparing the creation times as text, which gives the order in time only while
  // they share one format with the largest unit first: "2024-05-02" comes before "2024-05-01". The
  // sort is stable, so equal times keep the order of the answer.
  std::stable_sort(shown.begin(), shown.end(), [](const PlaytestItem* a, const PlaytestItem* b) {
    const std::string* ca = a->request && a->request->createdAt ? &*a->request->createdAt : nullptr;
    const std::string* cb = b->request && b->request->createdAt ? &*b->request->createdAt : nullptr;
    // Dated items go before undated ones, and two undated ones compare as equal. Returning true
    // for that last pair would break the strict ordering that std::stable_sort requires.
    if (!ca || !cb) return ca && !cb;
    return *ca > *cb;
  });
  out.items.reserve(shown.size());
  for (const PlaytestItem* item : shown) out.items.push_back(*item);
  // With nothing active the heading was set to "NEW" before it was known whether anything is
  // upcoming; an empty list must not keep it.
  if (out.items.empty()) out.heading.clear();
  return out;
}

// Works out the retries used from the day the mock is on, and counts that day too once it has been
// rejected. With 3 attempts on day 3, a rejection reason under key "3" gives 3 retries and
// blocked; without a reason it gives 3 - 1 = 2 and not blocked. Without a graph the day counts as
// 1, so the retries are 0.
MockRetries mockRetries(const PlaytestItem& mock, const std::optional<PlaytestStatusResponse>& graph) {
  const int64_t attempts = mock.request ? mock.request->mockRequestAttempts.value_or(0) : 0;
  const std::optional<int64_t> ongoing = graph ? graph->ongoingDay : std::nullopt;
  bool rejectedOnLastDay = false;
  // Day entries matter only when the current day equals the number of attempts; a rejection on an
  // earlier day does not change the result.
  if (ongoing && *ongoing == attempts && graph->dayWise) {
    for (const auto& [key, day] : *graph->dayWise)
      if (key == std::to_string(attempts)) {
        const std::string reason = day.rejectionReason.value_or("");
        // The text "null" counts as no reason, just like an empty or missing one.
        rejectedOnLastDay = !reason.empty() && reason != "null";
      }
  }
  MockRetries out;
  out.retries = rejectedOnLastDay ? attempts : ongoing.value_or(1) - 1;
  out.blocked = out.retries == attempts;
  return out;
}

// The invitation to join shows only when the request list is loaded, there is no mock request and
// no request is active or in progress. An empty list qualifies, a missing one does not.
bool showJoinVorlaHome(const std::optional<PlaytestRequestData>& data, std::optional<bool> isVorlaMember) {
  if (!data || data->mockRequest || !data->playtestRequests) return false;
  for (const auto& item : *data->playtestRequests) {
    const auto a = availability(item);
    if (a == PlaytestAvailabilityStatus::active || a == PlaytestAvailabilityStatus::inProgress) return false;
  }
  // An unset membership compares unequal to false, so nothing is offered until the studio list has
  // answered.
  return isVorlaMember == false;
}

// Only manually added users are asked. A missing username is treated like a numeric one, and a
// missing date of birth is enough by itself to ask.
bool needsUsernamePrompt(const std::optional<User>& user) {
  if (!user || !user->manuallyAdded.value_or(false)) return false;
  const bool numeric = !user->username || common_utils::isNumeric(*user->username);
  return numeric || !user->dob;
}

// ---- the dashboard ----

HomeBloc::HomeBloc(Deps deps, QObject* parent) : Bloc(HomeState{}, parent), deps_(std::move(deps)) {
  if (deps_.trackViewedHomepage) deps_.trackViewedHomepage();
  on<HomeInitEvent>([this](const HomeInitEvent&, Emitter out) -> QCoro::Task<> {
    HomeState s = out.state();
    s.result = Result::loading;
    out(s);
    // Each load has its own handler, so one that fails does not stop the others. They all write
    // the shared `result`, which therefore tells the outcome of whichever wrote last; the request
    // list and the home page data have fields of their own for their progress.
    add(HomepageRequestEvent{});
    add(HomepageDataEvent{});
    add(HomepageUserEvent{});
    add(StudioListEvent{});
    checkTimeZone();  // started, not awaited
    // Push messages never reach a desktop client, so there is no foreground listener here.
    co_return;
  });
  // A newer request event replaces a load still running, so a slow earlier answer cannot overwrite
  // the later one.
  on<HomepageRequestEvent>([this](const HomepageRequestEvent&, Emitter out) { return loadRequests(out); },
                           bloc::Transformer::restartable);
  on<HomepageDataEvent>([this](const HomepageDataEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.homepage;
    HomeState s = out.state();
    s.result = Result::loading;
    s.homepageDataResult = Result::loading;
    out(s);
    try {
      AppHomePageDataResponse r = co_await out.guard(repo->appHomePageData());
      // The state is read again after the wait, because other handlers may have emitted meanwhile;
      // emitting the copy taken before it would undo their changes.
      s = out.state();
      s.result = Result::success;
      s.homepageData = r.data;
      s.homepageDataResult = Result::success;
      out(s);
    } catch (const BlocClosed&) {
      // Passed on before the general clause can handle it: a closed bloc is not a failed load and
      // has no state left to update.
      throw;
    } catch (const std::exception& e) {
      logger().e(std::string("Unexpected home page response: ") + e.what());
      s = out.state();
      s.result = Result::error;
      s.homepageDataResult = Result::error;
      out(s);
    }
  });
  on<HomepageUserEvent>([this](const HomepageUserEvent&, Emitter out) -> QCoro::Task<> {
    auto user = co_await out.guard(deps_.prefs->getUser());
    HomeState s = out.state();
    s.result = Result::success;
    s.user = user;
    out(s);
  });
  on<StudioListEvent>([this](const StudioListEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.studios;
    try {
      Json answer = co_await out.guard(repo->getStudios());
      StudioListResponse list = StudioListResponse::fromJson(answer);
      HomeState s = out.state();
      s.result = Result::success;
      s.isVorlaMember = list.isVorlaMember;
      out(s);
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& e) {
      // Only logged: the membership keeps its earlier value, and while that is unset
      // showJoinVorlaHome offers nothing.
      logger().e(std::string("Studio list failed: ") + e.what());
    }
  });
  on<JoinVorlaEvent>([this](const JoinVorlaEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.studios;
    HomeState s = out.state();
    s.result = Result::loading;
    out(s);
    try {
      co_await out.guard(repo->joinVorla());
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& e) {
      logger().e(std::string("Join Vorla failed: ") + e.what());
      s = out.state();
      s.result = Result::error;
      out(s);
      co_return;
    }
    ShellUi* ui = deps_.ui;
    if (!ui || !ui->hasContext()) co_return;
    ui->showDialog({ShellDialog::Kind::withImage,
                    "CONGRATULATIONS!",
                    kJoinVorlaBody,
                    "CONTINUE",
                    "assets/images/vorla_white.png",
                    {}},
                   [ui] {
                     // Runs when the button is pressed, long after this handler has ended. It
                     // captures the ui pointer and not the bloc, so the ui has to outlive the
                     // dialog.
                     ui->replaceShell({{"routeFrom", QString("Homepage")}, {"requestId", 0}});
                   },
                   {});
    // The state still holds the membership from before the join; loading the studios again brings
    // it up to date.
    add(StudioListEvent{});
    s = out.state();
    s.result = Result::success;
    out(s);
  });
  on<HomeSetTimeZoneEvent>([this](const HomeSetTimeZoneEvent& e, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.homepage;
    // Copied to a local because the member may no longer exist once the send has ended.
    SharedPrefsHelper* prefs = deps_.prefs;
    bool sent = false;
    try {
      co_await repo->setTimeZone(std::nullopt, e.name);
      sent = true;
    } catch (const std::exception& err) {
      logger().e(std::string("Time zone not sent: ") + err.what());
    }
    // The answer, or the failure, may come after the page and its bloc are gone, and at the end
    // of a run the store behind `prefs` with them: a closed bloc stores nothing (the next visit
    // sends the zone again).
    out.throwIfClosed();
    // Stored only once the service has it, so a failed send is tried again next time. Named
    // first: g++ 12 mishandles a conditional's temporary inside co_await.
    std::string stored = sent ? e.name : std::string();
    co_await prefs->setTimeZone(std::move(stored));
  });
  on<HomeUsernameChanged>([this](const HomeUsernameChanged& e, Emitter out) -> QCoro::Task<> {
    // Every keystroke starts a check; only the newest one's answer may reach the state, or a
    // slow answer for an earlier text would decide the availability of the current one.
    const uint64_t mine = ++usernameCheck_;
    HomeState s = out.state();
    s.result = Result::none;
    s.getUserResult = Result::none;
    // A name counts as unavailable until the service confirms it, so an earlier name's approval is
    // not carried over to this text.
    s.isUserNameAvailable = false;
    s.usernameError.reset();
    s.dateOfBirthError.reset();
    // The first matching rule gives the message: a single space reports the space, not an empty
    // name, and "12 3" reports the space, not a numeric name.
    if (e.text.find(' ') != std::string::npos)
      s.usernameError = "No Spaces Allowed";
    else if (e.text.empty())
      s.usernameError = "User Name can not be empty.";
    else if (common_utils::isNumeric(e.text))
      s.usernameError = "User Name can not be numeric.";
    // A text refused here needs no request, but it has already advanced usernameCheck_. If "anna"
    // took number 1 and "anna " takes number 2, the answer for "anna" arrives with 1, no longer
    // matches and is dropped.
    if (s.usernameError) {
      out(s);
      co_return;
    }
    auto repo = deps_.homepage;
    try {
      // The repository answers with the check's is_available value itself.
      Json answer = co_await out.guard(repo->checkUserName(e.text));
      if (mine != usernameCheck_) co_return;
      // Anything but a boolean true counts as unavailable, so an answer of an unexpected type does
      // not approve a name.
      const bool available = answer.is_boolean() && answer.get<bool>();
      s = out.state();
      s.result = Result::none;
      s.getUserResult = Result::none;
      s.dateOfBirthError.reset();
      s.isUserNameAvailable = available;
      s.usernameError = available ? std::nullopt : std::optional<std::string>("User name is not available");
      out(s);
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception&) {
      // A failed check for an older text is dropped like its answer would be, or its error would
      // appear beside the newer text.
      if (mine != usernameCheck_) co_return;
      s = out.state();
      s.result = Result::none;
      s.isUserNameAvailable = false;
      s.usernameError = "Something went wrong!";
      out(s);
    }
  });
  on<HomeDateOfBirthChanged>([](const HomeDateOfBirthChanged& e, Emitter out) -> QCoro::Task<> {
    HomeState s = out.state();
    s.result = Result::none;
    s.usernameError.reset();
    if (e.text.empty()) {
      // Only the error is set; the last non-empty date stays in dateOfBirth.
      s.dateOfBirthError = "Please enter a valid date of birth";
    } else {
      s.dateOfBirth = e.text;
      s.dateOfBirthError.reset();
    }
    out(s);
    co_return;
  });
  on<SubmitUserNameAndDOB>([this](const SubmitUserNameAndDOB& e, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.homepage;
    SharedPrefsHelper* prefs = deps_.prefs;
    // Starts as an error, so an exception and an answer without a `data` object end the same way.
    // Success needs both the service's answer and the local update of the user.
    Result result = Result::error;
    try {
      Json answer = co_await out.guard(repo->submitUserNameAndDOB(e.dob, e.username));
      const Json* data = json_read::field(answer, "data");
      if (data && data->is_object()) {
        const Json* dobField = json_read::field(*data, "dob");
        std::optional<int64_t> dob;
        // A missing or null date is passed to updateUser as no value and is not put through the
        // number conversion.
        if (dobField && !dobField->is_null()) dob = json_read::looseInt(dobField);
        std::optional<std::string> username = json_read::looseText(json_read::field(*data, "username"));
        co_await out.guard(prefs->updateUser(dob, username));
        result = Result::success;
      }
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& err) {
      logger().e(std::string("Username and date of birth not saved: ") + err.what());
    }
    HomeState s = out.state();
    s.getUserResult = result;
    out(s);
  });
}

// Sends this PC's time zone unless a non-empty one is already stored. HomeSetTimeZoneEvent stores
// an empty text after a failed send, which is why an empty value here leads to another try.
QCoro::Task<> HomeBloc::checkTimeZone() {
  std::weak_ptr<bool> alive = alive_;
  const std::optional<std::string> stored = co_await deps_.prefs->getTimeZone();
  // This coroutine runs outside any handler and has no Emitter to guard its wait. The weak pointer
  // must be tested first: it is a local and can be read after the bloc is destroyed, whereas
  // isClosed() needs the bloc itself.
  if (alive.expired() || isClosed()) co_return;
  if (stored && !stored->empty()) co_return;
  const std::string name = deps_.timeZoneName ? deps_.timeZoneName() : std::string();
  if (!name.empty()) add(HomeSetTimeZoneEvent{name});
}

QCoro::Task<> HomeBloc::loadRequests(Emitter out) {
  auto repo = deps_.homepage;
  auto graph = deps_.graph;
  HomeState s = out.state();
  s.isHomepageRequestsLoading = true;
  out(s);
  try {
    PlaytestRequestResponse response = co_await out.guard(repo->getAllPlaytestRequestsForUser("PC"));
    // An answer without data is reported by a toast and leaves the list already shown as it was;
    // only the loading flag is cleared.
    if (!response.data) {
      if (deps_.ui) deps_.ui->showToast("Something went wrong. Please try again.");
      s = out.state();
      s.isHomepageRequestsLoading = false;
      out(s);
      co_return;
    }
    PlaytestRequestData data = std::move(*response.data);
    // The mock's progress is extra: without it the list still shows.
    std::optional<PlaytestStatusResponse> progress;
    // Progress is fetched only for a mock request whose response has an id, and only when a graph
    // call was supplied.
    if (data.mockRequest && data.mockRequest->response && data.mockRequest->response->id && graph) {
      try {
        progress = co_await out.guard(graph(*data.mockRequest->response->id));
      } catch (const BlocClosed&) {
        throw;
      } catch (const std::exception& e) {
        logger().e(std::string("Mock progress not loaded: ") + e.what());
      }
    }
    // Thousands of requests are moved along, never copied.
    std::vector<PlaytestItem> kept;
    // value_or on the moved optional takes the vector out instead of copying it, and a missing
    // list becomes an empty one. The state then holds a list even when no request is left, which
    // showJoinVorlaHome needs before it offers anything.
    for (auto& item : std::move(data.playtestRequests).value_or(std::vector<PlaytestItem>{}))
      if (availability(item) != PlaytestAvailabilityStatus::past) kept.push_back(std::move(item));
    data.playtestRequests = std::move(kept);
    s = out.state();
    s.result = Result::success;
    s.isHomepageRequestsLoading = false;
    s.playtestRequestData = std::move(data);
    // Assigned even when empty, so that progress loaded earlier does not stay beside a newly
    // loaded mock request.
    s.graphResponse = progress;
    out(std::move(s));
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& e) {
    logger().e(std::string("Playtest requests not loaded: ") + e.what());
    s = out.state();
    s.result = Result::error;
    s.isHomepageRequestsLoading = false;
    out(s);
  }
}

// ---- the playtests list ----

PlaytestTabs classifyPlaytests(const std::vector<PlaytestItem>& items) {
  // Splits the playtests over three tabs, keeping their order within each; upcoming ones share the
  // active tab, and an unknown status appears in none.
  PlaytestTabs tabs;
  for (const auto& item : items) {
    switch (availability(item)) {
      case PlaytestAvailabilityStatus::upcoming:
      case PlaytestAvailabilityStatus::active:
        tabs.active.push_back(item);
        break;
      case PlaytestAvailabilityStatus::inProgress:
        tabs.inProgress.push_back(item);
        break;
      case PlaytestAvailabilityStatus::past:
        tabs.past.push_back(item);
        break;
      default:
        break;
    }
  }
  // Index 1 is chosen whenever the active tab is empty, even if there is nothing in progress
  // either.
  tabs.initialIndex = tabs.active.empty() ? 1 : 0;
  return tabs;
}

// Sizes a card for two columns, each half the width less 16. A width of 400 gives a card 184 wide
// and 165.6 high, and a cell ratio of 200 / 255.6, about 0.78, as the cell is 90 higher than the
// card. The width must exceed 32 for the card to have a positive size.
GridGeometry playtestGrid(double width) {
  GridGeometry g;
  g.cardWidth = width / 2 - 16;
  g.cardHeight = 0.9 * g.cardWidth;
  g.aspectRatio = (width / 2) / (g.cardHeight + 90);
  return g;
}

PlaytestsBloc::PlaytestsBloc(std::shared_ptr<HomepageRepository> repository, QObject* parent)
    : Bloc(PlaytestsState{}, parent), repository_(std::move(repository)) {
  on<PlaytestsInitEvent>([this](const PlaytestsInitEvent&, Emitter out) -> QCoro::Task<> {
    PlaytestsState s = out.state();
    s.result = Result::loading;
    out(s);
    // The loading state is emitted here and not by the data handler, so a PlaytestsDataEvent sent
    // by itself reloads while the current state stays in place until the answer.
    add(PlaytestsDataEvent{});
    co_return;
  });
  on<PlaytestsDataEvent>(
      [this](const PlaytestsDataEvent&, Emitter out) -> QCoro::Task<> {
        // This local shared pointer keeps the repository alive during the wait, even if the bloc
        // and its member go first.
        auto repo = repository_;
        // Thousands of playtests are moved along, never copied: the answer's list becomes the
        // state's.
        PlaytestsState s;
        try {
          PlaytestRequestResponse r = co_await out.guard(repo->getAllPlaytestRequestsForUser("PC"));
          if (r.data) {
            s.result = Result::success;
            // An answer with data but no list is a success with no playtests, unlike an answer
            // without data, which is an error.
            s.items = std::move(r.data->playtestRequests).value_or(std::vector<PlaytestItem>{});
          } else {
            s = out.state();
            s.result = Result::error;  // the old list stays
          }
        } catch (const BlocClosed&) {
          throw;
        } catch (const std::exception& e) {
          logger().e(std::string("Playtests not loaded: ") + e.what());
          s = out.state();
          s.result = Result::error;
        }
        out(std::move(s));
      },
      bloc::Transformer::restartable);
}

// ---- the studios tab ----

std::string studioDisplayName(const StudioData& studio) {
  // Trimmed before the test, so a name of spaces only falls back to the e-mail. With neither
  // present the result is an empty string.
  const QString name = QString::fromStdString(studio.userOwnerName.value_or("")).trimmed();
  if (!name.isEmpty()) return name.toStdString();
  return QString::fromStdString(studio.userOwnerEmail.value_or("")).trimmed().toStdString();
}

std::vector<StudioData> visibleStudios(const std::vector<StudioData>& studios) {
  std::vector<StudioData> out;
  for (const auto& s : studios)
    if (s.isUserBlocked == false) out.push_back(s);
  return out;
}

StudioBloc::StudioBloc(std::shared_ptr<StudioRepository> repository, QObject* parent)
    : Bloc(StudioState{}, parent), repository_(std::move(repository)) {
  on<StudioInitEvent>([this](const StudioInitEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = repository_;
    try {
      Json answer = co_await out.guard(repo->getStudios());
      StudioListResponse list = StudioListResponse::fromJson(answer);
      out({Result::success, visibleStudios(list.data)});
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& e) {
      // The owners' e-mails are in the answer: only the failure is logged.
      logger().e(std::string("Studios not loaded: ") + e.what());
      // The studios are cleared on failure, whereas PlaytestsBloc keeps its old list.
      out({Result::error, {}});
    }
  });
}

// ---- the notifications tab ----

NotificationRowAction notificationRowAction(const NotificationResponse& n) {
  // Decides what pressing a row does; without extra data, or without a positive id, it does
  // nothing. The id is tested before the type, so type 35 also needs an id to give an update.
  if (!n.extraData) return {};
  const int64_t id = n.extraData->id.value_or(0);
  const Json& type = n.extraData->type;
  const bool numeric = type.is_number_integer();
  // A type that is not a JSON integer becomes -1 and matches none of the special numbers. With id
  // 12, the integer 4 gives a view with id 0, while the text "4" gives a view with id 12.
  const int64_t t = numeric ? type.get<int64_t>() : -1;
  if (id <= 0 || t == 27 || t == 28) return {};
  if (t == 35) return {NotificationRowAction::Kind::update, 0};
  return {NotificationRowAction::Kind::view, (t == 4 || t == 5) ? 0 : id};
}

// Shows the time in the PC's local zone, with English month names whatever the system language. In
// the pattern, hh together with AP is the 12-hour clock and the doubled quote prints one quote:
// 15:05 on 7 March 2024 gives "03:05PM, 07 Mar '24". Text that cannot be parsed gives an empty
// string.
std::string formatNotificationTime(const std::string& createdAt) {
  auto when = iso_date::parse(createdAt);
  if (!when) return "";
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  return english.toString(when->toLocalTime(), "hh:mmAP, dd MMM ''yy").toStdString();
}

NotificationBloc::NotificationBloc(Deps deps, QObject* parent)
    : Bloc(NotificationState{}, parent), deps_(std::move(deps)) {
  on<NotificationInitEvent>([this](const NotificationInitEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.notifications;
    NotificationState s = out.state();
    s.result = Result::loading;
    out(s);
    // A load that fails, or cannot start without a user, ends in an error state; the studio
    // check runs either way.
    try {
      auto user = co_await out.guard(deps_.prefs->getUser());
      // Thrown to reach the general catch below, so a missing user and an answer that is not a
      // list end in the same error state as a failed request.
      if (!user) throw AppException("No signed-in user");
      Json answer = co_await out.guard(repo->getNotifications(user->id));
      if (!answer.is_array()) throw AppException("The notifications are not a list");
      NotificationList list = co_await out.guard(readNotifications(std::move(answer)));
      s = out.state();
      s.result = Result::success;
      s.notifications = std::move(list);
      out(s);
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& e) {
      logger().e(std::string("Notifications not loaded: ") + e.what());
      s = out.state();
      // Only the result changes: notifications loaded earlier stay in the state.
      s.result = Result::error;
      out(s);
    }
    co_await studioCheck(out);
  });
  on<NotificationJoinVorlaEvent>([this](const NotificationJoinVorlaEvent&, Emitter out) -> QCoro::Task<> {
    auto repo = deps_.studios;
    try {
      co_await out.guard(repo->joinVorla());
      // Run before the window is checked, so the invite is updated even when no dialog can be
      // shown. studioCheck handles its own failures, so one there does not hold back the
      // congratulation for a join that succeeded.
      co_await studioCheck(out);
      ShellUi* ui = deps_.ui;
      if (!ui || !ui->hasContext()) co_return;
      ui->showDialog({ShellDialog::Kind::withImage,
                      "CONGRATULATIONS!",
                      kJoinVorlaBody,
                      "CONTINUE",
                      "assets/images/vorla_white.png",
                      {}},
                     [ui] {
                       ui->replaceShell({{"routeFrom", QString("Homepage")}, {"requestId", 0}});
                     },
                     {});
    } catch (const BlocClosed&) {
      throw;
    } catch (const std::exception& e) {
      logger().e(std::string("submit response: ") + e.what());
    }
  });
}

// Decides whether the invite to join shows on the notifications tab; it runs after each load
// attempt and after a join. A failure is only logged and leaves the visibility as it was.
QCoro::Task<> NotificationBloc::studioCheck(Emitter out) {
  auto repo = deps_.studios;
  SharedPrefsHelper* prefs = deps_.prefs;
  try {
    Json answer = co_await out.guard(repo->getStudios());
    StudioListResponse list = StudioListResponse::fromJson(answer);
    bool visible = false;
    // Members do not see the invite. For others the stored vorlaDashboard flag decides, and an
    // unset flag hides it. Unlike in showJoinVorlaHome, an unknown membership is treated here as
    // not being a member.
    if (!list.isVorlaMember.value_or(false))
      visible = prefs->keyValueStore()->getBool(prefs->vorlaDashboard).value_or(false);
    NotificationState s = out.state();
    s.isVorlaInviteVisible = visible;
    out(s);
  } catch (const BlocClosed&) {
    throw;
  } catch (const std::exception& e) {
    logger().e(std::string("Studio check failed: ") + e.what());
  }
}
