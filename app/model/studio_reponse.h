#pragma once

// The studios the tester belongs to.

#include <optional>
#include <string>
#include <vector>

#include "app/utils/json_read.h"

struct StudioData {
  std::optional<std::string> name;
  std::optional<std::string> userOwnerName;
  std::optional<std::string> userOwnerEmail;
  std::optional<std::string> avatar;
  std::optional<bool> isUserBlocked;

  static StudioData fromJson(const Json& json);
  bool operator==(const StudioData&) const = default;
};

struct StudioListResponse {
  // Whether the tester has already joined through the maker's own join call.
  std::optional<bool> isVorlaMember;
  std::vector<StudioData> data;  // "data" must be a list of objects

  static StudioListResponse fromJson(const Json& json);
  bool operator==(const StudioListResponse&) const = default;
};
