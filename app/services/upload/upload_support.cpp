#include "app/services/upload/upload_support.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>

namespace upload {

void detach(QCoro::Task<> task, std::string what) {
  [](QCoro::Task<> task, std::string what) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      log().w(what + e.what());
    }
  }(std::move(task), std::move(what));
}

QCoro::Task<> noted(QCoro::Task<> task, std::string what) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    log().w(what + e.what());
  }
}

std::string speedText(double kbps) { return kbps > 0 ? fmt::format("{:.2f}", kbps) : "0"; }

int percentOf(int64_t transferred, int64_t total) {
  if (total <= 0 || transferred <= 0) return 0;
  const double pct = std::round(static_cast<double>(transferred) * 100.0 / static_cast<double>(total));
  return pct >= 100.0 ? 100 : static_cast<int>(pct);
}

std::string detailsText(const nlohmann::ordered_json& details) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : details.items()) {
    if (!first) out += ", ";
    first = false;
    out += k + ": " + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out + "}";
}

std::string fileNameOf(const std::string& key) {
  const auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace upload
