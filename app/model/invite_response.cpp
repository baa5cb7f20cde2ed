/*
 * Reads the result of joining a studio from its different nestings and writes the single stored
 * form. The response parser first finds the payload, one or two levels of "data" down, and the
 * payload parser then collects studios and playtests up to a fixed cap. The number of playtests is
 * carried apart from the kept entries, so it survives the cap and a round trip through the stored
 * form.
 */
#include "app/model/invite_response.h"

using namespace json_read;

AssignmentData AssignmentData::fromJson(const Json& json) {
  requireObject(json, "AssignmentData");
  AssignmentData a;
  a.gameName = cutShown(optionalString(json, "game_name"));
  a.playtestName = cutShown(optionalString(json, "playtest_name"));
  return a;
}

Json AssignmentData::toJson() const {
  Json j = Json::object();
  j["game_name"] = orNull(gameName);
  j["playtest_name"] = orNull(playtestName);
  return j;
}

Company Company::fromJson(const Json& json) {
  requireObject(json, "Company");
  Company c;
  c.id = optionalInt(json, "id");
  c.name = cutShown(optionalString(json, "name"));
  c.website = optionalString(json, "website");
  c.logo = optionalString(json, "logo");
  c.contactNumber = optionalString(json, "contact_number");
  c.country = optionalString(json, "country");
  c.address = optionalString(json, "address");
  c.billingAddress = optionalString(json, "billing_address");
  return c;
}

Json Company::toJson() const {
  Json j = Json::object();
  j["id"] = orNull(id);
  j["name"] = orNull(name);
  j["website"] = orNull(website);
  j["logo"] = orNull(logo);
  j["contact_number"] = orNull(contactNumber);
  j["country"] = orNull(country);
  j["address"] = orNull(address);
  j["billing_address"] = orNull(billingAddress);
  return j;
}

namespace {

// The first PlaytestData::kMaxKept objects of the list under `key` (absent: none); the entries
// after them are neither read nor checked.
template <class T, class Parse>
std::vector<T> firstObjects(const Json& obj, std::string_view key, Parse parse) {
  const Json* v = field(obj, key);
  std::vector<T> out;
  // A missing or null list is an empty one; any other value that is not a list throws.
  if (isAbsent(v)) return out;
  if (!v->is_array()) throw JsonTypeError("\"" + std::string(key) + "\": expected List, got " + typeName(*v));
  for (const Json& e : *v) {
    // Tested before the element's type: a text in eleventh place is passed over, while one among
    // the first ten throws.
    if (out.size() == PlaytestData::kMaxKept) break;
    if (!e.is_object()) throw JsonTypeError("\"" + std::string(key) + "\" element: expected Map, got " + typeName(e));
    out.push_back(parse(e));
  }
  return out;
}

}  // namespace

PlaytestData PlaytestData::fromJson(const Json& json) {
  requireObject(json, "PlaytestData");
  PlaytestData d;
  d.companyId = optionalInt(json, "companyId");
  d.inviteCode = optionalString(json, "inviteCode");
  d.companyJoined = firstObjects<Company>(json, "companyJoined", &Company::fromJson);
  // Unlike "companyJoined", a value that is neither a list nor an object does not throw here; it
  // counts as no playtests.
  const Json* a = field(json, "assignment_data");
  if (a && a->is_array()) {
    d.assignmentData = firstObjects<AssignmentData>(json, "assignment_data", &AssignmentData::fromJson);
    // The size of the whole list, not of the kept part: 25 entries give 10 objects and a count of
    // 25.
    d.assignmentCount = a->size();
  } else if (a && a->is_object()) {
    d.assignmentData.push_back(AssignmentData::fromJson(*a));
    d.assignmentCount = 1;
  }
  // The stored form keeps the count of a list it keeps only the first entries of.
  if (const std::optional<int64_t> count = asInt(field(json, "assignment_count")); count && *count > 0)
    d.assignmentCount = std::max(d.assignmentCount, static_cast<size_t>(*count));
  return d;
}

Json PlaytestData::toJson() const {
  Json j = Json::object();
  j["companyId"] = orNull(companyId);
  j["inviteCode"] = orNull(inviteCode);
  Json companies = Json::array();
  for (const auto& c : companyJoined) companies.push_back(c.toJson());
  j["companyJoined"] = std::move(companies);
  Json assignments = Json::array();
  for (const auto& a : assignmentData) assignments.push_back(a.toJson());
  j["assignment_data"] = std::move(assignments);
  // Written only when entries were left out. With 25 playtests the stored list has 10 objects and
  // this key holds 25; reading it back takes the larger of 10 and 25. A list of 3 needs no key, as
  // its own size gives 3 again.
  if (assignmentCount > assignmentData.size()) j["assignment_count"] = assignmentCount;
  return j;
}

PlaytestAssignResponse PlaytestAssignResponse::fromJson(const Json& body) {
  requireObject(body, "PlaytestAssignResponse");
  PlaytestAssignResponse r;
  const Json* outer = field(body, "data");
  // Has to come before the lookups inside the outer "data" below, which expect an object.
  if (!isAbsent(outer) && !outer->is_object()) throw JsonTypeError("\"data\": expected Map, got " + typeName(*outer));
  const Json* payload = outer;
  if (!isAbsent(outer)) {
    const Json* inner = field(*outer, "data");
    if (!isAbsent(inner)) payload = inner;
  }
  r.message = optionalString(body, "message");
  r.success = optionalBool(body, "success");
  // Tests whether a value is present, not whether it is true: a false at the top level stands and
  // is not replaced by the one in "data".
  if (!r.success && !isAbsent(outer)) r.success = optionalBool(*outer, "success");
  r.joinStatus = optionalString(body, "join_status");
  if (!r.joinStatus && !isAbsent(outer)) r.joinStatus = optionalString(*outer, "join_status");
  if (!isAbsent(payload)) {
    // The inner "data" has not been checked yet, so a text or a list there throws at this point.
    requireObject(*payload, "\"data\"");
    r.data = PlaytestData::fromJson(*payload);
  }
  return r;
}

Json PlaytestAssignResponse::toJson() const {
  Json j = Json::object();
  j["message"] = orNull(message);
  j["success"] = orNull(success);
  j["join_status"] = orNull(joinStatus);
  // Null here is read back by fromJson as no data.
  j["data"] = data ? data->toJson() : Json();
  return j;
}
