#pragma once

#include <chrono>
#include <string>

namespace platform {

// One HTTPS POST: TLS with the system's trusted certificates and a host name check, a fresh
// connection per request. `headers` are extra header lines separated by "\r\n" (without a
// trailing one). Returns the response's status code, or -1 when the host could not be
// reached, the certificate was refused or no status line came back within `timeout`.
int httpsPost(const std::string& host, int port, const std::string& path, const std::string& userAgent,
              const std::string& headers, const std::string& body,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace platform
