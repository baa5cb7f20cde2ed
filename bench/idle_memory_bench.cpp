// Memory of the signed-in application while idle, and after ten short recordings, each started
// through the session controller and the real requirement dialog, recorded by the real recorder
// plug-in (the test bed's X display and PulseAudio, the system ffmpeg) and queued for upload.
// Prints RSS, the anonymous part of it (heap, stacks: what the process itself allocated) and PSS
// of this process (from /proc/self/smaps_rollup) idle, after the first recording and after the
// tenth, and the growth. Goal: no growth beyond 5 %. PSS, and any private/shared split, counts
// the libraries' pages by how many other processes map them at that moment, so they move with
// whatever else runs on the machine; RSS and the anonymous part do not.
//   scripts/testbed.sh build/bench/idle_memory_bench
// With VORLA_BENCH_DEFAULT_ALLOCATOR=1 the allocator keeps glibc's defaults instead of the
// application's policy, for a comparison in one build.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app_playtest_widgets/support/live_recording.h"

namespace {

struct Memory {
  long pssKb = 0, rssKb = 0, anonymousKb = 0;
};

Memory memoryNow() {
  std::ifstream in("/proc/self/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "Pss:") m.pssKb = value;
    if (key == "Rss:") m.rssKb = value;
    if (key == "Anonymous:") m.anonymousKb = value;
  }
  return m;
}

class Memory10Recordings : public testing_support::LiveRecording {
 protected:
  // Lets the queue's waits pass on its clock and the event loop settle for `seconds` of real time.
  void idleFor(std::chrono::seconds seconds) {
    const auto end = std::chrono::steady_clock::now() + seconds;
    while (std::chrono::steady_clock::now() < end) {
      testing_support::pumpUntil([] { return false; }, std::chrono::milliseconds(20));
      clock.advance(std::chrono::seconds(5));
      // What the running program's own event loop deletes as it goes (closed dialogs): nested
      // loops leave it for the outermost one, which a test body does not run.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  void recordOnce(size_t index) {
    startThroughDialog();
    // The game-window flag stays up from the recording before: the recorder itself tells.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return recorder_->isRecording(); }, std::chrono::seconds(60)));
    idleFor(std::chrono::seconds(2));
    testing_support::await(channel_->invokeMethod("stopRecording", engine::EncodableValue()));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return storage->uploads.size() > index && !recorder_->isRecording(); },
                                           std::chrono::seconds(60)));
    forgetJournal();
  }
  // The fixture keeps a copy of every state, call and event for a test to look at: over ten
  // recordings that is about a megabyte that the application itself does not hold.
  void forgetJournal() {
    decltype(states)().swap(states);
    decltype(calls)().swap(calls);
    decltype(events)().swap(events);
    decltype(updates)().swap(updates);
    decltype(toasts)().swap(toasts);
    decltype(blocToasts)().swap(blocToasts);
  }
};

void print(const char* when, const Memory& m) {
  std::printf("%-28s RSS %6.1f MiB  anonymous %6.1f MiB  PSS %6.1f MiB\n", when, m.rssKb / 1024.0,
              m.anonymousKb / 1024.0, m.pssKb / 1024.0);
}

TEST_F(Memory10Recordings, Measure) {
  storage->autoSucceed = true;
  load(7);
  idleFor(std::chrono::seconds(3));
  const Memory idle = memoryNow();
  recordOnce(0);
  idleFor(std::chrono::seconds(3));
  const Memory first = memoryNow();
  for (size_t i = 1; i < 10; ++i) recordOnce(i);
  idleFor(std::chrono::seconds(3));
  const Memory tenth = memoryNow();
  print("idle, signed in", idle);
  print("after 1 recording", first);
  print("after 10 recordings", tenth);
  std::printf("requirement dialogs still alive: %d\n",
              int(window_.findChildren<WindowsPlaytestRequirementDialog*>().size()));
  // What of it is memory the allocator keeps after it was freed, rather than memory in use.
  ::malloc_trim(0);
  print("after 10, allocator trimmed", memoryNow());
  const auto growth = [](long from, long to) { return 100.0 * (to - from) / from; };
  std::printf("growth idle -> 10 recordings: RSS %+.1f %%  anonymous %+.1f %%\n", growth(idle.rssKb, tenth.rssKb),
              growth(idle.anonymousKb, tenth.anonymousKb));
  std::printf("growth 1 -> 10 recordings:    RSS %+.1f %%  anonymous %+.1f %%  (goal: within 5 %%)\n",
              growth(first.rssKb, tenth.rssKb), growth(first.anonymousKb, tenth.anonymousKb));
}

}  // namespace
