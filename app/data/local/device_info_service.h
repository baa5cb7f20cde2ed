#pragma once

#include <QCoroTask>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The description of this PC sent with the login.
struct DeviceProfile {
  std::string deviceId;
  std::string deviceModel;
  std::string manufacturer;
  int64_t ramGb = 0;
  int64_t cpuCores = 0;
  std::string processor;
  std::string osVersion;
  double totalStorageGb = 0;  // two decimals; 0 when the disk could not be read

  // Keys in this order; ram_gb and cpu_cores as integers, total_storage_gb as whole-number text.
  nlohmann::ordered_json toJson() const;
};

// Identity of the machine.
struct DeviceInfo {
  std::string deviceId;      // /etc/machine-id
  std::string computerName;  // host name
  std::string productName;   // OS name
  std::string displayVersion;
};

// Memory and processors.
struct HardwareInfo {
  uint64_t totalMemoryBytes = 0;
  std::vector<std::string> cores;  // one name per logical processor
};

// Where the facts come from; replaceable in tests.
struct DeviceInfoProviders {
  std::function<DeviceInfo()> deviceInfo;              // throws on failure
  std::function<HardwareInfo()> hardware;              // may be slow: time-limited
  std::function<std::optional<double>()> diskTotalMb;  // throws or absent on failure
  std::chrono::milliseconds hardwareTimeLimit{5000};

  // The id derived from /etc/machine-id, the host name, /etc/os-release, sysconf,
  // /proc/cpuinfo and statvfs("/").
  static DeviceInfoProviders forThisMachine();

  // The application's own id of this machine: a keyed hash (HMAC-SHA256) of the machine id, in
  // the form of a version-4 UUID. Stable for the machine, the same for every user of it, and
  // the machine id cannot be read back from it nor matched with other software's ids.
  static std::string appSpecificId(const std::string& machineId);
};

// The facts about this PC. The composition root builds one over this machine's providers; a
// test builds one over its own.
class DeviceInfoService {
 public:
  explicit DeviceInfoService(DeviceInfoProviders providers = DeviceInfoProviders::forThisMachine());

  // Builds the profile of this PC. A failure to read the machine's identity fails the call;
  // the hardware query is made once per process and, when it does not answer within its time
  // limit, gives "Unknown" (and 0) instead; a disk failure gives 0 storage.
  QCoro::Task<DeviceProfile> profile();
  // The identity alone (the device id of analytics events).
  QCoro::Task<DeviceInfo> info();

  static DeviceProfile buildProfile(const DeviceInfo& info, const HardwareInfo& hardware,
                                    std::optional<double> diskTotalMb);

 private:
  QCoro::Task<HardwareInfo> hardwareOnce();

  DeviceInfoProviders providers_;
  std::optional<HardwareInfo> cachedHardware_;
};
