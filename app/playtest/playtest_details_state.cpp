/*
 * Copies and queries the screen state without changing the object it is called on: a caller fills
 * in only the fields it wants changed, and copyWith lays them over a copy of the current state.
 */
#include "app/playtest/playtest_details_state.h"

#include "app/common/bloc.h"

using bloc::assignIfSet;

PlaytestDetailsState PlaytestDetailsState::copyWith(const Changes& c) const {
  PlaytestDetailsState s = *this;
  assignIfSet(s.result, c.result);
  assignIfSet(s.user, c.user);
  assignIfSet(s.uploadResponse, c.uploadResponse);
  assignIfSet(s.graphResponse, c.graphResponse);
  assignIfSet(s.taskResponse, c.taskResponse);
  assignIfSet(s.isTaskEnable, c.isTaskEnable);
  assignIfSet(s.response, c.response);
  assignIfSet(s.progress, c.progress);
  assignIfSet(s.progressText, c.progressText);
  assignIfSet(s.allUploads, c.allUploads);
  assignIfSet(s.onGoingDay, c.onGoingDay);
  assignIfSet(s.tabIndex, c.tabIndex);
  assignIfSet(s.breaktime, c.breaktime);
  assignIfSet(s.isTaskCompleted, c.isTaskCompleted);
  assignIfSet(s.downloadPercentage, c.downloadPercentage);
  assignIfSet(s.speedKbps, c.speedKbps);
  assignIfSet(s.hasUploadStuck, c.hasUploadStuck);
  assignIfSet(s.isRecordingPaused, c.isRecordingPaused);
  assignIfSet(s.isGameWindowOpen, c.isGameWindowOpen);
  assignIfSet(s.recorderNotice, c.recorderNotice);
  assignIfSet(s.isRecording, c.isRecording);
  return s;
}

bool PlaytestDetailsState::isUploadInProgress() const {
  // Looks at the first entry only: {"42": [a]} gives true, while {"42": []}, {} and a missing
  // value give false.
  if (!allUploads || !allUploads->is_object() || allUploads->empty()) return false;
  const auto& first = allUploads->begin().value();
  return first.is_array() && !first.empty();
}

std::optional<int64_t> PlaytestDetailsState::requestId() const {
  // The item and the request inside it may each be absent, and so may the id itself, so an empty
  // result has three possible causes.
  if (!response || !response->request) return std::nullopt;
  return response->request->id;
}

std::optional<int64_t> PlaytestDetailsState::responseId() const {
  if (!response || !response->response) return std::nullopt;
  return response->response->id;
}
