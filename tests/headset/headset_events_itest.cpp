#include <gtest/gtest.h>

#include <QTest>

#include "platform/audio/headset_events.h"
#include "testbed_pulse.h"

using namespace platform::audio;
using namespace testing_support;

// The test bed's output is a plain null sink; a remapped sink marked as headphones stands in for
// plugged-in headphones.
TEST(HeadsetEventsOnTestbed, HeadphonesComingAndGoingAreReported) {
  if (!onTestbedPulse()) GTEST_SKIP() << "needs the test bed's sound server";
  auto source = createPulseHeadsetEvents();
  std::optional<std::optional<HeadsetState>> current;
  source->currentState([&](std::optional<HeadsetState> s) { current = s; });
  std::vector<HeadsetState> heard;
  source->setListener([&](HeadsetState s) { heard.push_back(s); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return current.has_value(); }, 10000));
  EXPECT_EQ(*current, HeadsetState::disconnected);

  {
    DefaultDeviceScope sinkScope("sink");
    PulseModule headphones({"module-remap-sink", "sink_name=vorla_test_headphones", "master=testbed_speakers",
                            "sink_properties='device.description=Test_Headphones device.form_factor=headphone'"});
    ASSERT_TRUE(headphones.ok());
    ASSERT_TRUE(sinkScope.set("vorla_test_headphones"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heard.empty(); }, 10000));
    EXPECT_EQ(heard.back(), HeadsetState::connected);

    current.reset();
    source->currentState([&](std::optional<HeadsetState> s) { current = s; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return current.has_value(); }, 10000));
    EXPECT_EQ(*current, HeadsetState::connected);

    headphones.unload();  // unplugged: the server falls back to the speakers
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 10000));
    EXPECT_EQ(heard.back(), HeadsetState::disconnected);
  }
  EXPECT_EQ(heard.size(), 2u);
}
