/*
 * Pictures the home area (dashboard, playtests, studios, notifications) and the dialogs that open
 * over the dashboard, with sample data in place of the service. One SampleHome plays the
 * repositories and is built with an Answer that decides whether its main loads return data, come
 * back empty, fail or stay pending. The page functions hand it to the real blocs and pages, so
 * replies take the same path through parsing and state as in the app. Dashboard pictures wait for
 * dashboardSettled where the loads can finish. The tester is stored in the gallery's shared
 * preferences before the pages that are given them are built.
 */
#include <QCoroSignal>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/home/pages/home_tabs.h"
#include "app/home/widgets/home_dialogs.h"
#include "app/account/preference_widgets.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

using Json = nlohmann::ordered_json;

// What the sample service answers: data, nothing, a failure, or no answer at all.
enum class Answer { filled, empty, failed, pending };

// Waits for a signal that never comes: the page stays on its loader.
QCoro::Task<> never() {
  // The timer is never started, so its timeout never fires and whoever awaits this stays
  // suspended. Being static, it is shared by the waiting coroutines and outlives the pages they
  // belong to.
  static QTimer idle;
  co_await qCoro(&idle, &QTimer::timeout);
}

// Sample dates sit around the pictures' "now", 1 December 2026.
constexpr int64_t kDay = 86400;
// Noon UTC on that day, in seconds since 1970. Start and end times are counted from here in whole
// days, while created_at texts are written out and must be moved by hand if this changes.
constexpr int64_t kNow = 1'796'126'400;

// One assigned playtest as the service lists it: `type` and `session` are the wire texts of the
// request and session types, `days` its days (or sessions), `minutes` the play asked for a day.
Json request(int64_t id, const char* game, const char* availability, const char* created, const char* type,
             const char* session, int days, int minutes, int64_t start, const char* genre) {
  // Derived values, taking id 31 with 3 days of 30 minutes, started a day before kNow: the game id
  // is 1031, the response id 5031, one day counts as completed, the duration is 1800 and the end
  // is 5 days after the start, 4 days after kNow. A request of a single day has none completed.
  // The availability is the caller's text and is not worked out from the dates, so the two have to
  // be kept in step by hand.
  return {{"request",
           {{"id", id},
            {"project_name", std::string(game) + " playtest"},
            {"status", "ACTIVE"},
            {"request_type", type},
            {"session_type", session},
            {"platform", "PC"},
            {"playtest_days", days},
            {"days_completed", days > 1 ? 1 : 0},
            {"duration", minutes * 60},
            {"start_time", start},
            {"end_time", start + (days + 2) * kDay},
            {"genres", {genre}},
            {"availability_status", availability},
            {"created_at", created},
            {"game", {{"id", id + 1000}, {"name", game}}}}},
          {"response", {{"id", id + 5000}, {"status", "IN_PROGRESS"}, {"status_to_display", "APPROVED"}}}};
}

// The dashboard's, the lists', the studios' and the notifications' answers, from our own
// sample data.
class SampleHome : public HomepageRepository, public StudioRepository, public NotificationRepository {
 public:
  // One answer for the whole life of the object; a page in another state needs a SampleHome of its
  // own.
  explicit SampleHome(Answer answer) : answer_(answer) {}

  // Skips settle(), so it succeeds even when the loads are set to fail or hang.
  QCoro::Task<Json> setTimeZone(std::optional<std::string>, std::string) override { co_return Json::object(); }
  QCoro::Task<PlaytestDetailRequestResponse> getPlaytestDetailById(int64_t) override {
    // Details are not part of these pictures, so this stays pending whatever the answer is. The
    // co_return after it is not reached; it supplies the return type's value.
    co_await never();
    co_return PlaytestDetailRequestResponse{};
  }
  QCoro::Task<PlaytestRequestResponse> getAllPlaytestRequestsForUser(std::string) override {
    // Comes first so that a pending or failed answer stops here. Below this line just filled and
    // empty remain.
    co_await settle();
    Json list = Json::array();
    Json screeners = Json::array();
    if (answer_ == Answer::filled) {
      // Covers the availability texts active, in_progress, upcoming and past, and mixes request
      // and session types, with one long name to try the card's layout. The notifications below
      // refer to some of these ids.
      list = Json::array({request(31, "Lantern Bay", "active", "2026-12-02T08:00:00Z", "PLAYTEST", "LONGITUDINAL", 3,
                                  30, kNow - kDay, "ROLE_PLAYING_AND_ADVENTURE"),
                          request(36, "Skyline Tactics", "active", "2026-11-29T08:00:00Z", "BOTH", "CONCEPT_TEST", 1,
                                  10, kNow - 2 * kDay, "STRATEGY"),
                          request(32, "Copper Comets", "in_progress", "2026-11-30T08:00:00Z", "PLAYTEST",
                                  "MULTI_SESSION", 3, 20, kNow - kDay, "ARCADE"),
                          request(33, "Mossy Kingdoms: The Long Winter Campaign", "upcoming", "2026-12-03T08:00:00Z",
                                  "BOTH", "SINGLE_SESSION", 1, 45, kNow + 3 * kDay, "STRATEGY"),
                          request(34, "Tin Soldiers", "upcoming", "2026-12-01T08:00:00Z", "PLAYTEST", "SINGLE_SESSION",
                                  1, 30, kNow + 5 * kDay, "ACTION"),
                          request(37, "Harvest Moonlight", "active", "2026-11-27T08:00:00Z", "SURVEY", "SURVEY", 1, 0,
                                  kNow - 4 * kDay, "FARMING_SIMULATION"),
                          request(35, "Glasswing", "past", "2026-10-05T08:00:00Z", "PLAYTEST", "SINGLE_SESSION", 1, 40,
                                  kNow - 56 * kDay, "PUZZLE")});
      Json screener = request(38, "Racing Habits", "active", "2026-11-30T08:00:00Z", "SCREENER", "SURVEY", 1, 0,
                              kNow - kDay, "RACING");
      // request() would have named it "Racing Habits playtest", so the name is replaced
      // afterwards.
      screener["request"]["project_name"] = "Racing Habits Screener";
      screeners.push_back(screener);
    }
    // Goes through fromJson like a real reply, so the sample needs the service's key names. With
    // an empty answer both lists are present but have no entries.
    co_return PlaytestRequestResponse::fromJson({{"data", {{"playtestRequests", list}, {"screeners", screeners}}}});
  }
  QCoro::Task<AppHomePageDataResponse> appHomePageData() override {
    co_await settle();
    // Reached by the empty answer alone, as failed and pending do not get past settle(): a
    // successful reply without any figures.
    if (answer_ != Answer::filled)
      co_return AppHomePageDataResponse::fromJson({{"success", true}, {"data", Json::object()}});
    // The figures agree with each other: 15300 over 4 games gives an average of 3825.
    co_return AppHomePageDataResponse::fromJson(
        {{"success", true},
         {"data",
          {{"total_games_playtested", 4}, {"total_duration_played", 15300}, {"average_duration_played", 3825}}}});
  }
  QCoro::Task<Json> submitUserNameAndDOB(std::string, std::string) override { co_return Json::object(); }
  // Replies with a bare boolean, true for a free name. "taken_name" is the one name refused, which
  // the username error dialog relies on; settle() is not used, so the check answers in every
  // state.
  QCoro::Task<Json> checkUserName(std::string name) override { co_return Json(name != "taken_name"); }

  QCoro::Task<Json> getStudios() override {
    co_await settle();
    Json rows = Json::array();
    // The rows differ on purpose: a full owner name, an owner name of blanks with an email to go
    // by, and a blocked studio with neither email nor avatar.
    if (answer_ == Answer::filled)
      rows =
          Json::array({{{"name", "Lighthouse Games"},
                        {"user_owner_name", "Nadia Brook"},
                        {"user_owner_email", "nadia@lighthouse.example.org"},
                        {"avatar", ""},
                        {"is_user_blocked", false}},
                       {{"name", "Paper Crane"},
                        {"user_owner_name", "  "},
                        {"user_owner_email", "hello@papercrane.example.org"},
                        {"avatar", ""},
                        {"is_user_blocked", false}},
                       {{"name", "Hidden Studio"}, {"user_owner_name", "Blocked Owner"}, {"is_user_blocked", true}}});
    co_return Json{{"is_vorla_member", true}, {"data", rows}};
  }
  QCoro::Task<Json> registerStudio(Json) override { co_return Json::object(); }
  QCoro::Task<Json> joinVorla() override { co_return Json::object(); }

  QCoro::Task<Json> registerToken(int64_t, std::string) override { co_return Json::object(); }
  QCoro::Task<Json> unRegisterToken(std::string) override { co_return Json::object(); }
  QCoro::Task<Json> getNotifications(int64_t) override {
    co_await settle();
    // An empty answer is a bare empty array here, not an object with a data key as for studios.
    if (answer_ != Answer::filled) co_return Json::array();
    // Writes the type twice, at the top level and in extra_data, so the two cannot drift apart.
    // `requestId` becomes the id in extra_data, next to the notification's own id.
    auto row = [](int64_t id, int64_t type, const char* title, const char* message, int64_t requestId,
                  const char* created) {
      return Json{{"id", id},
                  {"title", title},
                  {"message", message},
                  {"notification_type", type},
                  {"priority", "HIGH"},
                  {"created_at", created},
                  {"extra_data", {{"type", type}, {"id", requestId}, {"icon", ""}}}};
    };
    // Newest first. The ids 34, 32, 31 and 35 are those of the playtests named in the texts, so
    // change them together with the request list.
    co_return Json::array(
        {row(1, 1, "New playtest", "Tin Soldiers is waiting for you", 34, "2026-12-02T09:00:00Z"),
         row(2, 16, "Session 2 unlocked", "Copper Comets session 2 is ready to play", 32, "2026-12-01T18:30:00Z"),
         row(3, 3, "Day 1 reviewed", "You've made it! Your Lantern Bay recording was Accepted", 31,
             "2026-12-01T12:05:00Z"),
         row(4, 35, "Update Profile",
             "Share your favorite genres and recent games so we can find the perfect playtest opportunities for you.",
             1, "2026-11-30T10:00:00Z"),
         row(5, 27, "Screener closed", "Thanks for your answers to the Glasswing screener", 35,
             "2026-11-20T16:45:00Z")});
  }

 private:
  // Shared gate for the loads. Pending suspends for good, failed throws to the coroutine awaiting
  // the repository call, and filled and empty pass straight through.
  QCoro::Task<> settle() {
    if (answer_ == Answer::pending) co_await never();
    if (answer_ == Answer::failed) throw std::runtime_error("Unable to reach the server.");
  }
  Answer answer_;
};

// The tester the dashboard greets.
void signedInTester() {
  // waitFor blocks until each save is done, so a page built afterwards finds the user in place.
  // The preferences are shared by the whole gallery, so the tester stays signed in for later shots
  // unless something replaces the user.
  OnResponseCurrentUser user;
  user.user.id = 4217;
  user.user.username = "mira_plays";
  QCoro::waitFor(galleryPrefs().saveUser(user));
  QCoro::waitFor(galleryPrefs().setTimeZone("Europe/London"));
}

// The tester is saved before the bloc is created. One repository object serves as both homepage
// and studio source, so the two give the same kind of answer.
QWidget* dashboard(QWidget* page, Answer answer) {
  signedInTester();
  auto repo = std::make_shared<SampleHome>(answer);
  HomeBloc::Deps deps;
  deps.prefs = &galleryPrefs();
  deps.homepage = repo;
  deps.studios = repo;
  return fill(page, new HomePage({}, std::make_unique<HomeBloc>(deps), {}, {}, {}));
}

// Needs no signed-in tester: the bloc is given the repository and nothing else.
QWidget* playtests(QWidget* page, Answer answer) {
  return fill(page,
              new PlaytestsPage(nullptr, std::make_unique<PlaytestsBloc>(std::make_shared<SampleHome>(answer)), {}));
}

QWidget* studios(QWidget* page, Answer answer) {
  return fill(page, new StudioPage(std::make_unique<StudioBloc>(std::make_shared<SampleHome>(answer))));
}

// Like the dashboard, it is handed the gallery's preferences, so the tester is saved first.
QWidget* notifications(QWidget* page, Answer answer) {
  signedInTester();
  auto repo = std::make_shared<SampleHome>(answer);
  NotificationBloc::Deps deps;
  deps.prefs = &galleryPrefs();
  deps.notifications = repo;
  deps.studios = repo;
  return fill(page, new NotificationPage(std::make_unique<NotificationBloc>(deps), {}, {}));
}

// The dashboard's loads have all answered: even the sample answers arrive a turn later.
bool dashboardSettled(QWidget* page) {
  // Polled as a ready condition. Without a HomePage under `page` it stays false, and the shot
  // fails when its time runs out.
  auto* home = page->findChild<HomePage*>();
  if (!home) return false;
  const HomeState& s = home->bloc().state();
  // Checks each load on its own, as they can finish in any order. An error counts as settled for
  // the homepage figures, or the picture of the failed state would never be taken.
  return s.user && s.result != Result::loading && !s.isHomepageRequestsLoading &&
         (s.homepageDataResult == Result::success || s.homepageDataResult == Result::error);
}

// The dashboard behind the home dialogs.
HomeBloc& dialogBackdrop(QWidget* page) {
  // Builds the page first, so the lookup on the next line has a HomePage to find. The returned
  // bloc belongs to that page and must not be used after the page is gone.
  dashboard(page, Answer::filled);
  return page->findChild<HomePage*>()->bloc();
}

}  // namespace

void addHomeShots(Shots& shots) {
  // Four answers for each of four pages make 16 pictures. The filled state has no suffix:
  // home_studios, then home_studios_empty, home_studios_error and home_studios_loading.
  const std::pair<const char*, Answer> states[] = {
      {"", Answer::filled}, {"_empty", Answer::empty}, {"_error", Answer::failed}, {"_loading", Answer::pending}};
  for (const auto& [suffix, answer] : states) {
    const QString tail = QString::fromUtf8(suffix);
    // A plain copy, because C++17 does not let a lambda capture a structured binding.
    const Answer a = answer;
    // The pending dashboard gets no ready condition: its loads never finish, so waiting for
    // dashboardSettled would end in a failed shot.
    shots.push_back({"home_dashboard" + tail, [a](QWidget* page) { return dashboard(page, a); },
                     a == Answer::pending ? std::function<bool(QWidget*)>() : dashboardSettled});
    shots.push_back({"home_playtests" + tail, [a](QWidget* page) { return playtests(page, a); }});
    shots.push_back({"home_studios" + tail, [a](QWidget* page) { return studios(page, a); }});
    shots.push_back({"home_notifications" + tail, [a](QWidget* page) { return notifications(page, a); }});
  }
  shots.push_back({"dialog_username", [](QWidget* page) -> QWidget* {
                     // The dialog works on the bloc of the dashboard behind it, so the backdrop
                     // has to exist before show() is called. No name change is sent in this shot,
                     // unlike the two that follow.
                     HomeBloc& bloc = dialogBackdrop(page);
                     return UserNameInputDialog::show(page, bloc, std::string("20231104"), {});
                   }});
  shots.push_back({"dialog_username_available", [](QWidget* page) -> QWidget* {
                     HomeBloc& bloc = dialogBackdrop(page);
                     KitDialog* d = UserNameInputDialog::show(page, bloc, std::string("mira_new"), {});
                     // Sends the name to the bloc as an edit would; the sample service reports
                     // mira_new as free.
                     bloc.add(HomeUsernameChanged{"mira_new"});
                     // The field is found by its object name, so renaming DobField in the dialog
                     // breaks this shot. The date is typed day first: 14 March 1998.
                     d->findChild<CustomTextFieldWidget*>("DobField")->setText("14/03/1998");
                     return d;
                   }});
  shots.push_back({"dialog_username_errors", [](QWidget* page) -> QWidget* {
                     HomeBloc& bloc = dialogBackdrop(page);
                     KitDialog* d = UserNameInputDialog::show(page, bloc, std::string("taken_name"), {});
                     // The one name checkUserName refuses, so the dialog gets a refusal to show.
                     // The date of birth is left untouched.
                     bloc.add(HomeUsernameChanged{"taken_name"});
                     return d;
                   }});
  shots.push_back({"dialog_update_preferences", [](QWidget* page) -> QWidget* {
                     // Called for the page it builds; the returned bloc is not needed, as this
                     // dialog takes the navigator and preferences instead.
                     dialogBackdrop(page);
                     return UpdateGenreRecentGamesDialog::show(
                         page, {galleryNavigator(), galleryPrefs()},
                         "Share your favorite genres and recent games so we can find the perfect playtest "
                         "opportunities for you.",
                         "Update Profile");
                   }});
  shots.push_back({"dialog_preferences_updated", [](QWidget* page) -> QWidget* {
                     // The same dialog class as the shot before, now with the app's own saved
                     // message and a last argument of true. Using the shared constant keeps the
                     // picture in step with the app's wording.
                     dialogBackdrop(page);
                     // As the genre chooser and the played-games picker confirm a save.
                     return UpdateGenreRecentGamesDialog::show(page, {galleryNavigator(), galleryPrefs()},
                                                               account::kPreferencesSavedMessage, "Profile Updated!",
                                                               true);
                   }});
}

}  // namespace gallery
