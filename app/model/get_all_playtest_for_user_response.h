#pragma once

// The playtests assigned to the signed-in tester. The request model reads tolerantly (a
// service that sends a number as text still yields a usable request); the game, the survey
// form days and the envelopes read strictly. toJson writes only non-null fields and serves
// log lines. Every text is bounded as it is read, as a screen shows it: a text is cut for the
// screen (json_read::cutShown) and an address longer than json_read::kMaxAddressBytes is
// dropped; only the instructions are kept whole, shared, for the screen bounds them as it shows
// them and keeps the whole text a click away.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/shared_text.h"

#include "app/utils/json_read.h"

// The enumerations below are small value classes: `X::value` constants, `fromJson` from the
// wire text, `toJson` (the wire text), `name()` ("inProgress") and `toString()`
// ("PlaytestRequestStatus.inProgress").
#define VORLA_WIRE_ENUM_MEMBERS(Type)                \
  Value value = unknown;                             \
  constexpr Type() = default;                        \
  constexpr Type(Value v) : value(v) {}              \
  constexpr operator Value() const { return value; } \
  std::string toJson() const;                        \
  std::string name() const;                          \
  std::string toString() const { return #Type "." + name(); }

struct PlaytestRequestStatus {
  enum Value { newRequest, inProgress, deferred, completed, closed, mockActive, mockInactive, draft, unknown };
  VORLA_WIRE_ENUM_MEMBERS(PlaytestRequestStatus)
  // Upper-cases (no trimming); any other text, or none, gives unknown.
  static PlaytestRequestStatus fromJson(const std::optional<std::string>& text);
};

struct RequestType {
  enum Value { playtest, survey, both, screener, none, unknown };
  VORLA_WIRE_ENUM_MEMBERS(RequestType)
  static RequestType fromJson(const std::optional<std::string>& text);
};

struct SessionType {
  enum Value { singleSession, longitudinal, survey, multiSession, conceptTest, unknown };
  VORLA_WIRE_ENUM_MEMBERS(SessionType)
  static SessionType fromJson(const std::optional<std::string>& text);
};

struct PlaytestResponseStatus {
  enum Value { pending, accepted, rejected, submitted, inProgress, unknown };
  VORLA_WIRE_ENUM_MEMBERS(PlaytestResponseStatus)
  static PlaytestResponseStatus fromJson(const std::optional<std::string>& text);
};

struct PlaytestRequestOrientation {
  enum Value { landscape, portrait, unknown };
  VORLA_WIRE_ENUM_MEMBERS(PlaytestRequestOrientation)
  static PlaytestRequestOrientation fromJson(const std::optional<std::string>& text);
};

// Wire texts are lower case; the parser lower-cases and trims, and also reads "inprogress" and
// "in progress".
struct PlaytestAvailabilityStatus {
  enum Value { active, upcoming, past, inProgress, unknown };
  VORLA_WIRE_ENUM_MEMBERS(PlaytestAvailabilityStatus)
  static PlaytestAvailabilityStatus fromString(const std::optional<std::string>& text);
};

#undef VORLA_WIRE_ENUM_MEMBERS

// The game under test; read strictly (an id sent as text throws).
struct PlaytestGame {
  std::optional<int64_t> id;
  std::optional<std::string> image;
  std::optional<std::string> name;

  static PlaytestGame fromJson(const Json& json);  // null gives all fields null
  Json toJson() const;
  bool operator==(const PlaytestGame&) const = default;
};

// The survey form id of each day; a day that is neither text nor null throws.
struct FormDays {
  std::optional<std::string> day1, day2, day3, day4, day5, day6, day7;

  static FormDays fromJson(const Json& json);
  Json toJson() const;  // all seven keys, nulls included
  bool operator==(const FormDays&) const = default;
};

struct PlaytestRequestDetail {
  std::optional<int64_t> id;
  std::optional<std::string> apkPath;     // download address of the Windows build
  std::optional<std::string> apkExtLink;  // address of a web game
  std::optional<int64_t> startTime;       // epoch seconds
  std::optional<int64_t> endTime;         // epoch seconds
  std::optional<int64_t> duration;        // seconds of play asked for
  std::optional<std::string> criteria;
  std::optional<std::string> description;
  // Shared by every copy of the request: it may be megabytes long.
  std::optional<SharedText> instructions;
  std::optional<std::string> projectName;
  std::optional<PlaytestRequestStatus> status;
  std::optional<std::string> createdAt;
  std::optional<std::vector<std::string>> genres;
  std::optional<Json> formId;  // the object as received
  std::optional<RequestType> requestType;
  std::optional<std::string> incentiveCurrency;
  std::optional<double> incentivePerTester;
  std::optional<int64_t> responseCount;
  std::optional<std::string> bestPracticesVideoStub;
  std::optional<std::string> bestPracticesVideoExtLink;
  std::optional<int64_t> mockRequestAttempts;
  std::optional<bool> isMock;
  std::optional<PlaytestAvailabilityStatus> availabilityStatus;
  std::optional<std::string> uniqueCriteriaDocument;
  std::optional<bool> canPlay;
  std::optional<bool> isLongitudinal;  // wire key "is_longitudnal"
  std::optional<SessionType> sessionType;
  std::optional<std::string> rejectReason;
  std::optional<int64_t> playtestDays;
  std::optional<int64_t> playtestDaysWithBuffer;
  std::optional<int64_t> currentTime;
  std::optional<int64_t> longitudinalEndDate;  // epoch seconds
  std::optional<int64_t> daysCompleted;
  std::optional<bool> killswitchEnabled;
  std::optional<int64_t> sessionBreak;  // seconds between sessions
  std::optional<std::string> conceptTestUrl;
  std::optional<PlaytestRequestOrientation> orientation;
  std::optional<bool> isHeadphonesMandatory;
  std::optional<bool> isVoiceRecordingEnabled;
  std::optional<bool> hasTasks;
  std::optional<bool> hasReelInConceptUrl;
  std::optional<PlaytestGame> game;

  // Never fails on a value except inside "game"; a failure there is logged and rethrown.
  static PlaytestRequestDetail fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestRequestDetail&) const = default;
};

// Each field read only when the value already has the field's type, else null.
struct PlaytestResponse {
  std::optional<int64_t> videoDuration;
  std::optional<std::string> videoUrl;
  std::optional<int64_t> sessionNumber;
  std::optional<int64_t> id;  // the response id
  std::optional<int64_t> submissionsCount;
  std::optional<std::string> rejectReason;
  std::optional<std::string> statusToDisplay;
  std::optional<bool> canPlayOnDevice;
  std::optional<std::string> devicePlayingOn;
  std::optional<int64_t> startedAt;
  std::optional<int64_t> endingAt;
  std::optional<int64_t> assignedAt;
  std::optional<int64_t> currentTime;
  std::optional<std::string> userTimezone;
  std::optional<int64_t> ndaApprovedId;
  std::optional<std::string> rejectReasonToDisplay;
  std::optional<PlaytestResponseStatus> status;
  std::optional<FormDays> formId;

  static PlaytestResponse fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestResponse&) const = default;
};

struct PlaytestItem {
  std::optional<PlaytestResponse> response;
  std::optional<PlaytestRequestDetail> request;

  // Parses "response" before "request"; a present value that is not an object throws.
  static PlaytestItem fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestItem&) const = default;
};

struct PlaytestRequestData {
  std::optional<std::vector<PlaytestItem>> playtestRequests;
  std::optional<PlaytestItem> mockRequest;  // the mock playtest that unlocks the others
  std::optional<std::vector<PlaytestItem>> screeners;

  // List elements that are not objects are skipped; a list key holding something else than a
  // list, or a non-object "mockRequest", throws.
  static PlaytestRequestData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestRequestData&) const = default;
};

// The body of "get-assigned-playtests".
struct PlaytestRequestResponse {
  std::optional<std::string> message;
  std::optional<PlaytestRequestData> data;

  static PlaytestRequestResponse fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestRequestResponse&) const = default;
};

// The body of "get-assigned-playtest-by-id".
struct PlaytestDetailRequestResponse {
  std::optional<std::string> message;
  std::optional<PlaytestItem> data;

  static PlaytestDetailRequestResponse fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestDetailRequestResponse&) const = default;
};
