/*
 * Lists studios, maps a user to one by invite code, and joins the Vorla community, each with one
 * REST call whose failure leaves with a prefix. Only joinVorla looks into the answer before
 * handing it back.
 */
#include "app/data/repository/studio_repository.h"

#include "app/data/repository/repository_support.h"
#include "app/utils/json_read.h"

using Json = nlohmann::ordered_json;

StudioRepositoryImpl::StudioRepositoryImpl(std::shared_ptr<ApiService> api) : api_(std::move(api)) {
  // Checks the member, because the parameter `api` has been moved from and is empty by now.
  repository::requireGraphQLClient("StudioRepositoryImpl", api_.get());
}

QCoro::Task<Json> StudioRepositoryImpl::getStudios() {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    co_return co_await api->get("playtest/api/company/list");
  });
}

QCoro::Task<Json> StudioRepositoryImpl::registerStudio(Json payload) {
  auto api = api_;
  co_return co_await repository::failingWith("Error fetching data: ", [&]() -> QCoro::Task<Json> {
    co_return co_await api->post("playtest/api/player-invite/invite-code/map-user", std::move(payload));
  });
}

QCoro::Task<Json> StudioRepositoryImpl::joinVorla() {
  auto api = api_;
  co_return co_await repository::failingWith("Error submitting playtest requests: ", [&]() -> QCoro::Task<Json> {
    Json bodyArg = Json{{"platform", "PC"}};
    Json answer = co_await api->post("playtest/api/user/v1/join-vorla", std::move(bodyArg));
    const Json* data = json_read::field(answer, "data");
    if (!data || !data->is_object()) throw AppException("Invalid join-vorla response");
    // Only a true data.success returns the answer; otherwise its message, or the fixed text
    // without one, is thrown and gets the prefix above.
    if (json_read::ifBool(json_read::field(*data, "success")) == true) co_return std::move(answer);
    throw AppException(json_read::looseText(json_read::field(answer, "message")).value_or("Join Vorla failed"));
  });
}
