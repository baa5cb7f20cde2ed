// libFuzzer entry: arbitrary bytes, decoded as JSON, go to every model reader. A reader may
// only fail with json_read::ModelParseError; anything else escaping (or a sanitizer report)
// is a crash. Stored forms must read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/model/app_home_page_data_response.h"
#include "app/model/country_state_model.h"
#include "app/model/game.h"
#include "app/model/genre.h"
#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/graph_response.h"
#include "app/model/invite_response.h"
#include "app/model/login_response.h"
#include "app/model/nda_response.h"
#include "app/model/notification_model.h"
#include "app/model/notification_response.h"
#include "app/model/studio_reponse.h"
#include "app/model/task_response.h"
#include "app/model/update_user_response.h"
#include "app/model/upload_response.h"
#include "app/utils/logger.h"

namespace {

template <class F>
void tryParse(F parse) {
  try {
    parse();
  } catch (const json_read::ModelParseError&) {
  }
}

// fromJson(toJson(x)) must give x back for the forms that are stored.
template <class T>
void roundTrip(const Json& json) {
  try {
    T value = T::fromJson(json);
    std::string text;
    try {
      text = value.toJson().dump();
    } catch (const Json::type_error&) {
      return;  // texts that are not UTF-8 (only the raw-bytes feed below makes them)
    }
    if (!(T::fromJson(Json::parse(text)) == value)) __builtin_trap();
  } catch (const json_read::ModelParseError&) {
  }
}

void feed(const Json& j) {
  roundTrip<User>(j);
  roundTrip<NotificationData>(j);
  roundTrip<PlaytestAssignResponse>(j);
  tryParse([&] { LoginResponse::fromJson(j); });
  tryParse([&] { json_read::dumpForLog(UserResponseModel::fromJson(j).toJson()); });
  tryParse([&] { Country::fromJson(j).toJson(); });
  tryParse([&] { NotificationResponse::fromJson(j); });
  tryParse([&] { ExtraData::fromJson(j); });
  tryParse([&] { StudioListResponse::fromJson(j); });
  tryParse([&] { json_read::dumpForLog(AppHomePageDataResponse::fromJson(j).toJson()); });
  tryParse([&] { Genre::fromJson(j).isPartiallySelected(); });
  tryParse([&] { PopularGamesResponse::fromJson(j); });
  tryParse([&] { json_read::dumpForLog(PlaytestRequestResponse::fromJson(j).toJson()); });
  tryParse([&] { json_read::dumpForLog(PlaytestDetailRequestResponse::fromJson(j).toJson()); });
  tryParse([&] { PlaytestItem::fromJson(j).toJson(); });
  tryParse([&] { TaskResponse::fromJson(j).toJson(); });
  tryParse([&] { SurveyResponse::fromJson(j).toJson(); });
  tryParse([&] { PlaytestStatusResponse::fromJson(j).toJson(); });
  tryParse([&] { NdaResponse::fromJson(j).toJson(); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Keep the log texts being built (they are part of the readers) but write nothing.
  common_utils::logger().setSink([](common_utils::LogLevel, const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Json j = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!j.is_discarded()) {
    feed(j);
    // The same value one level down, where most bodies keep their payload.
    feed(Json{{"data", j}, {"user", j}, {"playtester_details", j}});
  }
  // Raw bytes (possibly invalid UTF-8) as texts where the readers expect texts.
  Json texts = {{"customData", bytes}, {"body", bytes},    {"title", bytes},      {"id", bytes},
                {"name", bytes},       {"message", bytes}, {"updated_at", bytes}, {"created_at", bytes}};
  feed(texts);
  return 0;
}
