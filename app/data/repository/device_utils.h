#pragma once

#include <QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The machine facts sent with the push registration.
struct DeviceDetailsFacts {
  std::string computerName;
  // The operating system's version numbers: the kernel release on Linux ("6.1.0-18" gives
  // 6, 1 and 0).
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t buildNumber = 0;
  std::string osName = "Linux";
};

class DeviceUtils {
 public:
  // The host name and the kernel version of this machine.
  static DeviceDetailsFacts readFacts();
  // {"device_name", "manufacturer", "brand", "device", "hardware", "os_version",
  // "sdk_version", "product", "bootloader", "fingerprint", "device_name_with_manufacturer"}.
  static nlohmann::ordered_json getDeviceDetailsAsJson();
  static nlohmann::ordered_json deviceDetailsJson(const DeviceDetailsFacts& facts);
};
