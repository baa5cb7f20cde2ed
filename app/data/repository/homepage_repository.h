#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/data/remote/api_service.h"
#include "app/model/app_home_page_data_response.h"
#include "app/model/get_all_playtest_for_user_response.h"

// The playtests assigned to the tester, the home dashboard, the time zone and the first-login
// username and date of birth.
class HomepageRepository {
 public:
  virtual ~HomepageRepository() = default;
  // Without a response (the home page's check) `response_id` goes as null.
  virtual QCoro::Task<nlohmann::ordered_json> setTimeZone(std::optional<std::string> responseId,
                                                          std::string timezone) = 0;
  virtual QCoro::Task<PlaytestDetailRequestResponse> getPlaytestDetailById(int64_t id) = 0;
  virtual QCoro::Task<PlaytestRequestResponse> getAllPlaytestRequestsForUser(std::string platform) = 0;
  virtual QCoro::Task<AppHomePageDataResponse> appHomePageData() = 0;
  // dob as "dd/MM/yyyy".
  virtual QCoro::Task<nlohmann::ordered_json> submitUserNameAndDOB(std::string dob, std::string username) = 0;
  virtual QCoro::Task<nlohmann::ordered_json> checkUserName(std::string username) = 0;
};

class HomepageRepositoryImpl : public HomepageRepository {
 public:
  // Throws std::logic_error when the GraphQL client has not been created yet.
  explicit HomepageRepositoryImpl(std::shared_ptr<ApiService> api);

  QCoro::Task<nlohmann::ordered_json> setTimeZone(std::optional<std::string> responseId, std::string timezone) override;
  QCoro::Task<PlaytestDetailRequestResponse> getPlaytestDetailById(int64_t id) override;
  QCoro::Task<PlaytestRequestResponse> getAllPlaytestRequestsForUser(std::string platform) override;
  QCoro::Task<AppHomePageDataResponse> appHomePageData() override;
  // Refuses, sending nothing, without a stored user or with a date that does not parse.
  QCoro::Task<nlohmann::ordered_json> submitUserNameAndDOB(std::string dob, std::string username) override;
  QCoro::Task<nlohmann::ordered_json> checkUserName(std::string username) override;

 private:
  std::shared_ptr<ApiService> api_;
};
