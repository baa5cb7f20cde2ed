/*
 * Gathers processor, memory, graphics and system facts and turns them into the key/value list of a
 * submission. A query, either a program run under a time limit or a direct read of system files,
 * yields a HardwareQueryOutput with one "|"-separated line. HardwareDetails::parse splits that
 * line and toKeyValueList formats the result. Both kinds of query report failure through started
 * and exitCode, which parse checks before it looks at the text.
 */
#include "app/data/repository/hardware_details.h"

#include <QCoroProcess>
#include <QProcess>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "app/utils/json_read.h"
#include "platform/files/regular_file.h"

using Json = nlohmann::ordered_json;

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// System files are read like any other file, never blocking and bounded; only those in /etc,
// which the distribution may make links, are read through a link.
std::istringstream openText(const std::string& path) {
  // Reads at most 4 MiB (4 << 20 bytes). The rfind from position 0 tests whether the path starts
  // with "/etc/".
  return std::istringstream(platform::readRegularFile(path, 4 << 20, path.rfind("/etc/", 0) == 0).bytes);
}

std::string readFirstLine(const std::string& path) {
  std::istringstream in = openText(path);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

// The value after "name<sep>" on the first line that starts with name.
std::string fieldOf(const std::string& path, const std::string& name, char sep) {
  std::istringstream in = openText(path);
  std::string line;
  while (std::getline(in, line)) {
    // This is a prefix test, so a longer key that starts with the same name matches too, and the
    // first matching line that has the separator wins.
    if (line.rfind(name, 0) != 0) continue;
    const auto at = line.find(sep);
    if (at == std::string::npos) continue;
    return trim(line.substr(at + 1));
  }
  return "";
}

std::string twoDecimals(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());  // a "." whatever the user's locale
  out.setf(std::ios::fixed);
  out.precision(2);
  out << std::round(v * 100) / 100;
  std::string s = out.str();
  // "15.80" -> "15.8", "16.00" -> "16", as a rounded number prints.
  while (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) {
    // Stopping at the dot protects the zeros before it: "100.00" becomes "100", not "1".
    const bool dot = s.back() == '.';
    s.pop_back();
    if (dot) break;
  }
  return s;
}

}  // namespace

// The line "X|15.8|amdgpu|8192|Y" gives ram "15.8 GB" and graphicCard "amdgpu - VRAM: 8192 MB".
// Nothing is filled in until all five parts are there, and further parts are ignored.
HardwareDetails HardwareDetails::parse(const HardwareQueryOutput& result) {
  HardwareDetails d;
  if (!result.started || result.exitCode != 0) return d;
  std::vector<std::string> parts;
  std::string text = trim(result.output);
  size_t start = 0;
  while (true) {
    const auto bar = text.find('|', start);
    // Empty parts are kept, so that the later ones do not change position.
    parts.push_back(trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() < 5) return d;
  d.processor = parts[0];
  d.ram = parts[1] + " GB";
  d.graphicCard = parts[2] + " - VRAM: " + parts[3] + " MB";
  d.windowsVersion = parts[4];
  return d;
}

Json HardwareDetails::toKeyValueList() const {
  // A braced list of pairs that start with a text becomes a JSON object, so each entry is an
  // object and not a nested array.
  return Json::array({Json{{"key", "processor"}, {"value", processor}}, Json{{"key", "ram"}, {"value", ram}},
                      Json{{"key", "graphic_card"}, {"value", graphicCard}},
                      Json{{"key", "windows_version"}, {"value", windowsVersion}}});
}

namespace hardware_query {

QCoro::Task<HardwareQueryOutput> runProgram(std::string program, std::vector<std::string> args,
                                            std::chrono::milliseconds timeLimit) {
  HardwareQueryOutput out;
  QProcess process;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  // A program that reads its input sees the end at once instead of waiting for it.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setProcessChannelMode(QProcess::SeparateChannels);
  auto coro = qCoro(process);
  const bool started = co_await coro.start(QString::fromStdString(program), list, QIODevice::ReadOnly, timeLimit);
  if (!started) co_return out;
  out.started = true;
  // Starting and finishing each get the full timeLimit, so a call can last about twice as long.
  const bool finished = co_await coro.waitForFinished(timeLimit);
  if (!finished) {
    process.kill();
    // Blocks the thread for up to a second so that the killed process can end before the QProcess
    // is destroyed. The output of a program that ran out of time is not read.
    process.waitForFinished(1000);
    out.exitCode = -1;
    co_return out;
  }
  // An exit code means something only after a normal exit; a crash is reported as -1.
  out.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  out.output = process.readAllStandardOutput().toStdString();
  co_return out;
}

HardwareQueryOutput readThisMachine() {
  HardwareQueryOutput out;
  std::string cpu = fieldOf("/proc/cpuinfo", "model name", ':');
  // The value looks like "16318480 kB"; cutting at the space leaves the number for the parser.
  // Divided by 1024 * 1024 below, it gives "15.56" GB.
  const auto memKb = json_read::parseDecimalInt(
      fieldOf("/proc/meminfo", "MemTotal", ':').substr(0, fieldOf("/proc/meminfo", "MemTotal", ':').find(' ')));
  std::string gpu;
  std::string vram = "0";
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    const std::string name = entry.path().filename().string();
    // Keeps "card0" but skips connectors such as "card0-HDMI-A-1" and other nodes such as
    // "renderD128".
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    gpu = fieldOf(entry.path().string() + "/device/uevent", "DRIVER", '=');
    const std::string bytes = readFirstLine(entry.path().string() + "/device/mem_info_vram_total");
    if (auto b = json_read::parseDecimalInt(bytes)) vram = twoDecimals(static_cast<double>(*b) / (1024.0 * 1024.0));
    if (!gpu.empty()) break;
  }
  std::string os = fieldOf("/etc/os-release", "PRETTY_NAME", '=');
  // The size check matters for a lone quote, where size() - 2 would wrap around.
  if (os.size() >= 2 && os.front() == '"' && os.back() == '"') os = os.substr(1, os.size() - 2);
  // Graphics may be missing, but without processor, memory or system name the output stays "not
  // started" and parse leaves all four details at "Unknown".
  if (cpu.empty() || !memKb || os.empty()) return out;  // not this kind of machine: "Unknown"
  out.started = true;
  out.exitCode = 0;
  out.output = cpu + "|" + twoDecimals(static_cast<double>(*memKb) / (1024.0 * 1024.0)) + "|" +
               (gpu.empty() ? "Unknown" : gpu) + "|" + vram + "|" + os;
  return out;
}

HardwareQuery thisMachine() {
  // The lambda captures nothing, so its coroutine cannot outlive any captured state. It never
  // suspends: the files are read on the calling thread.
  return []() -> QCoro::Task<HardwareQueryOutput> { co_return readThisMachine(); };
}

}  // namespace hardware_query
