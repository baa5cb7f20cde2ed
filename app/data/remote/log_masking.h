#pragma once

// Log lines never carry a credential: every JSON value whose key contains "token", "code",
// "secret", "password" or "key" (in any case) is written masked, and so is the Authorization
// header.

#include <string>

#include <nlohmann/json.hpp>

namespace log_masking {

inline constexpr const char* kMask = "***";

bool isSecretKey(const std::string& key);
// A copy with every secret value (at any depth) replaced by kMask.
nlohmann::ordered_json maskJson(const nlohmann::ordered_json& value);
// A body for a log line: JSON text masked; text that is not JSON as it is.
std::string maskBodyText(const std::string& text);
std::string maskBody(const nlohmann::ordered_json& body);
// An address with the values of secret query parameters masked.
std::string maskUrl(const std::string& url);

}  // namespace log_masking
