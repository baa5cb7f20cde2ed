#include "app/data/local/device_info_service.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <QByteArray>
#include <QFutureWatcher>
#include <QMessageAuthenticationCode>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroSignal>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "platform/files/regular_file.h"

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n\"";
  s.erase(0, s.find_first_not_of(ws));
  s.erase(s.find_last_not_of(ws) + 1);
  return s;
}

// System files are read like any other file, never blocking and bounded; only those in /etc,
// which the distribution may make links, are read through a link.
std::istringstream openText(const std::string& path) {
  return std::istringstream(platform::readRegularFile(path, 4 << 20, path.rfind("/etc/", 0) == 0).bytes);
}

std::map<std::string, std::string> readOsRelease() {
  std::map<std::string, std::string> out;
  std::istringstream in = openText("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out[line.substr(0, eq)] = trim(line.substr(eq + 1));
  }
  return out;
}

QFuture<HardwareInfo> queryHardwareInBackground(std::function<HardwareInfo()> query) {
  return QtConcurrent::run(std::move(query));
}

}  // namespace

nlohmann::ordered_json DeviceProfile::toJson() const {
  return {{"device_id", deviceId},        {"device_model", deviceModel},
          {"manufacturer", manufacturer}, {"ram_gb", ramGb},
          {"cpu_cores", cpuCores},        {"processor", processor},
          {"os_version", osVersion},      {"total_storage_gb", std::to_string(std::llround(totalStorageGb))}};
}

std::string DeviceInfoProviders::appSpecificId(const std::string& machineId) {
  // The application's fixed id is the message and the machine id the key, so the result says
  // nothing about the machine id without it.
  static constexpr unsigned char kApplicationId[16] = {0x5b, 0x0e, 0x93, 0x2c, 0x71, 0xd4, 0x4a, 0x8f,
                                                       0x9e, 0x21, 0x63, 0xb7, 0x0c, 0xf5, 0x38, 0xa6};
  // Qt's own HMAC: the id is made during start-up, where setting up OpenSSL would cost more
  // than the hash.
  QByteArray mac = QMessageAuthenticationCode::hash(
      QByteArray::fromRawData(reinterpret_cast<const char*>(kApplicationId), sizeof kApplicationId),
      QByteArray::fromRawData(machineId.data(), static_cast<qsizetype>(machineId.size())), QCryptographicHash::Sha256);
  auto* digest = reinterpret_cast<unsigned char*>(mac.data());
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);  // version 4
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // variant 1
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

DeviceInfoProviders DeviceInfoProviders::forThisMachine() {
  DeviceInfoProviders p;
  p.deviceInfo = [] {
    DeviceInfo info;
    std::istringstream id = openText("/etc/machine-id");
    std::string machineId;
    std::getline(id, machineId);
    machineId = trim(machineId);
    if (machineId.empty()) throw std::runtime_error("no machine id in /etc/machine-id");
    // The raw machine id never leaves the machine.
    info.deviceId = DeviceInfoProviders::appSpecificId(machineId);
    char host[256] = {};
    info.computerName = ::gethostname(host, sizeof host - 1) == 0 ? host : "Unknown";
    auto os = readOsRelease();
    info.productName = os.count("NAME") ? os["NAME"] : "Unknown";
    info.displayVersion = os.count("VERSION_ID") ? os["VERSION_ID"] : "";
    return info;
  };
  p.hardware = [] {
    HardwareInfo h;
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) h.totalMemoryBytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    std::istringstream in = openText("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) != 0) continue;
      auto colon = line.find(':');
      if (colon != std::string::npos) h.cores.push_back(trim(line.substr(colon + 1)));
    }
    return h;
  };
  p.diskTotalMb = []() -> std::optional<double> {
    struct statvfs st {};
    if (::statvfs("/", &st) != 0) return std::nullopt;
    return static_cast<double>(st.f_blocks) * static_cast<double>(st.f_frsize) / (1024.0 * 1024.0);
  };
  return p;
}

DeviceProfile DeviceInfoService::buildProfile(const DeviceInfo& info, const HardwareInfo& hardware,
                                              std::optional<double> diskTotalMb) {
  constexpr uint64_t kGiB = 1ull << 30;
  DeviceProfile p;
  p.deviceId = info.deviceId;
  p.deviceModel = info.computerName;
  p.manufacturer = "Windows PC";
  p.ramGb = static_cast<int64_t>((hardware.totalMemoryBytes + kGiB - 1) / kGiB);
  p.cpuCores = static_cast<int64_t>(hardware.cores.size());
  p.processor = hardware.cores.empty() ? "Unknown" : hardware.cores.front();
  p.osVersion = info.productName + " " + info.displayVersion;
  // Two decimals, written out and read back. Both directions ignore the user's locale: the
  // text has a "." whatever LC_NUMERIC says, and from_chars reads it the same way.
  const std::string fixed = common_utils::toStringAsFixed(diskTotalMb.value_or(0) / 1024.0, 2);
  double value = 0;
  const auto [end, error] = std::from_chars(fixed.data(), fixed.data() + fixed.size(), value);
  p.totalStorageGb = (error == std::errc() && end == fixed.data() + fixed.size() && std::isfinite(value)) ? value : 0;
  return p;
}

DeviceInfoService::DeviceInfoService(DeviceInfoProviders providers) : providers_(std::move(providers)) {}

QCoro::Task<DeviceInfo> DeviceInfoService::info() { co_return providers_.deviceInfo(); }

QCoro::Task<HardwareInfo> DeviceInfoService::hardwareOnce() {
  // Copies: co_return of an lvalue moves from it.
  if (cachedHardware_) co_return HardwareInfo(*cachedHardware_);
  const auto limit = providers_.hardwareTimeLimit;
  auto watcher = std::make_unique<QFutureWatcher<HardwareInfo>>();
  watcher->setFuture(queryHardwareInBackground(providers_.hardware));
  if (!watcher->isFinished()) {
    auto* w = watcher.get();
    co_await qCoro(static_cast<QFutureWatcherBase*>(w), &QFutureWatcherBase::finished, limit);
  }
  if (!watcher->isFinished()) {
    common_utils::logger().w("Hardware query gave no answer within " + std::to_string(limit.count()) +
                             " ms; reporting Unknown");
    // The query thread finishes on its own; its late answer is not waited for.
    watcher.release()->deleteLater();
    co_return HardwareInfo{};
  }
  try {
    cachedHardware_ = watcher->result();
    co_return HardwareInfo(*cachedHardware_);
  } catch (const std::exception& e) {
    common_utils::logger().e(std::string("Hardware query failed: ") + e.what());
    co_return HardwareInfo{};
  }
}

QCoro::Task<DeviceProfile> DeviceInfoService::profile() {
  DeviceInfo identity = co_await info();  // not caught: without an identity there is no profile
  HardwareInfo hardware = co_await hardwareOnce();
  std::optional<double> disk;
  try {
    disk = providers_.diskTotalMb();
  } catch (const std::exception&) {
    disk.reset();
  }
  co_return buildProfile(identity, hardware, disk);
}
