#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "capture/support/private_servers.h"
#include "platform/audio/level_meter.h"

TEST(LevelMeter, FollowsTheMicrophone) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server";
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ok());

  platform::audio::LevelMeter closed;
  EXPECT_EQ(closed.readPeak(), 0.0);
  EXPECT_EQ(closed.open("no_such_mic"), platform::audio::kErrorNotFound);
  EXPECT_EQ(closed.readPeak(), 0.0);

  // A silent microphone and the 440 Hz sine of the default one.
  ASSERT_FALSE(pulse.pactl("load-module module-null-source source_name=quiet").empty());
  platform::audio::LevelMeter sine, quiet;
  ASSERT_EQ(sine.open(""), platform::audio::kOk);
  ASSERT_EQ(quiet.open("quiet"), platform::audio::kOk);
  // Both streams run side by side: until the sine is heard, the silent one must stay at 0.
  double sinePeak = 0.0, quietPeak = 0.0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sinePeak < 0.05 && std::chrono::steady_clock::now() < deadline) {
    sinePeak = std::max(sinePeak, sine.readPeak());
    quietPeak = std::max(quietPeak, quiet.readPeak());
  }
  EXPECT_GE(sinePeak, 0.05);
  EXPECT_LE(sinePeak, 1.0);
  EXPECT_EQ(quietPeak, 0.0);
}
