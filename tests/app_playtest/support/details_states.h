/*
 * Builds a PlaytestDetailsState by hand, with a successful result and an active request, so a view
 * can be tested without running a controller.
 */
#pragma once

// Controller states of a loaded request with one day, for the details screen's views.

#include <optional>
#include <string>

#include "app/playtest/playtest_details_state.h"

namespace testing_support {

inline PlaytestDetailsState detailsState(RequestType::Value type, SessionType::Value session,
                                         std::optional<int64_t> duration = 600, std::string accepted = "0",
                                         std::string status = "", std::string surveyId = "", int64_t id = 1) {
  PlaytestDetailsState s;
  s.result = Result::success;
  PlaytestItem item;
  item.request = PlaytestRequestDetail{};
  item.request->id = id;
  item.request->requestType = RequestType(type);
  item.request->sessionType = SessionType(session);
  item.request->duration = duration;
  item.request->projectName = "Skyward";
  item.request->availabilityStatus = PlaytestAvailabilityStatus::active;
  item.response = PlaytestResponse{};
  item.response->statusToDisplay = status;
  s.response = item;
  PlaytestStatusResponse graph;
  PlaytestDayData day;
  day.totalAcceptedLength = accepted;
  // The graph here and the survey data below both use the key "1", so they describe the same day;
  // changing one key alone would split them.
  graph.dayWise = std::vector<std::pair<std::string, PlaytestDayData>>{{"1", day}};
  s.graphResponse = graph;
  SurveyData data;
  // The field keeps its default unless the caller passes an id.
  if (!surveyId.empty()) data.surveySubmissionId = surveyId;
  s.uploadResponse = SurveyResponse{{{"1", data}}};
  return s;
}

}  // namespace testing_support
