#pragma once

#include <QCoroTask>
#include <memory>

#include "app/data/remote/api_service.h"

// The studios, joining one by invite code, and joining the Vorla community.
class StudioRepository {
 public:
  virtual ~StudioRepository() = default;
  virtual QCoro::Task<nlohmann::ordered_json> getStudios() = 0;
  // payload: {"data": {"inviteCode", "userId", "filter_platform"}}.
  virtual QCoro::Task<nlohmann::ordered_json> registerStudio(nlohmann::ordered_json payload) = 0;
  // The whole answer when its data.success is true.
  virtual QCoro::Task<nlohmann::ordered_json> joinVorla() = 0;
};

class StudioRepositoryImpl : public StudioRepository {
 public:
  // Throws std::logic_error when the GraphQL client has not been created yet.
  explicit StudioRepositoryImpl(std::shared_ptr<ApiService> api);
  QCoro::Task<nlohmann::ordered_json> getStudios() override;
  QCoro::Task<nlohmann::ordered_json> registerStudio(nlohmann::ordered_json payload) override;
  QCoro::Task<nlohmann::ordered_json> joinVorla() override;

 private:
  std::shared_ptr<ApiService> api_;
};
