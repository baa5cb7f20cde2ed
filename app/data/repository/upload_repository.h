#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/data/remote/api_service.h"
#include "app/data/repository/hardware_details.h"
#include "app/data/repository/repository_support.h"
#include "app/model/graph_response.h"
#include "app/model/nda_response.h"
#include "app/model/task_response.h"
#include "app/model/upload_response.h"

// A submission that went out, or may have, with no answer that says what became of it: a
// timeout, a dropped connection, an answer that cannot be read, a gateway's 502, 503 or 504. Only
// the service's list of the response's submissions tells whether it was taken.
class SubmissionUnsettled : public AppException {
 public:
  using AppException::AppException;
};

// The playtest session's calls: video submissions, upload failure notices, tasks, the
// submitted videos, the progress graph, the NDA, and the profile logout.
class UploadRepository {
 public:
  virtual ~UploadRepository() = default;
  virtual QCoro::Task<nlohmann::ordered_json> submitResponse(int64_t durationSeconds, int64_t recordStartedAt,
                                                             int64_t responseId, int64_t uploadStartedAt,
                                                             std::string videoStub) = 0;
  virtual QCoro::Task<> notifyVideoUploadFailure(int64_t requestId, int64_t sessionNumber, std::string videoStub) = 0;
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestsTask(int64_t taskId,
                                                                                int64_t completedAt) = 0;
  virtual QCoro::Task<std::optional<TaskResponse>> fetchRequestsTask(int64_t responseId, int64_t day) = 0;
  virtual QCoro::Task<SurveyResponse> getUploads(int64_t responseId, int64_t userId) = 0;
  virtual QCoro::Task<PlaytestStatusResponse> fetchGraphData(int64_t responseId) = 0;
  virtual QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestNDA(int64_t responseId,
                                                                              int64_t ndaApprovedId) = 0;
  virtual QCoro::Task<NdaResponse> fetchRequestNdaDetails(int64_t requestId) = 0;
  virtual QCoro::Task<nlohmann::ordered_json> logout() = 0;
};

class UploadRepositoryImpl : public UploadRepository {
 public:
  // Throws std::logic_error when the GraphQL client has not been created yet.
  explicit UploadRepositoryImpl(std::shared_ptr<ApiService> api, repository::Sleeper sleep = repository::realSleeper(),
                                HardwareQuery hardware = hardware_query::thisMachine());

  // Up to three attempts, 1 s and then 2 s apart, with one body built once. An attempt is
  // followed by another only when the service itself answered it with a failure status (a
  // gateway's does not count; see refusedWithoutTaking): one whose
  // outcome is unknown ends the call with SubmissionUnsettled, and one not sent because its
  // tester has left with SessionChangedError.
  QCoro::Task<nlohmann::ordered_json> submitResponse(int64_t durationSeconds, int64_t recordStartedAt,
                                                     int64_t responseId, int64_t uploadStartedAt,
                                                     std::string videoStub) override;
  // Never fails: a failure is logged and dropped.
  QCoro::Task<> notifyVideoUploadFailure(int64_t requestId, int64_t sessionNumber, std::string videoStub) override;
  // Never fail: absent on any failure.
  QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestsTask(int64_t taskId, int64_t completedAt) override;
  QCoro::Task<std::optional<TaskResponse>> fetchRequestsTask(int64_t responseId, int64_t day) override;
  QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestNDA(int64_t responseId,
                                                                      int64_t ndaApprovedId) override;

  QCoro::Task<SurveyResponse> getUploads(int64_t responseId, int64_t userId) override;
  QCoro::Task<PlaytestStatusResponse> fetchGraphData(int64_t responseId) override;
  QCoro::Task<NdaResponse> fetchRequestNdaDetails(int64_t requestId) override;
  QCoro::Task<nlohmann::ordered_json> logout() override;

  static constexpr int kAttempts = 3;

 private:
  std::shared_ptr<ApiService> api_;
  repository::Sleeper sleep_;
  HardwareQuery hardware_;
};
