#pragma once

#include <QCoroTask>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/services/segment_windows_client.h"

class DeviceInfoService;
class SharedPrefsHelper;

// The analytics facade. Callers never wait for the sending: track adds the common properties
// and starts the collector call without waiting for it.
class AnalyticsHelper {
 public:
  using Props = nlohmann::ordered_json;
  using Opt = std::optional<std::string>;

  // `prefs` gives the signed-in user; `deviceInfo` the device id of every event.
  AnalyticsHelper(std::unique_ptr<SegmentWindowsClient> client, SharedPrefsHelper& prefs,
                  DeviceInfoService& deviceInfo);

  std::unique_ptr<SegmentWindowsClient> windowsAnalytics;

  // Adds "UserId" (with a stored user), "isLoggedIn", "source" and "device_id" (when the device
  // id can be read), replacing caller values under those keys; completes when they are added.
  QCoro::Task<> track(std::string event, Props properties = Props::object());
  // Identifies the stored user, if any, for the rest of the run.
  QCoro::Task<> setIdentity();

  void trackSignedIn(std::string loginType);
  void trackSignedUp(std::string loginType);
  void trackSignedOut(std::string loginType);
  void trackLoginAttempted(std::string loginType);
  void trackViewedPlaytest();
  void trackViewedPlaytestHomepage();
  void trackViewedPlaytestRequest(std::string name, std::string page, std::string title);
  void trackViewedPlaytestProfile();
  void trackViewedPlaytestForm(std::string path);
  void trackViewedAcceptAgreements(std::string title);
  void trackViewedPopup(std::string name, Opt page = {}, Opt title = {}, Opt details = {});
  void trackCTAClicked(std::string page, std::string targetAction, Opt targetType = {}, Opt targetName = {},
                       Opt title = {});
  void trackLinkClicked(std::string page, std::string targetName, Opt targetPage = {});
  void trackSurveySubmitted(std::string title);
  void trackProfileInfoUpdate();
  void trackProfileInfoUpdated();
  void trackProfilePictureUpdated();
  void trackPlaytestAccountCreated();
  void trackSearch(std::string event, std::string name, std::string details);
  void trackTabPlaytestRequests(std::string event);
  void trackPlaytestPractice(std::string event);
  void trackPlaytestVideoUploadStart(std::string details, std::string game);
  void trackPlaytestVideoUploaded(std::string details, std::string game, std::string title);

 private:
  void fire(std::string event, Props properties);

  SharedPrefsHelper& prefs_;
  DeviceInfoService& deviceInfo_;
};
