#pragma once

// The tasks of the tester's response.

#include <cstdint>
#include <string>
#include <vector>

#include <QDateTime>

#include "app/utils/json_read.h"

struct Task {
  int64_t id = 0;
  bool isCompleted = false;
  QDateTime updatedAt;  // from ISO-8601; an unparsable text throws
  std::string taskTitle;
  int64_t taskOrder = 0;

  static Task fromJson(const Json& json);  // every key required
  Json toJson() const;
  bool operator==(const Task&) const = default;
};

struct TaskResponse {
  std::vector<Task> data;  // "data" must be a list of objects

  static TaskResponse fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const TaskResponse&) const = default;
};
