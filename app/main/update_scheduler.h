#pragma once

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/windows_update_service.h"
#include "app/utils/clock.h"

namespace main {

// When the application looks for a newer build after start-up: every 4 hours, and on a
// resume at least 15 minutes after the last such check. A found build opens the update popup
// 3 s later when a navigator is on screen.
class UpdateScheduler {
 public:
  static constexpr std::chrono::seconds kPeriod{14400};
  static constexpr std::chrono::seconds kResumeGap{900};
  static constexpr std::chrono::seconds kPopupDelay{3};

  using Check = std::function<QCoro::Task<std::optional<WindowsUpdateManifest>>()>;
  using ShowPopup = std::function<void(const WindowsUpdateManifest&)>;

  UpdateScheduler(Clock& clock, Check check, ShowPopup showPopup);

  // Checks unless a check ran less than `minGap` ago. The time is taken before checking, so a
  // failed check counts as a run.
  QCoro::Task<> runWindowsUpdateCheck(std::chrono::milliseconds minGap = std::chrono::milliseconds(0));
  // Starts the periodic check; it runs for the rest of the process.
  void startPeriodicChecks();
  // Opens the popup after the delay (nothing when no navigator is mounted then).
  void showWindowsUpdatePopup(const WindowsUpdateManifest& manifest);

  std::optional<std::chrono::milliseconds> lastCheck() const { return lastCheck_; }

 private:
  void scheduleTick();

  Clock& clock_;
  Check check_;
  ShowPopup showPopup_;
  std::optional<std::chrono::milliseconds> lastCheck_;
  std::unique_ptr<Clock::Timer> periodic_;
  std::vector<std::unique_ptr<Clock::Timer>> popupTimers_;
};

}  // namespace main
