/*
 * Carries a playtest session's calls to the server; the methods differ in what a failure does.
 * Submitting a video is retried, but only while the server is known to have taken nothing. The
 * upload failure notice, the two task calls and the NDA approval log a failure and end quietly or
 * with nullopt, while the remaining reads and the logout throw with a prefix. Methods copy the
 * members they need into locals first and work from those across their awaits.
 */
#include "app/data/repository/upload_repository.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/utils/common_utils.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"

using Json = nlohmann::ordered_json;
using common_utils::logger;

UploadRepositoryImpl::UploadRepositoryImpl(std::shared_ptr<ApiService> api, repository::Sleeper sleep,
                                           HardwareQuery hardware)
    : api_(std::move(api)), sleep_(std::move(sleep)), hardware_(std::move(hardware)) {
  repository::requireGraphQLClient("UploadRepositoryImpl", api_.get());
}

// The two failures that tell the caller what became of a submission leave as they are; any
// other leaves as an AppException with the call's prefix.
void rethrowSubmissionFailure(std::exception_ptr error) {
  // Rethrowing is how the type is found; the bare `throw;` then passes on the original object, so
  // callers can still catch it by its own type.
  try {
    std::rethrow_exception(error);
  } catch (const SubmissionUnsettled&) {
    throw;
  } catch (const SessionChangedError&) {
    throw;
  } catch (...) {
    repository::rethrowPrefixed("Error submitting playtest requests: ", error);
  }
}

QCoro::Task<Json> UploadRepositoryImpl::submitResponse(int64_t durationSeconds, int64_t recordStartedAt,
                                                       int64_t responseId, int64_t uploadStartedAt,
                                                       std::string videoStub) {
  auto api = api_;
  auto sleep = sleep_;
  auto hardware = hardware_;
  co_return co_await repository::failingThrough(&rethrowSubmissionFailure, [&]() -> QCoro::Task<Json> {
    // Read inside the guarded lambda, so a failure here gets the prefix too, before anything has
    // been sent.
    const HeadphoneState headphones = co_await api->prefs().getHeadphoneState();
    HardwareDetails details;
    try {
      details = HardwareDetails::parse(co_await hardware());
    } catch (...) {
      details = HardwareDetails{};  // "Unknown" for all four
    }
    Json body = Json::object();
    body["playtest_response_id"] = responseId;
    body["response_video_duration"] = durationSeconds;
    body["upload_started_at_epoch"] = uploadStartedAt;
    body["record_started_at_epoch"] = recordStartedAt;
    body["response_video_stub"] = videoStub;
    body["device_platform"] = "PC";
    // Any state other than connected goes as false.
    body["is_headphones_connected"] = headphones == HeadphoneState::connected;
    body["user_device_details"] = details.toKeyValueList();

    // Outlives the handlers, because the log line and the final message need the newest failure
    // after them.
    std::exception_ptr last;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      std::optional<Json> answer;
      // Starts false on each attempt, so only a transport error that refusedWithoutTaking accepts
      // allows another send. An unreadable answer counts as unsettled.
      bool refused = false;  // the service itself answered with a failure status: it took nothing
      try {
        // `body` is not moved, since a later attempt sends it again.
        answer = co_await api->post("playtest/api/request-response/submission", body);
      } catch (const HttpTransportError& e) {
        last = std::current_exception();
        refused = refusedWithoutTaking(e);
      } catch (const SessionChangedError&) {
        // Passed on at once; falling through to the check below would report it as
        // SubmissionUnsettled.
        throw;
      } catch (...) {
        last = std::current_exception();
      }
      // For example, a refused first attempt is followed by a 1 s pause and a second one; if that
      // times out, the call ends as unsettled and the third is not sent.
      if (answer) co_return std::move(*answer);
      const std::string failure = errorText(last);
      logger().e("submitResponse attempt " + std::to_string(attempt) + "/" + std::to_string(kAttempts) +
                 " failed: " + failure);
      // Sending it again might count the video twice: only a look-up can tell.
      if (!refused) throw SubmissionUnsettled("Submission of " + videoStub + " unsettled: " + failure);
      if (attempt < kAttempts) {
        logger().w("Sending the submission of " + videoStub + " again in " + std::to_string(attempt) +
                   " s: the service refused it without taking it");
        co_await sleep(std::chrono::seconds(attempt));
      }
    }
    // Reached only when every attempt was refused, so this plain AppException, unlike
    // SubmissionUnsettled, means that nothing was taken.
    throw AppException("Submit response failed after " + std::to_string(kAttempts) + " attempts: " + errorText(last));
  });
}

QCoro::Task<> UploadRepositoryImpl::notifyVideoUploadFailure(int64_t requestId, int64_t sessionNumber,
                                                             std::string videoStub) {
  auto api = api_;
  // The answer is not looked at; only a throw counts as a failure.
  try {
    Json bodyArg = Json{
        {"request_id", requestId}, {"session_number", sessionNumber}, {"video_stub", videoStub}, {"platform", "PC"}};
    co_await api->post("playtest/api/request-response/schedule/video-upload-failure", std::move(bodyArg));
  } catch (...) {
    logger().e("Error in notifyVideoUploadFailure: " + errorText(std::current_exception()));
  }
}

QCoro::Task<std::optional<Json>> UploadRepositoryImpl::submitRequestsTask(int64_t taskId, int64_t completedAt) {
  auto api = api_;
  try {
    Json bodyArg = Json{{"completedAt", completedAt}};
    // Awaited inside the try: handing the task back unawaited would let its failure bypass the
    // handler.
    co_return co_await api->put(
        "playtest/api/request-response/user-task-responses/" + std::to_string(taskId) + "/complete",
        std::move(bodyArg));
  } catch (...) {
    logger().e("Error in submitRequestsTask: " + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<TaskResponse>> UploadRepositoryImpl::fetchRequestsTask(int64_t responseId, int64_t day) {
  auto api = api_;
  try {
    // The path takes the response id and the day, so 12 and 3 end in "/12/3"; submitRequestsTask
    // puts a task id at the same place, followed by "/complete".
    Json answer = co_await api->get("playtest/api/request-response/user-task-responses/" + std::to_string(responseId) +
                                    "/" + std::to_string(day));
    // Comes before the parsing, so an answer that is not an object ends in the log and as nullopt.
    json_read::requireObject(answer, "TaskResponse");
    co_return TaskResponse::fromJson(answer);
  } catch (...) {
    logger().e("Error in fetchRequestsTask: " + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<SurveyResponse> UploadRepositoryImpl::getUploads(int64_t responseId, int64_t userId) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<SurveyResponse> {
    // The response id comes first in the path, then the user id.
    Json answer = co_await api->get("playtest/api/request-response/response-submission/" + std::to_string(responseId) +
                                    "/" + std::to_string(userId));
    co_return SurveyResponse::fromJson(answer);
  });
}

QCoro::Task<PlaytestStatusResponse> UploadRepositoryImpl::fetchGraphData(int64_t responseId) {
  auto api = api_;
  co_return co_await repository::failingWith("Error : ", [&]() -> QCoro::Task<PlaytestStatusResponse> {
    Json answer = co_await api->get("playtest/api/request-response/response-graph/" + std::to_string(responseId));
    co_return PlaytestStatusResponse::fromJson(answer);
  });
}

QCoro::Task<std::optional<Json>> UploadRepositoryImpl::submitRequestNDA(int64_t responseId, int64_t ndaApprovedId) {
  auto api = api_;
  try {
    // May be absent; `ip_address` then goes as null and the approval is still sent.
    auto ip = common_utils::getIpAddress();
    Json bodyArg =
        Json{{"response_id", responseId}, {"nda_approved_id", ndaApprovedId}, {"ip_address", ip ? Json(*ip) : Json()}};
    co_return co_await api->post("playtest/api/request/nda/approve", std::move(bodyArg));
  } catch (...) {
    logger().e("Error in submitRequestNDA: " + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<NdaResponse> UploadRepositoryImpl::fetchRequestNdaDetails(int64_t requestId) {
  auto api = api_;
  co_return co_await repository::failingWith("Error : ", [&]() -> QCoro::Task<NdaResponse> {
    // Sent as a query parameter, unlike the ids in the paths above.
    QueryParams queryArg = QueryParams{{"request_id", std::to_string(requestId)}};
    Json answer = co_await api->get("playtest/api/request/nda/latest", std::move(queryArg));
    co_return NdaResponse::fromJson(answer);
  });
}

QCoro::Task<Json> UploadRepositoryImpl::logout() {
  auto api = api_;
  co_return co_await repository::failingWith("Error : ", [&]() -> QCoro::Task<Json> {
    auto& prefs = api->prefs();
    // This is the device id BottomNavBloc stores after a successful registration. A missing device
    // or user id goes as null and does not stop the logout. Nothing stored is cleared here.
    auto deviceToken = prefs.getPcDeviceUdid();
    auto userId = co_await prefs.getUserId();
    Json bodyArg =
        Json{{"deviceToken", deviceToken ? Json(*deviceToken) : Json()}, {"userId", userId ? Json(*userId) : Json()}};
    co_return co_await api->post("playtest/api/user/logout", std::move(bodyArg));
  });
}
