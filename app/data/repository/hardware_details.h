#pragma once

// The hardware details sent with every video submission: processor, memory, graphics card and
// operating system, read from one line "cpu|ram|gpu|vram|os" that a time-limited query prints.

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct HardwareQueryOutput {
  bool started = false;
  int exitCode = -1;
  std::string output;
};

struct HardwareDetails {
  std::string processor = "Unknown";
  std::string ram = "Unknown";
  std::string graphicCard = "Unknown";
  std::string windowsVersion = "Unknown";

  // Exit code 0 and at least five "|"-separated parts (each trimmed): processor = p1,
  // ram = p2 + " GB", graphic_card = p3 + " - VRAM: " + p4 + " MB", windows_version = p5;
  // "Unknown" for all four otherwise.
  static HardwareDetails parse(const HardwareQueryOutput& result);
  // [{"key": "processor", "value": ...}, ram, graphic_card, windows_version].
  nlohmann::ordered_json toKeyValueList() const;
};

using HardwareQuery = std::function<QCoro::Task<HardwareQueryOutput>()>;

namespace hardware_query {

// Runs a program (argv, no shell) and gives its standard output; a program that does not start
// or does not end within `timeLimit` gives started=false or a non-zero exit code.
QCoro::Task<HardwareQueryOutput> runProgram(std::string program, std::vector<std::string> args,
                                            std::chrono::milliseconds timeLimit);
// This machine's line, read from /proc/cpuinfo, /proc/meminfo, /sys/class/drm and
// /etc/os-release: the processor model, the memory in GB (two decimals), the graphics driver
// and its memory in MB when the driver reports it (else 0), and the OS's pretty name.
HardwareQueryOutput readThisMachine();
// readThisMachine as a query.
HardwareQuery thisMachine();

}  // namespace hardware_query
