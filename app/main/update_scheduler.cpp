#include "app/main/update_scheduler.h"

#include <exception>

#include "app/utils/logger.h"

namespace main {

UpdateScheduler::UpdateScheduler(Clock& clock, Check check, ShowPopup showPopup)
    : clock_(clock), check_(std::move(check)), showPopup_(std::move(showPopup)) {}

QCoro::Task<> UpdateScheduler::runWindowsUpdateCheck(std::chrono::milliseconds minGap) {
  const auto now = clock_.now();
  if (lastCheck_ && now - *lastCheck_ < minGap) co_return;
  lastCheck_ = now;
  std::optional<WindowsUpdateManifest> manifest;
  try {
    manifest = co_await check_();
  } catch (const std::exception& e) {
    common_utils::logger().w(std::string("Update check failed: ") + e.what());
  }
  if (manifest) showWindowsUpdatePopup(*manifest);
}

void UpdateScheduler::startPeriodicChecks() { scheduleTick(); }

void UpdateScheduler::scheduleTick() {
  periodic_ = clock_.singleShot(kPeriod, [this] {
    scheduleTick();
    runWindowsUpdateCheck();  // not awaited: a slow check never delays the next tick
  });
}

void UpdateScheduler::showWindowsUpdatePopup(const WindowsUpdateManifest& manifest) {
  // Popups are not merged: every check that finds a build opens its own.
  popupTimers_.push_back(clock_.singleShot(kPopupDelay, [this, manifest] {
    if (showPopup_) showPopup_(manifest);
  }));
}

}  // namespace main
