/*
 * Parses the playtest answers into optional fields and writes them back as JSON. Control runs from
 * a response body to its data, then to items, and from each item to its request and response
 * halves, which read their fields and enumerations. The enumerations share one scheme: a text
 * table per type whose row number is the enumerator's value, used in both directions. Errors
 * thrown while a half is parsed are logged on the way out and then reach the caller. Writing
 * leaves out unset fields, except in the per-day form, which has all its keys.
 */
#include "app/model/get_all_playtest_for_user_response.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "app/utils/logger.h"

using namespace json_read;

namespace {

// One table row: name is what name() returns, wire is the text matched on reading and written by
// toJson. The row number is cast to and from the enumerator's value.
struct EnumText {
  const char* name;
  const char* wire;
};

// Compares exactly, so callers must first bring the text to the case used in the table. Gives -1
// when no row matches.
template <size_t N>
int indexOfWire(const std::array<EnumText, N>& table, const std::string& text) {
  for (size_t i = 0; i < N; ++i)
    if (text == table[i].wire) return static_cast<int>(i);
  return -1;
}

std::string upper(std::string s) {
  // Goes through unsigned char because toupper is undefined for negative values other than EOF,
  // which bytes above 127 become where char is signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lowerTrimmed(const std::string& text) {
  const char* ws = " \t\n\r\f\v";
  auto b = text.find_first_not_of(ws);
  // Text of nothing but white space ends here as "", so the search for the last character below
  // always finds one.
  if (b == std::string::npos) return {};
  // The length counts both ends: in "  Past " the first kept character is at 2 and the last at 5,
  // so 5 - 2 + 1 = 4 characters remain.
  std::string s = text.substr(b, text.find_last_not_of(ws) - b + 1);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Upper-cased whole-text match; the last entry of every table is `unknown`.
template <class E, size_t N>
E parseUpper(const std::array<EnumText, N>& table, const std::optional<std::string>& text) {
  // A missing text gives the last row, the same result as a text that matches nothing. With the
  // three orientation rows that is index 2.
  if (!text) return E(static_cast<typename E::Value>(N - 1));
  // Only the case is adjusted, not the spacing: "portrait" finds row 1, but " portrait" finds
  // nothing and becomes unknown.
  int i = indexOfWire(table, upper(*text));
  return E(static_cast<typename E::Value>(i < 0 ? N - 1 : i));
}

// The rows must stand in the order of the enumerators of the type. Moving a row, or adding one on
// this side alone, would make both parsing and writing pick the wrong value without any error.
constexpr std::array<EnumText, 9> kRequestStatus{{{"newRequest", "NEW"},
                                                  {"inProgress", "IN_PROGRESS"},
                                                  {"deferred", "DEFERRED"},
                                                  {"completed", "COMPLETED"},
                                                  {"closed", "CLOSED"},
                                                  {"mockActive", "MOCK_ACTIVE"},
                                                  {"mockInactive", "MOCK_INACTIVE"},
                                                  {"draft", "DRAFT"},
                                                  {"unknown", "UNKNOWN"}}};
constexpr std::array<EnumText, 6> kRequestType{{{"playtest", "PLAYTEST"},
                                                {"survey", "SURVEY"},
                                                {"both", "BOTH"},
                                                {"screener", "SCREENER"},
                                                {"none", "NONE"},
                                                {"unknown", "UNKNOWN"}}};
constexpr std::array<EnumText, 6> kSessionType{{{"singleSession", "SINGLE_SESSION"},
                                                {"longitudinal", "LONGITUDINAL"},
                                                {"survey", "SURVEY"},
                                                {"multiSession", "MULTI_SESSION"},
                                                {"conceptTest", "CONCEPT_TEST"},
                                                {"unknown", "UNKNOWN"}}};
constexpr std::array<EnumText, 6> kResponseStatus{{{"pending", "PENDING"},
                                                   {"accepted", "ACCEPTED"},
                                                   {"rejected", "REJECTED"},
                                                   {"submitted", "SUBMITTED"},
                                                   {"inProgress", "IN_PROGRESS"},
                                                   {"unknown", "UNKNOWN"}}};
constexpr std::array<EnumText, 3> kOrientation{
    {{"landscape", "LANDSCAPE"}, {"portrait", "PORTRAIT"}, {"unknown", "UNKNOWN"}}};
// Lower case, unlike the tables above, because fromString lowers its text before the lookup.
constexpr std::array<EnumText, 5> kAvailability{{{"active", "active"},
                                                 {"upcoming", "upcoming"},
                                                 {"past", "past"},
                                                 {"inProgress", "in_progress"},
                                                 {"unknown", "unknown"}}};

// The enumeration rule of the request: missing or null gives null; any other value goes
// through "as text" (a non-text value gives none) to the parser.
template <class E, class Parse>
std::optional<E> readEnum(const Json& json, std::string_view key, Parse parse) {
  const Json* v = field(json, key);
  if (isAbsent(v)) return std::nullopt;
  // A present value always gives a set result: "status": 5 reaches the parser as no text and
  // becomes unknown, while "status": null leaves the field unset.
  return parse(asString(v));
}

// Tests whether a value is held, not what it is, so false, 0 and "" are written.
template <class T>
void put(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}
// Here toJson returns the wire text of the enumerator, which becomes a JSON string.
template <class E>
void putEnum(Json& j, const char* key, const std::optional<E>& v) {
  if (v) j[key] = v->toJson();
}
template <class M>
void putModel(Json& j, const char* key, const std::optional<M>& v) {
  if (v) j[key] = v->toJson();
}

template <class T>
std::optional<T> objectOrNull(const Json& json, std::string_view key) {
  // A value of another type counts as absent, but an error thrown while parsing an object still
  // goes through.
  const Json* v = field(json, key);
  if (v && v->is_object()) return T::fromJson(*v);
  return std::nullopt;
}

// Runs a parse; on failure logs the error and the object at debug level and rethrows.
template <class F>
auto guarded(const Json& json, F parse) -> decltype(parse()) {
  // Calls can nest: a game is parsed inside its request detail, so one bad game is logged twice,
  // first with the game object and then with the whole request.
  try {
    return parse();
  } catch (const std::exception& e) {
    auto& log = common_utils::logger();
    // The level is tested first so that the text of the object is built only when it will be
    // logged.
    if (log.isEnabled(common_utils::LogLevel::debug)) {
      log.d(e.what());
      log.d("JSON: " + bodyForLog(json));
    }
    // A bare throw passes on the original exception with its own type; throwing e would cut it
    // down to std::exception.
    throw;
  }
}

// Keeps three cases apart: an absent key gives nullopt, [] gives an empty list, and any other type
// throws. Elements that are not objects are skipped, but an object that fails to parse fails the
// whole list.
std::optional<std::vector<PlaytestItem>> itemList(const Json& json, std::string_view key) {
  const Json* v = field(json, key);
  if (isAbsent(v)) return std::nullopt;
  if (!v->is_array()) throw JsonTypeError("\"" + std::string(key) + "\": expected List, got " + typeName(*v));
  std::vector<PlaytestItem> out;
  for (const Json& e : *v)
    if (e.is_object()) out.push_back(PlaytestItem::fromJson(e));
  return out;
}

// The request's survey forms as received are kept only while they are as small as a handful of
// addresses: nothing reads them but the log.
bool small(const Json& form) { return dumpText(form).size() <= 8 * kMaxAddressBytes; }

// Starting from an array makes an empty list come out as [] and not as null.
Json itemListToJson(const std::vector<PlaytestItem>& items) {
  Json a = Json::array();
  for (const auto& i : items) a.push_back(i.toJson());
  return a;
}

}  // namespace

// Defines the two text getters of an enumeration type. The table is indexed without a range check,
// so value must always be the number of an existing row.
#define VORLA_ENUM_TEXTS(Type, table)                                                 \
  std::string Type::toJson() const { return table[static_cast<size_t>(value)].wire; } \
  std::string Type::name() const { return table[static_cast<size_t>(value)].name; }

// Each type must be paired here with the same table its parser uses, or a value would be written
// as a text that does not read back to it.
VORLA_ENUM_TEXTS(PlaytestRequestStatus, kRequestStatus)
VORLA_ENUM_TEXTS(RequestType, kRequestType)
VORLA_ENUM_TEXTS(SessionType, kSessionType)
VORLA_ENUM_TEXTS(PlaytestResponseStatus, kResponseStatus)
VORLA_ENUM_TEXTS(PlaytestRequestOrientation, kOrientation)
VORLA_ENUM_TEXTS(PlaytestAvailabilityStatus, kAvailability)
#undef VORLA_ENUM_TEXTS

PlaytestRequestStatus PlaytestRequestStatus::fromJson(const std::optional<std::string>& text) {
  // E is named explicitly because it appears only in the return type and cannot be deduced; the
  // table size is deduced from the argument.
  return parseUpper<PlaytestRequestStatus>(kRequestStatus, text);
}
RequestType RequestType::fromJson(const std::optional<std::string>& text) {
  return parseUpper<RequestType>(kRequestType, text);
}
SessionType SessionType::fromJson(const std::optional<std::string>& text) {
  return parseUpper<SessionType>(kSessionType, text);
}
PlaytestResponseStatus PlaytestResponseStatus::fromJson(const std::optional<std::string>& text) {
  return parseUpper<PlaytestResponseStatus>(kResponseStatus, text);
}
PlaytestRequestOrientation PlaytestRequestOrientation::fromJson(const std::optional<std::string>& text) {
  return parseUpper<PlaytestRequestOrientation>(kOrientation, text);
}

// More lenient than the other parsers: it trims the text and takes two more spellings of one
// value. " In Progress " becomes "in progress" and gives inProgress, as do "inProgress" and
// "in_progress".
PlaytestAvailabilityStatus PlaytestAvailabilityStatus::fromString(const std::optional<std::string>& text) {
  if (!text) return unknown;
  std::string s = lowerTrimmed(*text);
  // Tested apart from the table, which holds a single wire text per value; toJson therefore writes
  // "in_progress" whichever spelling was read.
  if (s == "inprogress" || s == "in progress") return inProgress;
  int i = indexOfWire(kAvailability, s);
  return i < 0 ? unknown : static_cast<Value>(i);
}

// ---- PlaytestGame ----

PlaytestGame PlaytestGame::fromJson(const Json& json) {
  // The game is built inside the lambda and returned only when every field was read, so a failure
  // never yields a half-filled game.
  return guarded(json, [&] {
    PlaytestGame g;
    g.id = optionalInt(json, "id");
    g.image = boundedAddress(optionalString(json, "image"));
    g.name = cutShown(optionalString(json, "name"));
    return g;
  });
}

Json PlaytestGame::toJson() const {
  Json j = Json::object();
  put(j, "id", id);
  put(j, "image", image);
  put(j, "name", name);
  return j;
}

// ---- FormDays ----

FormDays FormDays::fromJson(const Json& json) {
  // Has no guarded call of its own; PlaytestResponse::fromJson parses it within one, so a failure
  // here is logged with the whole response.
  FormDays d;
  d.day1 = boundedAddress(optionalString(json, "day1"));
  d.day2 = boundedAddress(optionalString(json, "day2"));
  d.day3 = boundedAddress(optionalString(json, "day3"));
  d.day4 = boundedAddress(optionalString(json, "day4"));
  d.day5 = boundedAddress(optionalString(json, "day5"));
  d.day6 = boundedAddress(optionalString(json, "day6"));
  d.day7 = boundedAddress(optionalString(json, "day7"));
  return d;
}

Json FormDays::toJson() const {
  Json j = Json::object();
  // Assigned directly and not through put, so all seven keys are present even for days that are
  // unset.
  j["day1"] = orNull(day1);
  j["day2"] = orNull(day2);
  j["day3"] = orNull(day3);
  j["day4"] = orNull(day4);
  j["day5"] = orNull(day5);
  j["day6"] = orNull(day6);
  j["day7"] = orNull(day7);
  return j;
}

// ---- PlaytestRequestDetail ----

PlaytestRequestDetail PlaytestRequestDetail::fromJson(const Json& json) {
  return guarded(json, [&] {
    // Looks up a key in the object being parsed. It holds json by reference, which is fine because
    // it is used only during this call.
    auto f = [&](std::string_view key) { return field(json, key); };
    PlaytestRequestDetail r;
    r.id = asInt(f("id"));
    r.apkPath = boundedAddress(asString(f("apk_path")));
    r.apkExtLink = boundedAddress(asString(f("apk_ext_link")));
    r.startTime = asInt(f("start_time"));
    r.endTime = asInt(f("end_time"));
    r.duration = asInt(f("duration"));
    r.criteria = cutShown(asString(f("criteria")));
    r.description = cutShown(asString(f("description")));
    // Not shortened by cutShown, unlike the description and criteria above.
    r.instructions = asString(f("instructions"));
    r.projectName = cutShown(asString(f("project_name")));
    r.status = readEnum<PlaytestRequestStatus>(json, "status", &PlaytestRequestStatus::fromJson);
    r.createdAt = cutShown(asString(f("created_at")));
    r.genres = cutShown(asStringList(f("genres")));
    // The form is kept as raw JSON and only when it is an object within the size limit. A larger
    // one is dropped without an error, and form_id is then missing from toJson as well. The order
    // matters: the pointer is tested before use, and only objects are serialized for measuring.
    if (const Json* form = f("form_id"); form && form->is_object() && small(*form)) r.formId = *form;
    r.requestType = readEnum<RequestType>(json, "request_type", &RequestType::fromJson);
    r.incentiveCurrency = cutShown(asString(f("incentive_currency")));
    r.incentivePerTester = asDouble(f("incentive_per_tester"));
    r.responseCount = asInt(f("response_count"));
    r.bestPracticesVideoStub = boundedAddress(asString(f("best_practices_video_stub")));
    r.bestPracticesVideoExtLink = boundedAddress(asString(f("best_practices_video_ext_link")));
    r.mockRequestAttempts = asInt(f("mock_request_attempts"));
    r.isMock = asBool(f("is_mock"));
    r.availabilityStatus =
        readEnum<PlaytestAvailabilityStatus>(json, "availability_status", &PlaytestAvailabilityStatus::fromString);
    r.uniqueCriteriaDocument = boundedAddress(asString(f("unique_criteria_document")));
    r.canPlay = asBool(f("can_play"));
    // toJson uses this exact spelling of the key too; changing one of them alone would stop the
    // flag from surviving a write and a read.
    r.isLongitudinal = asBool(f("is_longitudnal"));
    r.sessionType = readEnum<SessionType>(json, "session_type", &SessionType::fromJson);
    r.rejectReason = cutShown(asString(f("reject_reason")));
    r.playtestDays = asInt(f("playtest_days"));
    r.playtestDaysWithBuffer = asInt(f("playtest_days_with_buffer"));
    r.currentTime = asInt(f("current_time"));
    r.longitudinalEndDate = asInt(f("longitudinal_end_date"));
    r.daysCompleted = asInt(f("days_completed"));
    r.killswitchEnabled = asBool(f("killswitch_enabled"));
    r.sessionBreak = asInt(f("session_break"));
    r.conceptTestUrl = boundedAddress(asString(f("concept_test_url")));
    r.orientation = readEnum<PlaytestRequestOrientation>(json, "orientation", &PlaytestRequestOrientation::fromJson);
    r.isHeadphonesMandatory = asBool(f("is_headphones_mandatory"));
    r.isVoiceRecordingEnabled = asBool(f("is_voice_recording_enabled"));
    r.hasTasks = asBool(f("has_tasks"));
    r.hasReelInConceptUrl = asBool(f("has_reel_in_concept_url"));
    // A game that is not an object leaves the field unset, but an error inside the game object
    // fails the whole request detail.
    r.game = objectOrNull<PlaytestGame>(json, "game");
    return r;
  });
}

// Each key must match the one read in fromJson. With nothing set the result is {}, not null.
Json PlaytestRequestDetail::toJson() const {
  Json j = Json::object();
  put(j, "id", id);
  put(j, "apk_path", apkPath);
  put(j, "apk_ext_link", apkExtLink);
  put(j, "start_time", startTime);
  put(j, "end_time", endTime);
  put(j, "duration", duration);
  put(j, "criteria", criteria);
  put(j, "description", description);
  // The field has its own text type, so its string is taken with str() instead of going through
  // put.
  if (instructions) j["instructions"] = instructions->str();
  put(j, "project_name", projectName);
  putEnum(j, "status", status);
  put(j, "created_at", createdAt);
  put(j, "genres", genres);
  // Written back as the raw JSON that was kept, without being interpreted.
  put(j, "form_id", formId);
  putEnum(j, "request_type", requestType);
  put(j, "incentive_currency", incentiveCurrency);
  put(j, "incentive_per_tester", incentivePerTester);
  put(j, "response_count", responseCount);
  put(j, "best_practices_video_stub", bestPracticesVideoStub);
  put(j, "best_practices_video_ext_link", bestPracticesVideoExtLink);
  put(j, "mock_request_attempts", mockRequestAttempts);
  put(j, "is_mock", isMock);
  putEnum(j, "availability_status", availabilityStatus);
  put(j, "unique_criteria_document", uniqueCriteriaDocument);
  put(j, "can_play", canPlay);
  put(j, "is_longitudnal", isLongitudinal);
  putEnum(j, "session_type", sessionType);
  put(j, "reject_reason", rejectReason);
  put(j, "playtest_days", playtestDays);
  put(j, "playtest_days_with_buffer", playtestDaysWithBuffer);
  put(j, "current_time", currentTime);
  put(j, "longitudinal_end_date", longitudinalEndDate);
  put(j, "days_completed", daysCompleted);
  put(j, "killswitch_enabled", killswitchEnabled);
  put(j, "session_break", sessionBreak);
  put(j, "concept_test_url", conceptTestUrl);
  putEnum(j, "orientation", orientation);
  put(j, "is_headphones_mandatory", isHeadphonesMandatory);
  put(j, "is_voice_recording_enabled", isVoiceRecordingEnabled);
  put(j, "has_tasks", hasTasks);
  put(j, "has_reel_in_concept_url", hasReelInConceptUrl);
  putModel(j, "game", game);
  return j;
}

// ---- PlaytestResponse ----

PlaytestResponse PlaytestResponse::fromJson(const Json& json) {
  return guarded(json, [&] {
    auto f = [&](std::string_view key) { return field(json, key); };
    PlaytestResponse r;
    r.videoDuration = ifInt(f("video_duration"));
    r.videoUrl = boundedAddress(asString(f("video_url")));
    r.sessionNumber = ifInt(f("session_number"));
    r.id = ifInt(f("id"));
    r.submissionsCount = ifInt(f("submissions_count"));
    r.rejectReason = cutShown(asString(f("reject_reason")));
    r.statusToDisplay = cutShown(asString(f("status_to_display")));
    r.canPlayOnDevice = ifBool(f("can_play_on_device"));
    r.devicePlayingOn = cutShown(asString(f("device_playing_on")));
    r.startedAt = ifInt(f("started_at"));
    r.endingAt = ifInt(f("ending_at"));
    r.assignedAt = ifInt(f("assigned_at"));
    r.currentTime = ifInt(f("current_time"));
    r.userTimezone = cutShown(asString(f("user_timezone")));
    r.ndaApprovedId = ifInt(f("nda_approved_id"));
    r.rejectReasonToDisplay = cutShown(asString(f("reject_reason_to_display")));
    // The same key as in the request detail, but read with another table: "ACCEPTED" is accepted
    // here and unknown there, while "DRAFT" is the other way round.
    r.status = readEnum<PlaytestResponseStatus>(json, "status", &PlaytestResponseStatus::fromJson);
    // Parsed into days here, whereas the request detail keeps the value under the same key as raw
    // JSON.
    r.formId = objectOrNull<FormDays>(json, "form_id");
    return r;
  });
}

Json PlaytestResponse::toJson() const {
  Json j = Json::object();
  put(j, "video_duration", videoDuration);
  put(j, "video_url", videoUrl);
  put(j, "session_number", sessionNumber);
  put(j, "id", id);
  put(j, "submissions_count", submissionsCount);
  put(j, "reject_reason", rejectReason);
  put(j, "status_to_display", statusToDisplay);
  put(j, "can_play_on_device", canPlayOnDevice);
  put(j, "device_playing_on", devicePlayingOn);
  put(j, "started_at", startedAt);
  put(j, "ending_at", endingAt);
  put(j, "assigned_at", assignedAt);
  put(j, "current_time", currentTime);
  put(j, "user_timezone", userTimezone);
  put(j, "nda_approved_id", ndaApprovedId);
  put(j, "reject_reason_to_display", rejectReasonToDisplay);
  // An unrecognized status was stored as unknown, so it is written as "UNKNOWN" and the received
  // text is not restored.
  putEnum(j, "status", status);
  putModel(j, "form_id", formId);
  return j;
}

// ---- PlaytestItem and the bodies ----

PlaytestItem PlaytestItem::fromJson(const Json& json) {
  // Either half may be missing and then stays unset, so users of an item must test both before
  // reading them. An error in one half fails the item.
  PlaytestItem item;
  if (const Json* r = optionalObject(json, "response")) item.response = PlaytestResponse::fromJson(*r);
  if (const Json* q = optionalObject(json, "request")) item.request = PlaytestRequestDetail::fromJson(*q);
  return item;
}

Json PlaytestItem::toJson() const {
  Json j = Json::object();
  putModel(j, "response", response);
  putModel(j, "request", request);
  return j;
}

PlaytestRequestData PlaytestRequestData::fromJson(const Json& json) {
  PlaytestRequestData d;
  // The keys at this level are in camel case, unlike the underscored ones inside the request and
  // response.
  d.playtestRequests = itemList(json, "playtestRequests");
  // A single item, not a list, so it does not go through itemList.
  if (const Json* mock = optionalObject(json, "mockRequest")) d.mockRequest = PlaytestItem::fromJson(*mock);
  d.screeners = itemList(json, "screeners");
  return d;
}

Json PlaytestRequestData::toJson() const {
  Json j = Json::object();
  // An empty list is written as [] and an unset one is left out, which keeps the difference
  // itemList made.
  if (playtestRequests) j["playtestRequests"] = itemListToJson(*playtestRequests);
  putModel(j, "mockRequest", mockRequest);
  if (screeners) j["screeners"] = itemListToJson(*screeners);
  return j;
}

PlaytestRequestResponse PlaytestRequestResponse::fromJson(const Json& json) {
  // Runs before any key is read. This level is not wrapped in guarded, so an error raised here, or
  // by a list of the wrong type, reaches the caller without being logged on the way.
  requireObject(json, "PlaytestRequestResponse");
  PlaytestRequestResponse r;
  r.message = optionalString(json, "message");
  if (const Json* data = optionalObject(json, "data")) r.data = PlaytestRequestData::fromJson(*data);
  return r;
}

Json PlaytestRequestResponse::toJson() const {
  Json j = Json::object();
  put(j, "message", message);
  putModel(j, "data", data);
  return j;
}

PlaytestDetailRequestResponse PlaytestDetailRequestResponse::fromJson(const Json& json) {
  requireObject(json, "PlaytestDetailRequestResponse");
  PlaytestDetailRequestResponse r;
  r.message = optionalString(json, "message");
  // Here data is one item, where PlaytestRequestResponse expects an object holding the lists. The
  // two bodies share the outer shape, so parsing with the wrong type may give only unset fields
  // instead of an error.
  if (const Json* data = optionalObject(json, "data")) r.data = PlaytestItem::fromJson(*data);
  return r;
}

Json PlaytestDetailRequestResponse::toJson() const {
  Json j = Json::object();
  put(j, "message", message);
  // Without data the key is left out, not written as null.
  putModel(j, "data", data);
  return j;
}
