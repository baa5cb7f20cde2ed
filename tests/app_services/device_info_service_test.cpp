#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <string>

#include "app/data/local/device_info_service.h"
#include "app/services/native_helper.h"
#include "app/services/recorder_channel.h"
#include "app_graph.h"
#include "app_local/support/scratch_store.h"
#include "engine/binary_messenger.h"
#include "engine/task_runner.h"

using nlohmann::ordered_json;
using testing_support::await;

namespace {

DeviceInfo fakeIdentity() { return {"machine-1", "desk-7", "Debian GNU/Linux", "12"}; }

class DeviceProfileTest : public ::testing::Test {};

}  // namespace

TEST_F(DeviceProfileTest, NumbersAndJsonForm) {
  struct Ram {
    uint64_t bytes;
    int64_t gb;
  } rams[] = {{8'321'499'136ull, 8}, {8'589'934'593ull, 9}, {17'179'869'184ull, 16}, {17'072'495'001ull, 16}};
  for (const auto& r : rams)
    EXPECT_EQ(DeviceInfoService::buildProfile(fakeIdentity(), {r.bytes, {"cpu"}}, 0).ramGb, r.gb) << r.bytes;

  auto p = DeviceInfoService::buildProfile(fakeIdentity(), {8'589'934'592ull, {"Ryzen 7", "Ryzen 7"}}, 488281);
  EXPECT_DOUBLE_EQ(p.totalStorageGb, 476.84);
  ordered_json j = p.toJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "device_model", "manufacturer", "ram_gb", "cpu_cores",
                                            "processor", "os_version", "total_storage_gb"}));
  EXPECT_EQ(j["device_id"], "machine-1");
  EXPECT_EQ(j["device_model"], "desk-7");
  EXPECT_EQ(j["manufacturer"], "Windows PC");
  EXPECT_TRUE(j["ram_gb"].is_number_integer());
  EXPECT_EQ(j["ram_gb"], 8);
  EXPECT_EQ(j["cpu_cores"], 2);
  EXPECT_EQ(j["processor"], "Ryzen 7");
  EXPECT_EQ(j["os_version"], "Debian GNU/Linux 12");
  EXPECT_EQ(j["total_storage_gb"], "477");

  auto bare = DeviceInfoService::buildProfile(fakeIdentity(), {0, {}}, std::nullopt);
  EXPECT_EQ(bare.toJson()["processor"], "Unknown");
  EXPECT_EQ(bare.toJson()["cpu_cores"], 0);
  EXPECT_EQ(bare.toJson()["total_storage_gb"], "0");
}

TEST_F(DeviceProfileTest, DiskFailureGivesZeroAndIdentityFailureFailsTheCall) {
  std::atomic<int> hardwareCalls{0};
  DeviceInfoProviders p;
  p.deviceInfo = fakeIdentity;
  p.hardware = [&] {
    ++hardwareCalls;
    return HardwareInfo{4ull << 30, {"cpu"}};
  };
  p.diskTotalMb = []() -> std::optional<double> { throw std::runtime_error("disk"); };
  DeviceInfoService service(p);
  auto profile = await(service.profile());
  EXPECT_EQ(profile.toJson()["total_storage_gb"], "0");
  EXPECT_EQ(profile.ramGb, 4);
  auto again = await(service.profile());
  EXPECT_EQ(hardwareCalls.load(), 1);  // once per run
  EXPECT_EQ(again.ramGb, 4);           // and the cached answer is still whole
  EXPECT_EQ(again.processor, "cpu");

  p.deviceInfo = []() -> DeviceInfo { throw std::runtime_error("no identity"); };
  DeviceInfoService withoutIdentity(p);
  EXPECT_THROW(await(withoutIdentity.profile()), std::runtime_error);
}

TEST_F(DeviceProfileTest, HardwareQueryThatHangsFallsBackToUnknown) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> gate = release->get_future().share();
  DeviceInfoProviders p;
  p.deviceInfo = fakeIdentity;
  p.hardware = [gate] {
    gate.wait();
    return HardwareInfo{1ull << 30, {"late"}};
  };
  p.diskTotalMb = [] { return std::optional<double>(1024); };
  p.hardwareTimeLimit = std::chrono::milliseconds(30);
  DeviceInfoService service(p);
  auto profile = await(service.profile());
  release->set_value();
  EXPECT_EQ(profile.processor, "Unknown");
  EXPECT_EQ(profile.ramGb, 0);
  EXPECT_EQ(profile.deviceId, "machine-1");
  EXPECT_DOUBLE_EQ(profile.totalStorageGb, 1.0);
}

TEST_F(DeviceProfileTest, ThisMachine) {
  DeviceInfoService service;
  auto profile = await(service.profile());
  // The application's own id of the machine, never the machine id itself.
  std::ifstream machineIdFile("/etc/machine-id");
  std::string machineId;
  std::getline(machineIdFile, machineId);
  EXPECT_EQ(profile.deviceId, DeviceInfoProviders::appSpecificId(machineId));
  if (!machineId.empty()) {
    EXPECT_EQ(profile.deviceId.find(machineId), std::string::npos);
  }
  EXPECT_FALSE(profile.deviceModel.empty());
  EXPECT_GT(profile.ramGb, 0);
  EXPECT_GT(profile.cpuCores, 0);
  EXPECT_NE(profile.processor, "Unknown");
  EXPECT_GT(profile.totalStorageGb, 0);
}

TEST(DeviceProfile, AppSpecificIdIsAStableKeyedHashOfTheMachineId) {
  const std::string a = "0123456789abcdef0123456789abcdef";
  const std::string b = "0123456789abcdef0123456789abcdee";
  const std::string id = DeviceInfoProviders::appSpecificId(a);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(DeviceInfoProviders::appSpecificId(a), id);  // the same machine, the same id
  // Ids already reported must never change: HMAC-SHA-256 keyed with the machine id.
  EXPECT_EQ(id, "e904cef2-1197-4395-874e-8f4acdba7424");
  EXPECT_NE(DeviceInfoProviders::appSpecificId(b), id);  // one character apart, unrelated ids
  std::string digits = id;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  EXPECT_NE(digits, a);
}

TEST(NativeHelper, ClearNativeSharedPrefsReportsAndSwallowsTheFailure) {
  testing::internal::CaptureStderr();  // no recorder channel
  await(NativeHelper::clearNativeSharedPrefs(nullptr));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error clearing native prefs: "), std::string::npos);

  // A connected host that has no such method.
  QObject context;
  engine::QtTaskRunner appRunner(&context), hostRunner(&context);
  auto [appEnd, hostEnd] = engine::MessengerEndpoint::createPair(&appRunner, &hostRunner);
  engine::MethodChannel hostSide(hostEnd.get(), RecorderChannel::kName);
  hostSide.setMethodCallHandler(
      [](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) { result->notImplemented(); });
  RecorderChannel recorder(appEnd.get());
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(await(NativeHelper::clearNativeSharedPrefs(recorder.methodChannel())));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error clearing native prefs: "), std::string::npos);
}

// Qt sets LC_NUMERIC from the environment, so a tester with a comma-decimal locale must still
// get the disk size the service expects.
TEST(DeviceProfile, StorageSizeIgnoresTheUsersNumberFormat) {
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing (scripts/bootstrap.sh makes it)";
  const DeviceProfile profile = DeviceInfoService::buildProfile(fakeIdentity(), HardwareInfo{}, 953'866.24);
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_DOUBLE_EQ(profile.totalStorageGb, 931.51);
  EXPECT_EQ(profile.toJson()["total_storage_gb"], "932");
}
