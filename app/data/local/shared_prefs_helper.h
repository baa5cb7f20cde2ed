#pragma once

#include <QCoroTask>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/data/local/key_value_store.h"
#include "app/data/local/record_lock.h"
#include "app/data/local/upload_records.h"
#include "app/model/invite_response.h"
#include "app/model/login_response.h"
#include "app/model/notification_model.h"

namespace protect {
class DataProtector;
}

enum class HeadphoneState { connected, disconnected, none };
enum class SttStatus { inProgress, completed, none };

std::string headphoneStateName(HeadphoneState state);
std::string sttStatusName(SttStatus status);

// The single accessor of the persistent per-user key-value store: the session, screen flags,
// stored notifications, the push registration of this PC and the upload records. Everything
// runs on the application's logic thread.
class SharedPrefsHelper {
 public:
  // The helper over `store` (the composition root opens the store at its default path).
  explicit SharedPrefsHelper(std::shared_ptr<local::KeyValueStore> store);
  SharedPrefsHelper(const SharedPrefsHelper&) = delete;
  SharedPrefsHelper& operator=(const SharedPrefsHelper&) = delete;

  // The store underneath, for the few owners that keep their own keys in it directly.
  const std::shared_ptr<local::KeyValueStore>& keyValueStore() const { return store_; }

  // Key names, in the order of the store's table.
  const std::string fcmToken = "FCM_TOKEN";
  const std::string vorlaDashboard = "VORLA_DASHBOARD";
  const std::string joinedCompanyResponse = "joined_company_response";
  const std::string inviteCode = "invite_code";
  const std::string isTaskEnable = "is_task_enable";
  const std::string jwtToken = "JWT_TOKEN_V2";
  const std::string loginType = "loginType";
  const std::string onboarding = "onboarding";
  const std::string login = "login";
  const std::string userIdKey = "USER_ID";
  const std::string userDetails = "USER_DETAILS_P";
  const std::string notification = "notification";
  const std::string ndaSigned = "nda_signed";
  const std::string hasTooltipShown = "has_tooltip_shown";
  const std::string hasMultiSessionDialogShownKey = "has_multiSession_dialog_shown";
  const std::string hasConceptTestingDialog = "has_concept_testing_dialog_key";
  const std::string currentRequestId = "current_request_id_key";
  const std::string comingFromDeeplink = "coming_from_deeplink_key";
  const std::string timeZone = "time_zone_key";
  const std::string dialogKey = "dialogKey";
  const std::string sttStatus = "stt_status_key";
  const std::string headphoneState = "headphone_state_key";
  const std::string refreshToken = "refresh_token_key";
  const std::string onboardingStep = "onboarding_step_key";
  const std::string pcDeviceUdid = "PC_DEVICE_UDID";
  const std::string pcDeviceUdidUserId = "PC_DEVICE_UDID_USER_ID";

  // Readies the store for the synchronous accessors; run it first at start-up.
  QCoro::Task<> init();

  // --- session ---
  // Writes the user record {"user": ...}, then USER_ID.
  QCoro::Task<> saveUser(OnResponseCurrentUser response);
  // Absent for an absent or empty record; a record that does not decode is logged and absent.
  QCoro::Task<std::optional<User>> getUser();
  // Like getUser on the cached store, except that an empty record is a (logged) decode failure.
  std::optional<User> getUserSync();
  QCoro::Task<> updateUser(std::optional<int64_t> dob, std::optional<std::string> username);
  QCoro::Task<std::optional<std::string>> getUserId();
  QCoro::Task<> resetUser();

  QCoro::Task<std::optional<std::string>> getAuthToken();
  std::optional<std::string> getAuthTokenSync();
  QCoro::Task<> setAuthToken(std::string token);
  QCoro::Task<std::optional<std::string>> getRefreshToken();
  QCoro::Task<> setRefreshToken(std::string token);
  QCoro::Task<> saveTokens(std::string accessToken, std::string refreshToken);

  std::optional<std::string> getFcmToken();
  QCoro::Task<> setFcmToken(std::string token);
  QCoro::Task<std::optional<std::string>> getLoginType();
  QCoro::Task<std::optional<std::string>> getInviteCode();
  QCoro::Task<> setInviteCode(std::string code);

  // --- flags ---
  QCoro::Task<> isComingFromDeepLink(bool flag);
  QCoro::Task<std::optional<bool>> getIsComingFromDeepLink();
  QCoro::Task<> setOnboardingStep(std::optional<std::string> step);
  QCoro::Task<std::optional<std::string>> getOnboardingStep();
  QCoro::Task<> setSttStatus(SttStatus status);
  QCoro::Task<SttStatus> getSttStatus();
  // Once `disconnected` is stored, `connected` no longer replaces it.
  QCoro::Task<> setHeadphoneState(HeadphoneState state);
  // Stores it without waiting for the store; a failure is logged, nothing else depends on it.
  void setHeadphoneStateInBackground(HeadphoneState state);
  QCoro::Task<HeadphoneState> getHeadphoneState();
  QCoro::Task<> setTimeZone(std::optional<std::string> zone);
  QCoro::Task<std::optional<std::string>> getTimeZone();
  QCoro::Task<> seCurrentRequestId(std::optional<std::string> requestId);
  QCoro::Task<> setNdaSignedForRequest(bool flag, std::string responseId);
  QCoro::Task<std::optional<bool>> isNdaSigned(std::string responseId);
  QCoro::Task<> setTaskEnabledForRequest(std::string requestId);
  QCoro::Task<std::optional<bool>> isTaskEnabled(std::string requestId);
  QCoro::Task<> setHasLongitudinalTooltip(std::string id);
  QCoro::Task<std::optional<bool>> hasLongitudinalTooltipShown(std::string id);
  QCoro::Task<> setMultiSessionDialogShown(std::string id);
  QCoro::Task<std::optional<bool>> hasMultiSessionDialogShown(std::string id);
  QCoro::Task<> saveConceptTestDialogStatus();
  QCoro::Task<std::optional<bool>> getConceptTestDialogStatus();
  // Stores the notification as it was read, its texts cut for the screen (NotificationData::
  // fromJson), so that no text from outside grows the store beyond what a banner can show.
  QCoro::Task<> saveNotification(NotificationData data, int type);
  // Throws on stored text that is not a JSON object. The texts come back cut, also those of a
  // notification stored whole by an earlier version.
  QCoro::Task<std::optional<NotificationData>> getNotification(int type);
  QCoro::Task<> removeNotification(int type);
  // The types with a stored notification, in the order their slots were first written.
  std::vector<int> storedNotificationTypes() const;

  // Writes without waiting for the save; an encoding failure is logged and writes nothing.
  void saveJoinedStudioResponse(const PlaytestAssignResponse& response);
  // Throws on stored text that is not JSON; a JSON value that is not an object reads absent.
  QCoro::Task<std::optional<PlaytestAssignResponse>> getJoinedStudioResponse();

  std::optional<std::string> getPcDeviceUdid();
  void setPcDeviceUdid(std::string udid);
  std::optional<std::string> getPcDeviceUdidUserId();
  void setPcDeviceUdidUserId(std::string userId);

  // --- wipes ---
  QCoro::Task<> clearSensitiveData();
  // The sign-out wipe: everything of clearSensitiveData plus the user, keeping the invite code.
  QCoro::Task<> clearSharedPreferences();

  // --- upload records (upload_records.h; defined in upload_records.cpp) ---
  QCoro::Task<> saveUpload(std::string requestId, UploadQueueEntry entry);
  QCoro::Task<> removeUpload(std::string requestId, std::string path);
  QCoro::Task<> updateUploadDuration(std::string requestId, std::string uniqueId, std::string duration);
  QCoro::Task<> updateProgress(std::string requestId, std::string path, std::string progress, std::string speed);
  QCoro::Task<> resetSpeed(std::string requestId, std::string path);
  QCoro::Task<> setQueueState(std::string requestId, std::string path, std::string queueState);
  QCoro::Task<bool> removeEntryForPath(std::string path);
  QCoro::Task<std::optional<UploadQueueEntry>> getUniqueIdForPath(std::string path);
  QCoro::Task<nlohmann::ordered_json> getAllUploads(std::string requestId);
  QCoro::Task<nlohmann::ordered_json> getAllUploadDataForUser();
  QCoro::Task<int64_t> getTotalPendingUploadDuration(std::string requestId);
  QCoro::Task<> setUploadState(std::string uniqueId, UploadState state);
  QCoro::Task<UploadState> getUploadState(std::string uniqueId);
  QCoro::Task<> clearUploadState(std::string uniqueId);
  QCoro::Task<int64_t> incrementDurationFailCount(std::string path);
  QCoro::Task<> clearDurationFailCount(std::string path);
  QCoro::Task<bool> getIsRetry(std::string path);
  QCoro::Task<> clearIsRetry(std::string path);

  // Record locks currently held or awaited (they are dropped once idle).
  size_t activeRecordLocks() const { return locks_.size(); }

 private:
  std::shared_ptr<local::KeyValueStore> store() { return store_; }
  std::shared_ptr<local::KeyValueStore> cachedStore();  // once init() has run
  std::optional<User> decodeUser(const std::string& text);
  std::optional<std::string> readProtected(local::KeyValueStore& store, const std::string& key);
  QCoro::Task<> writeProtected(std::string key, std::string value);
  QCoro::Task<std::string> userIdForWrite();
  QCoro::Task<std::string> userIdForRead();
  QCoro::Task<> removeByPrefix(const std::string& prefix);

  // Read-change-write of one record under its lock. `change` gets the request's list and
  // returns the list to store (nullopt removes the member).
  using ListChange = std::function<std::optional<nlohmann::ordered_json>(nlohmann::ordered_json list)>;
  QCoro::Task<> updateRecord(std::string requestId, bool createIfAbsent, ListChange change);

  std::shared_ptr<local::KeyValueStore> store_;
  bool initialized_ = false;
  local::RecordLocks locks_;
};
