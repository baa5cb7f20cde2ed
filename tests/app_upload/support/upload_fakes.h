/*
 * Stands in for the network state, the cloud storage and the backend, so upload code runs with
 * none of them present. A test steers the fakes through public fields and setters, and reads what
 * was asked of them from vectors that grow in call order. Each uploadFile() call yields an Upload
 * whose result() stays pending until the test, a cancel or autoSucceed settles it. The
 * repository's coroutines never suspend: they answer or throw at once, from the fields as they
 * stand at the call.
 */
#pragma once

// Fakes for the upload queue: a connectivity source, a cloud storage whose uploads the test
// settles step by step, and an upload repository that answers submissions as told.

#include <QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/data/repository/upload_repository.h"
#include "app/services/upload/connectivity.h"
#include "app/services/upload/one_shot.h"
#include "app/services/upload/upload_storage.h"
#include "app/utils/clock.h"

namespace testing_support {

class FakeConnectivity : public Connectivity {
 public:
  bool isOnline() const override { return online_; }
  void set(bool online) {
    // Setting the current value again emits nothing, so listeners hear real changes only.
    if (online == online_) return;
    // Stored before the signal goes out, so a slot that asks isOnline() already gets the new
    // value.
    online_ = online;
    emit onlineChanged(online);
  }

 private:
  bool online_ = true;
};

// A storage whose every upload waits for the test: report progress, succeed or fail it.
class FakeStorage : public upload::UploadStorage {
 public:
  struct Upload : upload::StorageUpload {
    std::string path, key;
    Progress onProgress;
    // The one point where an upload ends: result() waits on it, and succeed(), fail() and cancel()
    // settle it.
    upload::OneShot done;
    bool cancelled = false;
    bool cancelHangs = false;
    std::chrono::milliseconds startedAt{0};
    QCoro::Task<> result() override { co_await done; }
    QCoro::Task<> cancel() override {
      // Set before the possible hang, so a test can see the request even when the cancel never
      // finishes.
      cancelled = true;
      // Nothing else holds this temporary, so nobody can complete it. The line below is then not
      // reached, and result() stays pending as well.
      if (cancelHangs) co_await upload::OneShot();  // never completes
      done.fail(std::make_exception_ptr(std::runtime_error("cancelled")));
    }
    // Passes the numbers on unchecked, so a test can report 0 of 0 bytes, or report after the
    // upload was abandoned.
    void progress(int64_t transferred, int64_t total) { onProgress(transferred, total); }
    void succeed() { done.complete(); }
    void fail(std::exception_ptr e) { done.fail(std::move(e)); }
    void failStorage(const std::string& message = "503 SlowDown") {
      fail(std::make_exception_ptr(upload::StorageError(upload::StorageError::Kind::storage, message)));
    }
  };

  // Keeps a reference, so the clock must outlive the storage.
  explicit FakeStorage(const Clock& clock) : clock_(clock) {}

  std::shared_ptr<upload::StorageUpload> uploadFile(const std::string& path, const std::string& key,
                                                    Progress onProgress) override {
    auto u = std::make_shared<Upload>();
    u->path = path;
    u->key = key;
    u->onProgress = std::move(onProgress);
    u->startedAt = clock_.now();
    uploads.push_back(u);
    // Settled before the caller has the handle, so its later wait on result() finds the outcome
    // already there.
    if (autoSucceed) u->succeed();
    return u;
  }
  // Needs at least one started upload, as back() on an empty vector is undefined. The reference
  // survives growth of the vector, but clearing it may free the object.
  Upload& last() { return *uploads.back(); }

  std::vector<std::shared_ptr<Upload>> uploads;
  bool autoSucceed = false;

 private:
  const Clock& clock_;
};

class FakeUploadRepository : public UploadRepository {
 public:
  struct Submission {
    int64_t seconds, recordStart, responseId, uploadStart;
    std::string stub;
  };
  // The answer to the next submissions; a null answer throws (the repository gave up).
  std::function<nlohmann::ordered_json()> answer = [] { return nlohmann::ordered_json{{"success", true}}; };
  std::vector<Submission> submissions;

  QCoro::Task<nlohmann::ordered_json> submitResponse(int64_t seconds, int64_t recordStart, int64_t responseId,
                                                     int64_t uploadStart, std::string stub) override {
    // Recorded before the answer is produced, so a submission that then throws is counted too.
    submissions.push_back({seconds, recordStart, responseId, uploadStart, stub});
    // Calling an empty std::function throws std::bad_function_call, which the task carries to
    // whoever awaits it.
    co_return answer();
  }
  QCoro::Task<> notifyVideoUploadFailure(int64_t requestId, int64_t session, std::string stub) override {
    // Kept even when the call fails below, so repeated attempts can be counted.
    failureNotices.push_back({requestId, session, stub});
    if (failureNoticeFails) throw std::runtime_error("503 Service Unavailable");
    co_return;
  }
  struct FailureNotice {
    int64_t requestId, session;
    std::string stub;
  };
  std::vector<FailureNotice> failureNotices;
  bool failureNoticeFails = false;
  QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestsTask(int64_t taskId, int64_t) override {
    completedTasks.push_back(taskId);
    co_return taskAnswer;
  }
  QCoro::Task<std::optional<TaskResponse>> fetchRequestsTask(int64_t responseId, int64_t day) override {
    taskFetches.push_back({responseId, day});
    co_return tasks;
  }
  QCoro::Task<SurveyResponse> getUploads(int64_t responseId, int64_t userId) override {
    uploadQueries.push_back({responseId, userId});
    if (uploadsFail) throw std::runtime_error("submissions unavailable");
    SurveyResponse answer = uploads;  // a copy: co_return would move the member itself out
    co_return answer;
  }
  QCoro::Task<PlaytestStatusResponse> fetchGraphData(int64_t) override {
    if (graphFail) throw std::runtime_error("graph unavailable");
    co_return graph;
  }
  QCoro::Task<std::optional<nlohmann::ordered_json>> submitRequestNDA(int64_t, int64_t) override {
    co_return std::nullopt;
  }
  QCoro::Task<NdaResponse> fetchRequestNdaDetails(int64_t) override { co_return NdaResponse{}; }
  QCoro::Task<nlohmann::ordered_json> logout() override { co_return nlohmann::ordered_json::object(); }

  // For the session controller's tests.
  std::optional<nlohmann::ordered_json> taskAnswer = nlohmann::ordered_json{{"success", true}};
  // Empty until a test fills it, so fetchRequestsTask() answers nullopt by default.
  std::optional<TaskResponse> tasks;
  std::vector<std::pair<int64_t, int64_t>> taskFetches;
  std::vector<int64_t> completedTasks;
  PlaytestStatusResponse graph;
  bool graphFail = false;
  bool uploadsFail = false;
  SurveyResponse uploads;                                  // the submissions the service lists
  std::vector<std::pair<int64_t, int64_t>> uploadQueries;  // response id, user id
};

}  // namespace testing_support
