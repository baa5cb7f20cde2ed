/*
 * Checks the recorder's microphone list and default output against a real PulseAudio server that
 * each fixture test starts for itself. A test loads modules through pactl to make the sources and
 * sinks it needs, then asks for the list and looks endpoints up by id. The fixture tests skip
 * without PULSE_SERVER in the environment; the last test needs no server and points that variable
 * at a missing socket instead.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/support/private_servers.h"
#include "windows/vorla_recorder/recorder/audio_device_info.h"

namespace {

class AudioEndpointsPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before PrivatePulse is made, because its constructor sets PULSE_SERVER itself.
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server";
    pulse = std::make_unique<testsupport::PrivatePulse>();
    ASSERT_TRUE(pulse->ok());
  }
  // The result points into the given list, so the list must outlive it; nullptr means that no
  // device has that id.
  const CaptureDevice* find(const CaptureDeviceList& list, const std::string& id) {
    for (const auto& d : list.devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  std::unique_ptr<testsupport::PrivatePulse> pulse;
};

}  // namespace

TEST_F(AudioEndpointsPulseTest, ListsMicrophonesButNoLoopbacks) {
  // pactl gives back "ok" for a command that succeeds without output, so an empty string means
  // failure.
  ASSERT_FALSE(pulse
                   ->pactl("load-module module-remap-source master=test_mic source_name=headset_mic "
                           "source_properties=\"device.form_factor=headset "
                           "device.description=Gaming_Headset_Mic\"")
                   .empty());
  ASSERT_FALSE(pulse
                   ->pactl("load-module module-remap-source master=test_mic source_name=mix_in "
                           "source_properties=\"device.description='Realtek Stereo Mix (2)'\"")
                   .empty());
  const CaptureDeviceList list = listCaptureDevices();

  const CaptureDevice* sine = find(list, "test_mic");
  ASSERT_NE(sine, nullptr) << list.diagnostics;
  EXPECT_FALSE(sine->isHeadphone);
  const CaptureDevice* headset = find(list, "headset_mic");
  ASSERT_NE(headset, nullptr);
  EXPECT_EQ(headset->name, "Gaming_Headset_Mic");
  EXPECT_TRUE(headset->isHeadphone);
  EXPECT_EQ(find(list, "mix_in"), nullptr) << "stereo mix is a loopback";
  EXPECT_EQ(find(list, "test_speakers.monitor"), nullptr) << "a sink's monitor is a loopback";
  EXPECT_EQ(list.devices.size(), 2u);
  // rfind from position 0 tests the start of the text alone; the microphone parts after the first
  // bar are not compared here.
  EXPECT_EQ(list.diagnostics.rfind("output=\"Test_Speakers\" ff=10 bus= jack=[] jackIsHp=0 outIsHp=0 | ", 0), 0u)
      << list.diagnostics;
  EXPECT_FALSE(getDefaultOutputInfo().isHeadphoneOutput());
}

TEST_F(AudioEndpointsPulseTest, HeadphoneOutputMakesOtherMicrophonesHeadsets) {
  ASSERT_FALSE(pulse
                   ->pactl("load-module module-null-sink sink_name=phones "
                           "sink_properties=\"device.form_factor=headphone "
                           "device.description=Phones\"")
                   .empty());
  ASSERT_FALSE(pulse->pactl("set-default-sink phones").empty());
  const AudioDeviceInfo output = getDefaultOutputInfo();
  EXPECT_EQ(output.id, "phones");
  EXPECT_EQ(output.formFactor, kFormFactorHeadphones);
  EXPECT_TRUE(output.isHeadphoneOutput());

  const CaptureDeviceList list = listCaptureDevices();
  const CaptureDevice* sine = find(list, "test_mic");
  ASSERT_NE(sine, nullptr);
  // The same sine source is no headset while Test_Speakers is the default sink; the changed output
  // alone turns the answer.
  EXPECT_TRUE(sine->isHeadphone);
  EXPECT_EQ(find(list, "phones.monitor"), nullptr);
}

TEST(AudioEndpoints, WithoutAServerNothingIsListed) {
  const char* saved = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/vorla-no-pulse", 1);
  const CaptureDeviceList list = listCaptureDevices();
  const AudioDeviceInfo output = getDefaultOutputInfo();
  if (saved)
    setenv("PULSE_SERVER", previous.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  EXPECT_TRUE(list.devices.empty());
  EXPECT_FALSE(output.valid);
  EXPECT_FALSE(output.isHeadphoneOutput());
}
