#pragma once

// One upload attempt of the queue (its state; UploadService's attempt members, in
// upload_attempt.cpp, run it). The service's current attempt is its token: work of any other
// attempt is ignored.

#include <QMetaObject>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/services/upload/one_shot.h"
#include "app/services/upload/speed_tracker.h"
#include "app/services/upload/upload_service.h"
#include "app/utils/clock.h"

struct UploadService::Attempt {
  explicit Attempt(const Clock& clock) : speed(clock) {}
  std::string path;
  std::string key;
  std::string requestId;
  Entry entry;  // as the attempt began
  nlohmann::ordered_json details;
  upload::SpeedTracker speed;
  int64_t maxBytes = 0;
  // Settled by the upload's result, or failed by a watchdog or the tester's retry.
  upload::OneShot outcome;
  bool tripped = false;
  std::set<int> milestones;
  std::unique_ptr<Clock::Timer> startTimer, stallTimer, offlineTimer;
  QMetaObject::Connection connectivity;
  int lastReportedPct = -1;
  std::chrono::milliseconds lastReportAt{-1};
};
