/*
 * Tests the state behind the headphone warning without a window or real timers, and the rule for
 * which recording sources count as a present microphone. Drive() simulates both timers millisecond
 * by millisecond and collects the countdown lines, the outcomes and the time of the first outcome.
 * A model begins with restart() and counts down to the expiry that brings up the button; a
 * reconnect, a press or close() ends it.
 */
#include "windows/vorla_recorder/headphone_warning_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "windows/vorla_recorder/capture_device_presence.h"

namespace {

// Drives the model as the window's two timers do: the countdown every 1000 ms, the device poll
// every 2000 ms, with the device's presence as a function of the elapsed time.
struct WarningRun {
  std::vector<std::string> lines;
  std::vector<HeadphoneWarningModel::Outcome> outcomes;
  // Stays -1 when the run brings no outcome.
  int endedAtMs = -1;
};

WarningRun Drive(HeadphoneWarningModel& m, int totalMs, const std::function<bool(int)>& presentAt) {
  WarningRun run;
  run.lines.push_back(m.bottomLine());
  bool counting = true;
  // Where both timers fall due, the countdown goes first: at 10000 ms the model expires before it
  // is asked whether it still wants a poll.
  for (int t = 1; t <= totalMs; ++t) {
    if (counting && t % 1000 == 0) {
      // A false return ends the countdown, but the line after that last tick is still recorded.
      counting = m.countdownTick();
      run.lines.push_back(m.bottomLine());
    }
    if (t % 2000 == 0 && m.wantsPoll()) {
      const auto outcome = m.presence(presentAt(t));
      if (outcome != HeadphoneWarningModel::Outcome::None) {
        run.outcomes.push_back(outcome);
        if (run.endedAtMs < 0) run.endedAtMs = t;
      }
    }
  }
  return run;
}

TEST(HeadphoneWarningModel, CountsDownFromTenToOneAndNeverShowsZero) {
  HeadphoneWarningModel m;
  m.restart();
  // Runs two seconds past the expiry at 10000 ms, so a countdown that failed to stop would add
  // further lines.
  const WarningRun run = Drive(m, 12000, [](int) { return false; });
  std::vector<std::string> expected;
  for (int n = 10; n >= 1; --n) expected.push_back("Reconnect within " + std::to_string(n) + "s to resume...");
  expected.push_back("");  // the tenth tick: the button replaces the line
  EXPECT_EQ(run.lines, expected);
  EXPECT_TRUE(m.expired());
  EXPECT_EQ(m.buttonRect(), (UnitRect{70, 466, 310, 512}));
  EXPECT_TRUE(run.outcomes.empty());
}

TEST(HeadphoneWarningModel, DeviceBackInTimeReconnectsOnceAtTheNextPoll) {
  HeadphoneWarningModel m;
  m.restart();
  // The device is back at 3000 ms, between two polls, so the one at 4000 ms is the first to see
  // it. The run goes on to 12000 ms to show that no second outcome follows.
  const WarningRun run = Drive(m, 12000, [](int t) { return t >= 3000; });
  ASSERT_EQ(run.outcomes, std::vector{HeadphoneWarningModel::Outcome::Reconnected});
  EXPECT_EQ(run.endedAtMs, 4000);
  EXPECT_TRUE(m.closing());
  EXPECT_EQ(m.press({100, 480}), HeadphoneWarningModel::Outcome::None);
}

TEST(HeadphoneWarningModel, DeviceBackAfterExpiryChangesNothing) {
  HeadphoneWarningModel m;
  m.restart();
  // The device returns one second after the expiry, so a poll at 12000 or 14000 ms would report it
  // if the model still listened.
  const WarningRun run = Drive(m, 14000, [](int t) { return t >= 11000; });
  EXPECT_TRUE(run.outcomes.empty());
  EXPECT_TRUE(m.expired());
  EXPECT_FALSE(m.closing());
}

TEST(HeadphoneWarningModel, ButtonWorksOnlyAfterExpiryInsideItsEdgesAndOnce) {
  HeadphoneWarningModel m;
  m.restart();
  EXPECT_EQ(m.press({190, 489}), HeadphoneWarningModel::Outcome::None);  // before expiry
  EXPECT_FALSE(m.handCursorAt({190, 489}));
  Drive(m, 10000, [](int) { return false; });
  ASSERT_TRUE(m.expired());

  // The first four points lie one unit beyond the left, right, top and bottom edges of the button,
  // which spans 70 to 310 by 466 to 512.
  for (UnitPoint outside :
       {UnitPoint{69, 489}, UnitPoint{311, 489}, UnitPoint{190, 465}, UnitPoint{190, 513}, UnitPoint{10, 10}}) {
    EXPECT_EQ(m.press(outside), HeadphoneWarningModel::Outcome::None) << outside.x << "," << outside.y;
    EXPECT_FALSE(m.handCursorAt(outside));
  }
  EXPECT_TRUE(m.handCursorAt({310, 512}));
  EXPECT_EQ(m.press({310, 512}), HeadphoneWarningModel::Outcome::UploadAndExit);  // corner, included
  EXPECT_EQ(m.press({70, 466}), HeadphoneWarningModel::Outcome::None);            // already ending

  // The owner's close stops the button and the poll alike.
  HeadphoneWarningModel closed;
  closed.restart();
  Drive(closed, 10000, [](int) { return false; });
  closed.close();
  EXPECT_EQ(closed.press({190, 489}), HeadphoneWarningModel::Outcome::None);
  EXPECT_FALSE(closed.wantsPoll());

  // A new warning starts again from 10 without the button.
  m.restart();
  EXPECT_EQ(m.bottomLine(), "Reconnect within 10s to resume...");
  EXPECT_TRUE(m.buttonRect().empty());
  EXPECT_EQ(m.press({190, 489}), HeadphoneWarningModel::Outcome::None);
}

TEST(CaptureDevicePresence, OnlyTheExactIdOfAPluggedMicrophoneCounts) {
  using platform::audio::EndpointRecord;
  using platform::audio::PortAvailability;
  using platform::audio::PortRecord;
  EndpointRecord headset;
  headset.id = "alsa_input.usb-Headset_01";
  EndpointRecord unplugged;
  unplugged.id = "alsa_input.pci.analog";
  // The active port, the headset jack, decides. The internal microphone is available but not
  // active, so it must not make this source count.
  unplugged.ports = {PortRecord{"analog-input-headset-mic", {}, PortAvailability::No, true},
                     PortRecord{"analog-input-internal-mic", {}, PortAvailability::Yes, false}};
  EndpointRecord pluggedJack = unplugged;
  pluggedJack.id = "alsa_input.pci.jack";
  // The active port goes from No to Unknown: a jack that cannot tell whether something is plugged
  // in counts as present.
  pluggedJack.ports[0].available = PortAvailability::Unknown;
  EndpointRecord monitor;
  monitor.id = "speakers.monitor";
  // Its id is matched exactly below and it is still refused, because a monitor is no microphone.
  monitor.isMonitor = true;
  const std::vector<EndpointRecord> sources{headset, unplugged, pluggedJack, monitor};

  struct Case {
    const char* id;
    bool present;
  };
  // The headset lists no ports at all and counts by its id alone; a shortened id or an empty one
  // matches nothing.
  const Case cases[] = {
      {"alsa_input.usb-Headset_01", true}, {"alsa_input.usb-headset_01", false},  // differs in case only
      {"alsa_input.usb-Headset_0", false}, {"", false},
      {"alsa_input.pci.analog", false},  // its active port has no jack in it
      {"alsa_input.pci.jack", true},       {"speakers.monitor", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureDeviceListed(sources, c.id), c.present) << c.id;
}

}  // namespace
