#pragma once

// The latest NDA of a request.

#include <cstdint>
#include <optional>
#include <string>

#include "app/utils/json_read.h"

struct NdaData {
  int64_t id = 0;       // missing or null give 0
  std::string ndaLink;  // percent-encoded address of the document; missing or null give ""

  static NdaData fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const NdaData&) const = default;
};

struct NdaResponse {
  bool success = false;  // missing or null give false
  std::optional<NdaData> data;

  static NdaResponse fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const NdaResponse&) const = default;
};
