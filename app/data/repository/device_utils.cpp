/*
 * Collects the host name and kernel version and lays them out as the device JSON. Reading and
 * formatting are separate steps, so deviceDetailsJson depends on nothing but the facts it is
 * given. Facts that cannot be read keep their defaults, an empty name and zeros.
 */
#include "app/data/repository/device_utils.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

using Json = nlohmann::ordered_json;

DeviceDetailsFacts DeviceUtils::readFacts() {
  DeviceDetailsFacts facts;
  char host[256] = {};
  // One byte is held back so that a cut-off name still ends in a zero.
  if (gethostname(host, sizeof host - 1) == 0) facts.computerName = host;
  utsname u{};
  if (uname(&u) == 0) {
    const char* p = u.release;
    int64_t* parts[] = {&facts.majorVersion, &facts.minorVersion, &facts.buildNumber};
    for (int64_t* part : parts) {
      char* end = nullptr;
      *part = std::strtoll(p, &end, 10);
      // The first two numbers must be followed by a dot; the third may end anywhere. "6.1-rc1"
      // therefore gives 6, 1 and 0.
      if (end == p || (*end != '.' && part != parts[2])) break;
      p = end + 1;
    }
  }
  return facts;
}

Json DeviceUtils::deviceDetailsJson(const DeviceDetailsFacts& f) {
  Json j = Json::object();
  j["device_name"] = f.computerName;
  j["manufacturer"] = "Unknown";
  j["brand"] = f.osName;
  j["device"] = f.computerName;
  j["hardware"] = "Unknown";
  j["os_version"] = f.osName + " " + std::to_string(f.majorVersion) + "." + std::to_string(f.minorVersion) + "." +
                    std::to_string(f.buildNumber);
  j["sdk_version"] = f.buildNumber;
  j["product"] = f.computerName;
  j["bootloader"] = "N/A";
  j["fingerprint"] = "N/A";
  j["device_name_with_manufacturer"] = f.computerName;
  return j;
}

Json DeviceUtils::getDeviceDetailsAsJson() { return deviceDetailsJson(readFacts()); }
