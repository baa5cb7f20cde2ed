#pragma once

// Log lines never carry a credential: every JSON value whose key contains "token", "code",
// "secret", "password" or "key" (in any case) is written masked, and so is the Authorization
// header.

#include <string>

#include <nlohmann/json.hpp>

namespace log_masking {

inline constexpr const char* kMask = "***";

bool isSecretKey(const std::string& key);
// A body for a log line (json_read::bodyForLog): masked and clipped, and only when the logger
// logs bodies.
std::string maskBody(const nlohmann::ordered_json& body);
// An address with its credentials masked: the user-info before its host, and the value of
// every secret parameter in its query, fragment or path ("…/callback;code=…", "…/code=…").
std::string maskUrl(const std::string& url);
// A link from outside for a log line: masked as maskUrl does, and its invite code as well unless
// the link is a sign-in redirect or an invite of the query form ("/callback", "/open-pc-app"):
// the last non-empty segment of its path and, under "get-the-app", every segment from the third
// on, whatever a trailing "/" leaves after them; a malformed one
// (which no reader would split as this one does) without its query and fragment, "?…" in
// their place.
std::string linkForLog(const std::string& link);

}  // namespace log_masking
