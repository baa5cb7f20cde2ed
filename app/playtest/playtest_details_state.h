#pragma once

#include <QMetaType>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/data/remote/server_exception.h"
#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/graph_response.h"
#include "app/model/login_response.h"
#include "app/model/task_response.h"
#include "app/model/upload_response.h"

// What the playtest screens show: the loaded request and the tester's response, the day graph,
// the submissions, the stored uploads with their progress, the day's tasks and the recording
// flags. Immutable: every change is a copy.
struct PlaytestDetailsState {
  Result result = Result::loading;
  std::optional<User> user;
  std::optional<SurveyResponse> uploadResponse;
  std::optional<PlaytestStatusResponse> graphResponse;
  std::optional<TaskResponse> taskResponse;
  std::optional<bool> isTaskEnable;
  std::optional<PlaytestItem> response;
  std::map<std::string, double> progress;           // chunk path -> percentage
  std::map<std::string, std::string> progressText;  // chunk path -> "N%"
  // The stored upload record of the loaded request: {request id: [entries]}, {} when none.
  std::optional<nlohmann::ordered_json> allUploads;
  std::optional<int64_t> onGoingDay;
  int64_t tabIndex = 0;
  int64_t breaktime = 0;  // seconds left in a multi-session break
  bool isTaskCompleted = false;
  nlohmann::ordered_json downloadPercentage = nlohmann::ordered_json::object();
  std::map<std::string, double> speedKbps;  // chunk path -> KB/s
  bool hasUploadStuck = false;
  bool isRecordingPaused = false;
  bool isGameWindowOpen = false;
  // A line for the tester about the recording itself (an encoder that had to be restarted);
  // empty when there is none.
  std::string recorderNotice;
  // A recording runs (from the recorder's start until it completes or fails): no second one
  // can start meanwhile.
  bool isRecording = false;

  // One optional per field: a given value replaces the field, an absent one keeps it, so a copy
  // never sets a field back to none.
  struct Changes {
    std::optional<Result> result = std::nullopt;
    std::optional<User> user = std::nullopt;
    std::optional<SurveyResponse> uploadResponse = std::nullopt;
    std::optional<PlaytestStatusResponse> graphResponse = std::nullopt;
    std::optional<TaskResponse> taskResponse = std::nullopt;
    std::optional<bool> isTaskEnable = std::nullopt;
    std::optional<PlaytestItem> response = std::nullopt;
    std::optional<std::map<std::string, double>> progress = std::nullopt;
    std::optional<std::map<std::string, std::string>> progressText = std::nullopt;
    std::optional<nlohmann::ordered_json> allUploads = std::nullopt;
    std::optional<int64_t> onGoingDay = std::nullopt;
    std::optional<int64_t> tabIndex = std::nullopt;
    std::optional<int64_t> breaktime = std::nullopt;
    std::optional<bool> isTaskCompleted = std::nullopt;
    std::optional<nlohmann::ordered_json> downloadPercentage = std::nullopt;
    std::optional<std::map<std::string, double>> speedKbps = std::nullopt;
    std::optional<bool> hasUploadStuck = std::nullopt;
    std::optional<bool> isRecordingPaused = std::nullopt;
    std::optional<bool> isGameWindowOpen = std::nullopt;
    std::optional<std::string> recorderNotice = std::nullopt;
    std::optional<bool> isRecording = std::nullopt;
  };
  PlaytestDetailsState copyWith(const Changes& c) const;

  // The loaded request's stored list of uploads is not empty.
  bool isUploadInProgress() const;
  // The ids of the loaded request and response, when there are.
  std::optional<int64_t> requestId() const;
  std::optional<int64_t> responseId() const;
};

// Routes carry the state to the pages that show it.
Q_DECLARE_METATYPE(PlaytestDetailsState)
