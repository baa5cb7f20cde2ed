/*
 * Loads the home page and the assigned playtests, and sends the tester's time zone, user name and
 * date of birth. Apart from checkUserName, each method copies api_ and runs its request in a
 * lambda under failingWith. The checks on input and answers sit inside that lambda too, so their
 * exceptions take the same path as a failed request. checkUserName goes to the auth repository's
 * static method and keeps that method's error handling.
 */
#include "app/data/repository/homepage_repository.h"

#include <QDate>

#include "app/utils/convert_to_epoch.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/repository/auth_repository.h"
#include "app/data/repository/repository_support.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

namespace {

// Shared by the three reads: one playtest, all playtests and the home page.
const char* kPlaytestsPrefix = "Error fetching playtest requests: ";

}  // namespace

HomepageRepositoryImpl::HomepageRepositoryImpl(std::shared_ptr<ApiService> api) : api_(std::move(api)) {
  // The api parameter is empty after the move, so the member is checked.
  repository::requireGraphQLClient("HomepageRepositoryImpl", api_.get());
}

QCoro::Task<Json> HomepageRepositoryImpl::setTimeZone(std::optional<std::string> responseId, std::string timezone) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    // response_id is sent even when there is none, as an explicit null; only a given id replaces
    // it.
    Json bodyArg = Json{{"timezone", timezone}, {"response_id", nullptr}};
    if (responseId) bodyArg["response_id"] = *responseId;
    co_return co_await api->patch("playtest/api/user/set-timezone", std::move(bodyArg));
  });
}

QCoro::Task<PlaytestDetailRequestResponse> HomepageRepositoryImpl::getPlaytestDetailById(int64_t id) {
  auto api = api_;
  co_return co_await repository::failingWith(kPlaytestsPrefix, [&]() -> QCoro::Task<PlaytestDetailRequestResponse> {
    QueryParams queryArg = QueryParams{{"platform", "PC"}};
    Json answer = co_await api->get("playtest/api/request/v1/get-assigned-playtest-by-id/" + std::to_string(id),
                                    std::move(queryArg));
    // Null or an empty text means that there is no such playtest and gets its own message. Any
    // other answer that is not an object is left to requireObject below.
    if (answer.is_null() || (answer.is_string() && answer.get_ref<const std::string&>().empty()))
      throw AppException("No playtest requests found");
    json_read::requireObject(answer, "PlaytestDetailRequestResponse");
    co_return PlaytestDetailRequestResponse::fromJson(answer);
  });
}

QCoro::Task<PlaytestRequestResponse> HomepageRepositoryImpl::getAllPlaytestRequestsForUser(std::string platform) {
  auto api = api_;
  co_return co_await repository::failingWith(kPlaytestsPrefix, [&]() -> QCoro::Task<PlaytestRequestResponse> {
    // Here the caller chooses the platform, while the other two reads always ask for "PC".
    QueryParams queryArg = QueryParams{{"platform", platform}};
    Json answer = co_await api->get("playtest/api/request/v1/get-assigned-playtests", std::move(queryArg));
    if (answer.is_null() || (answer.is_string() && answer.get_ref<const std::string&>().empty()))
      throw AppException("No playtest requests found");
    json_read::requireObject(answer, "PlaytestRequestResponse");
    co_return PlaytestRequestResponse::fromJson(answer);
  });
}

QCoro::Task<AppHomePageDataResponse> HomepageRepositoryImpl::appHomePageData() {
  auto api = api_;
  co_return co_await repository::failingWith(kPlaytestsPrefix, [&]() -> QCoro::Task<AppHomePageDataResponse> {
    QueryParams queryArg = QueryParams{{"platform", "PC"}};
    Json answer = co_await api->get("playtest/api/user/v1/home-page-data", std::move(queryArg));
    if (!answer.is_object()) throw AppException("Invalid home page response");
    // Success alone is not enough: data must be there as well. Without it the answer's own message
    // is thrown, or the fixed text when there is none. An answer without a true "success" ends in
    // the throw after this block.
    if (json_read::ifBool(json_read::field(answer, "success")) == true) {
      AppHomePageDataResponse response = AppHomePageDataResponse::fromJson(answer);
      if (response.data) co_return response;
      throw AppException(response.message.value_or("Home page data payload missing"));
    }
    throw AppException(json_read::looseText(json_read::field(answer, "message")).value_or("Home page data failed"));
  });
}

QCoro::Task<Json> HomepageRepositoryImpl::submitUserNameAndDOB(std::string dob, std::string username) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    // Without a user the address would lack its id, and a date that does not parse would
    // overwrite the tester's date of birth with 1970: neither is sent.
    auto userId = co_await api->prefs().getUserId();
    if (!userId || userId->empty()) throw AppException("No signed-in user to update");
    // Checks the calendar as well as the form: "31/02/2000" is refused. This has to come before
    // convertToEpoch, which is given the same text.
    const bool isDate = QDate::fromString(QString::fromStdString(dob), QStringLiteral("dd/MM/yyyy")).isValid();
    if (!isDate) throw AppException("The date of birth \"" + dob + "\" is not a date in the form dd/MM/yyyy");
    Json bodyArg = Json{{"username", username}, {"dob", date_picker::convertToEpoch(dob)}};
    // userId was checked above, so dereferencing it is valid here and the address always ends in
    // an id.
    co_return co_await api->put("playtest/api/user/update/" + repository::pathSegment(*userId), std::move(bodyArg));
  });
}

QCoro::Task<Json> HomepageRepositoryImpl::checkUserName(std::string username) {
  auto api = api_;
  // The static method takes the service by reference, so the task is awaited here while the local
  // api still holds it.
  co_return co_await AuthRepositoryImpl::checkUserName(*api, std::move(username));
}
