#pragma once

// The result of joining a studio by invite code. The same form arrives from the join call,
// is embedded in the login result and is stored locally, so `fromJson` accepts all three.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct AssignmentData {
  std::optional<std::string> gameName;
  std::optional<std::string> playtestName;

  static AssignmentData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const AssignmentData&) const = default;
};

// A studio.
struct Company {
  std::optional<int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> website;
  std::optional<std::string> logo;
  std::optional<std::string> contactNumber;
  std::optional<std::string> country;
  std::optional<std::string> address;
  std::optional<std::string> billingAddress;

  static Company fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const Company&) const = default;
};

struct PlaytestData {
  // The join dialog shows the first studio, the first playtest and how many playtests there
  // are: of a list however long, only this many entries are read and kept.
  static constexpr size_t kMaxKept = 10;

  std::optional<int64_t> companyId;
  std::optional<std::string> inviteCode;
  // The first kMaxKept studios listed.
  std::vector<Company> companyJoined;
  // A list of objects, or a single object read as a list of one; anything else is empty. The
  // first kMaxKept of them.
  std::vector<AssignmentData> assignmentData;
  // How many playtests the answer listed, kept ones or not.
  size_t assignmentCount = 0;

  size_t assignments() const { return std::max(assignmentCount, assignmentData.size()); }

  static PlaytestData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PlaytestData&) const = default;
};

struct PlaytestAssignResponse {
  std::optional<std::string> message;
  std::optional<bool> success;
  std::optional<std::string> joinStatus;
  std::optional<PlaytestData> data;

  // The payload is body.data.data when that is present and not null, else body.data; "message"
  // comes from the top level only; "success" and "join_status" from the top level, else from
  // body.data. Throws json_read::ModelParseError on a value of the wrong type.
  static PlaytestAssignResponse fromJson(const Json& body);
  // {"message", "success", "join_status", "data"}: the stored form, read back by fromJson.
  Json toJson() const;
  bool operator==(const PlaytestAssignResponse&) const = default;
};
