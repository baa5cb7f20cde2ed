// How long a taken picture waited for the encoder, which decides whether an encoder that is
// behind is given it or a newer one.
#include <gtest/gtest.h>

#include "recorder_worker/support/fakes.h"
#include "windows/vorla_recorder/recorder/encoder_queue.h"

namespace {

using worker_test::ManualClock;

CapturedFrame picture() {
  CapturedFrame frame;
  frame.pixels.assign(16, 1);
  return frame;
}

TEST(EncoderQueueWaits, AWaitForSoundOrForAnEncoderThatIsGoneIsNoBacklog) {
  enum class Before { Nothing, SoundWait, EncoderGone };
  struct Case {
    const char* name;
    Before before;
    // The wait the first picture must report: the whole 300 ms the clock moves when the encoder is
    // merely behind, 0 when that time must not count.
    int64_t waitedMs;
  };
  const Case cases[] = {
      {"behind", Before::Nothing, 300},
      {"waiting for sound", Before::SoundWait, 0},
      {"queued for an encoder that is gone", Before::EncoderGone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    EncoderQueue queue(45, 1 << 20, 100);
    queue.setMaxVideoWait(clock.fn(), 1'000'000'000);
    queue.setWaitingForSound(c.before == Before::SoundWait);
    // Both pictures go in at the same clock reading, so the first is taken with a newer one behind
    // it and the second with none.
    for (int i = 0; i < 2; ++i) {
      CapturedFrame frame = picture();
      ASSERT_EQ(queue.pushVideo(frame, i), 0);
    }
    clock.advanceMs(300);
    // Has to follow the clock's advance: restarted before it, the waits would still grow by the
    // 300 ms.
    if (c.before == Before::EncoderGone) queue.restartVideoWaits();
    EncoderQueue::Taken first = queue.take();
    EXPECT_TRUE(first.newerPictureQueued);
    // In nanoseconds: 300 ms is 300,000,000.
    EXPECT_EQ(first.waitedNs, c.waitedMs * 1'000'000);
    EncoderQueue::Taken last = queue.take();
    EXPECT_FALSE(last.newerPictureQueued);
  }
}

}  // namespace
