/*
 * Turns named user actions into analytics events and passes them to the Segment client. The void
 * methods each build a small JSON object and go through fire, which starts the track coroutine and
 * drops its task. track then adds the user, login state, source and device id before handing the
 * event over, so those keys belong there and not in the single methods. Identifying the user is a
 * separate path that sends traits instead of an event.
 */
#include "app/services/analytics_helper.h"

#include <stdexcept>

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/local/device_info_service.h"
#include "app/utils/logger.h"

using json = nlohmann::ordered_json;

namespace {

// Goes out under three keys: "source" on every event, "sourceComponent" on login attempts and
// "name" on "Viewed Playtest". Changing it changes all three.
constexpr const char* kSource = "Duzazore DU";

// An absent value leaves the key out altogether rather than sending null. A present but empty
// string is still sent.
void addIf(json& props, const char* key, const std::optional<std::string>& value) {
  if (value) props[key] = *value;
}

}  // namespace

// Takes ownership of the client but keeps only references to the other two, which must outlive
// this object. A running track or setIdentity uses these members after it resumes, so the helper
// must also outlive those coroutines.
AnalyticsHelper::AnalyticsHelper(std::unique_ptr<SegmentWindowsClient> client, SharedPrefsHelper& prefs,
                                 DeviceInfoService& deviceInfo)
    : windowsAnalytics(std::move(client)), prefs_(prefs), deviceInfo_(deviceInfo) {}

// The parameters are taken by value because the coroutine can suspend before it uses them.
// Anything that is not a JSON object, such as null, is replaced by an empty object so that the
// keys below can be set.
QCoro::Task<> AnalyticsHelper::track(std::string event, Props properties) {
  // A copy: the send runs on after the caller's map is gone.
  json props = properties.is_object() ? std::move(properties) : json::object();
  auto user = co_await prefs_.getUser();
  // The id is sent as decimal text, so 42 becomes "42", the same form setIdentity uses; the two
  // must match for events to join up with the identified user.
  if (user) props["UserId"] = std::to_string(user->id);
  // Text, not a JSON boolean.
  props["isLoggedIn"] = user ? "true" : "false";
  props["source"] = kSource;
  try {
    DeviceInfo info = co_await deviceInfo_.info();
    props["device_id"] = info.deviceId;
  } catch (const std::exception& e) {
    // A failed device lookup costs the event only its device id; it is still sent.
    common_utils::logger().e(std::string("Could not read the device id for analytics: ") + e.what());
    // Also removes a "device_id" the caller passed in, so the key never carries a value from
    // anywhere but the device service.
    props.erase("device_id");
  }
  windowsAnalytics->track(std::move(event), std::move(props));  // not awaited
}

QCoro::Task<> AnalyticsHelper::setIdentity() {
  auto user = co_await prefs_.getUser();
  if (!user) co_return;
  // Unlike addIf, a missing email or username is sent as an explicit null, so both traits are
  // always present.
  json traits = {{"email", user->email ? json(*user->email) : json()},
                 {"name", user->username ? json(*user->username) : json()}};
  windowsAnalytics->identify(std::to_string(user->id), std::move(traits));  // not awaited
}

// QCoro tasks start at once and keep running when the returned task is dropped, so the caller gets
// control back at the first suspension.
void AnalyticsHelper::fire(std::string event, Props properties) { track(std::move(event), std::move(properties)); }

void AnalyticsHelper::trackSignedIn(std::string loginType) { fire("Signed in", {{"loginType", loginType}}); }
void AnalyticsHelper::trackSignedUp(std::string loginType) { fire("Signed up", {{"loginType", loginType}}); }
void AnalyticsHelper::trackSignedOut(std::string loginType) { fire("Signed out", {{"loginType", loginType}}); }

void AnalyticsHelper::trackLoginAttempted(std::string loginType) {
  fire("Login Attempted", {{"sourceComponent", kSource}, {"page", "login screen"}, {"loginType", loginType}});
}

void AnalyticsHelper::trackViewedPlaytest() { fire("Viewed Playtest", {{"name", kSource}, {"page", "Login"}}); }

void AnalyticsHelper::trackViewedPlaytestHomepage() { fire("Viewed Playtest Homepage", {{"page", "Homepage"}}); }

void AnalyticsHelper::trackViewedPlaytestRequest(std::string name, std::string page, std::string title) {
  fire("Viewed Playtest Requests", {{"name", name}, {"page", page}, {"title", title}, {"Homepage", "Homepage"}});
}

void AnalyticsHelper::trackViewedPlaytestProfile() {
  fire("Viewed Playtest profile", {{"path", "Navigation"}, {"page", "Playtest profile"}});
}

void AnalyticsHelper::trackViewedPlaytestForm(std::string path) {
  fire("Viewed Playtest form", {{"page", "Create your profile"}, {"path", path}});
}

void AnalyticsHelper::trackViewedAcceptAgreements(std::string title) {
  fire("Viewed accept agreements", {{"title", title}, {"page", "Accept Agreements"}});
}

void AnalyticsHelper::trackViewedPopup(std::string name, Opt page, Opt title, Opt details) {
  json p = {{"name", name}};
  addIf(p, "page", page);
  addIf(p, "title", title);
  addIf(p, "details", details);
  fire("Viewed Popup", std::move(p));
}

// With no optional arguments the event holds just "page" and "targetAction"; a given title adds a
// third key after them, as ordered_json keeps insertion order.
void AnalyticsHelper::trackCTAClicked(std::string page, std::string targetAction, Opt targetType, Opt targetName,
                                      Opt title) {
  json p = {{"page", page}, {"targetAction", targetAction}};
  addIf(p, "targetType", targetType);
  addIf(p, "targetName", targetName);
  addIf(p, "title", title);
  fire("CTA clicked", std::move(p));
}

void AnalyticsHelper::trackLinkClicked(std::string page, std::string targetName, Opt targetPage) {
  json p = {{"page", page}, {"targetName", targetName}};
  addIf(p, "targetPage", targetPage);
  fire("Link Clicked", std::move(p));
}

void AnalyticsHelper::trackSurveySubmitted(std::string title) { fire("Survey submitted", {{"title", title}}); }
// Shares its event name with trackProfileInfoUpdated; only the "name" property tells the two
// apart.
void AnalyticsHelper::trackProfileInfoUpdate() { fire("Profile info updated", {{"name", "Game and Genre"}}); }
void AnalyticsHelper::trackProfileInfoUpdated() { fire("Profile info updated", json::object()); }
void AnalyticsHelper::trackProfilePictureUpdated() { fire("Profile picture updated", json::object()); }

void AnalyticsHelper::trackPlaytestAccountCreated() {
  fire("Playtest account created", {{"page", "Create your profile"}, {"targetAction", "Register"}});
}

// Here the caller chooses the event name itself, as in trackTabPlaytestRequests and
// trackPlaytestPractice.
void AnalyticsHelper::trackSearch(std::string event, std::string name, std::string details) {
  fire(std::move(event), {{"name", name}, {"details", details}});
}

void AnalyticsHelper::trackTabPlaytestRequests(std::string event) { fire(std::move(event), json::object()); }

void AnalyticsHelper::trackPlaytestPractice(std::string event) {
  fire(std::move(event), {{"page", "Playtest Practice"}});
}

void AnalyticsHelper::trackPlaytestVideoUploadStart(std::string details, std::string game) {
  fire("Playtest video upload start", {{"page", "auto resume service"},
                                       {"title", "background upload"},
                                       {"game", game},
                                       {"details", details},
                                       {"event_type", "technical"}});
}

// The title comes from the caller, while the start event has a fixed one; "game" and "details" are
// the keys both fill from their arguments.
void AnalyticsHelper::trackPlaytestVideoUploaded(std::string details, std::string game, std::string title) {
  fire("Playtest video uploaded", {{"page", "auto resume service"},
                                   {"title", title},
                                   {"game", game},
                                   {"details", details},
                                   {"event_type", "technical"}});
}
