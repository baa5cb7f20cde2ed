#include "app/utils/allocator_policy.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// What the allocator's arenas hold from the system (blocks mapped on their own not counted).
size_t arenaBytes() { return ::mallinfo2().arena; }

// One recording's worth of pictures on a thread of its own, as the recorder makes them: each
// allocated, written and freed before the next.
void recordingOnAThread(size_t pictureBytes) {
  std::thread([pictureBytes] {
    for (int frame = 0; frame < 8; ++frame) {
      std::vector<uint8_t> picture(pictureBytes);
      picture[picture.size() / 2] = uint8_t(frame);
    }
  }).join();
}

TEST(AllocatorPolicy, RecordingsLeaveNoPicturesInTheArenas) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's allocator stands in for glibc's";
#endif
  ASSERT_TRUE(allocator_policy::apply());
  const size_t before = arenaBytes();
  // A 1920x1080 picture in 4:2:0 and one in BGRA.
  for (size_t bytes : {size_t(1920 * 1080 * 3 / 2), size_t(1920 * 1080 * 4)})
    for (int recording = 0; recording < 5; ++recording) recordingOnAThread(bytes);
  EXPECT_LT(arenaBytes(), before + (1u << 20)) << "the arenas kept " << (arenaBytes() - before) << " bytes";
}

}  // namespace
