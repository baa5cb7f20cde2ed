/*
 * Checks how a single text line about a machine, with fields split by '|', turns into the strings
 * shown for processor, memory, graphics and system. The line comes first from literals, then from
 * small shell scripts run under a time limit, then from the host itself, and each result goes
 * through the same parse step. A separate test fixes the JSON built from a computer's name and
 * system numbers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "app/data/repository/device_utils.h"
#include "app/data/repository/hardware_details.h"
#include "app/data/repository/auth_repository.h"
#include "qcoro_wait.h"

using namespace std::chrono_literals;

TEST(HardwareDetails, ParsesTheFivePartLineOrGivesUnknown) {
  // A sixth field is dropped and spaces around a field are trimmed. Four fields, or a non-zero
  // exit code beside a complete line, turn all four results into Unknown, so a partly filled
  // result is not expected.
  struct Case {
    HardwareQueryOutput out;
    std::vector<std::string> expected;
  } cases[] = {
      {{true, 0, "Intel(R) Core(TM) i7|15.86|Intel(R) UHD Graphics|1024|Microsoft Windows 11 Pro\r\n"},
       {"Intel(R) Core(TM) i7", "15.86 GB", "Intel(R) UHD Graphics - VRAM: 1024 MB", "Microsoft Windows 11 Pro"}},
      {{true, 0, "  cpu | 8 |  gpu  | 0 | os | extra"}, {"cpu", "8 GB", "gpu - VRAM: 0 MB", "os"}},
      {{true, 0, "cpu|8|gpu|0"}, {"Unknown", "Unknown", "Unknown", "Unknown"}},
      {{true, 1, "cpu|8|gpu|0|os"}, {"Unknown", "Unknown", "Unknown", "Unknown"}},
      {{false, -1, ""}, {"Unknown", "Unknown", "Unknown", "Unknown"}},
  };
  for (const auto& c : cases) {
    auto d = HardwareDetails::parse(c.out);
    EXPECT_EQ((std::vector<std::string>{d.processor, d.ram, d.graphicCard, d.windowsVersion}), c.expected)
        << c.out.output;
  }
}

TEST(HardwareDetails, RunsAProgramWithATimeLimit) {
  QTemporaryDir dir;
  // The stream is a temporary that closes at the end of its statement, so the script is fully
  // written before it is made executable and run.
  auto script = [&](const std::string& name, const std::string& body) {
    std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  auto ok = testing_support::waitFor(hardware_query::runProgram(script("ok.sh", "echo 'cpu|4|gpu|0|os'"), {}, 5s));
  EXPECT_EQ(HardwareDetails::parse(ok).ram, "4 GB");
  auto failing =
      testing_support::waitFor(hardware_query::runProgram(script("fail.sh", "echo 'cpu|4|gpu|0|os'; exit 3"), {}, 5s));
  EXPECT_EQ(failing.exitCode, 3);
  EXPECT_EQ(HardwareDetails::parse(failing).ram, "Unknown");
  auto missing = testing_support::waitFor(hardware_query::runProgram(dir.path().toStdString() + "/absent", {}, 500ms));
  EXPECT_FALSE(missing.started);
  // The script sleeps 30 s against a 200 ms limit, so it is cut off before it prints and parse has
  // no line to split.
  auto hung = testing_support::waitFor(hardware_query::runProgram(script("hang.sh", "sleep 30"), {}, 200ms));
  EXPECT_EQ(HardwareDetails::parse(hung).processor, "Unknown");
}

TEST(HardwareDetails, ThisMachineGivesAFullLine) {
  auto out = hardware_query::readThisMachine();
  auto d = HardwareDetails::parse(out);
  EXPECT_NE(d.processor, "Unknown") << out.output;
  EXPECT_NE(d.ram.find(" GB"), std::string::npos);
}

TEST(DeviceUtils, DeviceDetailsCarryTheMachinesNameAndVersion) {
  // The numbers 6, 1 and 76 are joined as "6.1.76", and 76 is also sent alone as a number.
  // Comparing the dumped text fixes the key order too.
  Json j = DeviceUtils::deviceDetailsJson({"studio-pc", 6, 1, 76, "Linux"});
  EXPECT_EQ(
      j.dump(),
      R"({"device_name":"studio-pc","manufacturer":"Unknown","brand":"Linux","device":"studio-pc","hardware":"Unknown","os_version":"Linux 6.1.76","sdk_version":76,"product":"studio-pc","bootloader":"N/A","fingerprint":"N/A","device_name_with_manufacturer":"studio-pc"})");
  EXPECT_FALSE(DeviceUtils::readFacts().computerName.empty());
}
