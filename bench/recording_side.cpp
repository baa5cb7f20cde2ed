// The worker's side of recording_bench: one recording of the X display and the PulseAudio
// microphone through the production worker and its ffmpeg children, in a process of its own
// that holds only what recording needs: not the benchmark library, nor the screen painter and
// memory sampler of the benchmark program, nor the shared libraries the platform layer links
// for other features only. The libraries the recorder's own code uses stay (Qt and ICU for the
// sound server's client, OpenSSL for the black-screen report), as they are in the application.
//
//   recording_side <seconds> <chunk ms> <session folder, existing, ending in '/'>
//
// Prints "ready" once set up and starts recording on SIGUSR1, so that the benchmark can start
// the other side first, as it does with an in-process worker. Prints "key value" lines: its own
// memory before the recording and at its end (bytes, RSS and PSS), whether the recording
// completed, the chunks made, the frames and audio blocks dropped and the CPU time of the
// process and of its children. Exits 0 when the recording completed.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/utils/allocator_policy.h"
#include "bench/process_usage.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"
#include "windows/vorla_recorder/recorder/screen_record_worker.h"

namespace {

void printMemory(const char* when) {
  const bench_support::Memory m = bench_support::memoryOf(::getpid());
  std::printf("%s_rss %ld\n%s_pss %ld\n", when, m.resident, when, m.proportional);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: recording_side <seconds> <chunk ms> <session folder/>\n");
    return 2;
  }
  // The recorder runs in the application's process, under its allocator policy.
  allocator_policy::apply();
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);  // every thread started later inherits it
  const int secs = std::atoi(argv[1]);
  const std::string dir = argv[3];

  RecordingParams params;
  params.chunkDurationMs = std::atoll(argv[2]);
  params.outputPath = Utf8ToWide(dir + "active/chunk_000.mp4");
  params.activeDir = Utf8ToWide(dir + "active/");
  params.uploadQueueDir = Utf8ToWide(dir + "upload_queue/");
  FFmpegEncoderOptions options;
  options.ffmpegDir = "/usr/bin/";
  {
    // The same encoder choice the grabbing ffmpeg was given.
    FFmpegEncoder warm(options);
    warm.init(Utf8ToWide(dir + "warm.mp4"), 64, 64, 30, 5000000, 44100, 128000, false);
  }

  printMemory("before");
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&usr1, &sig);
  std::atomic<bool> complete{false};
  std::atomic<int> chunks{0};
  long droppedVideo = 0, droppedAudio = 0;
  {
    ScreenRecordWorkerOptions workerOptions;
    // VORLA_BENCH_SYNC_POLL_MS sets how often the chunk folder is synced to the disk; a poll
    // longer than the recording leaves only the sync at the stop, which tells what the syncing
    // costs.
    if (const char* poll = std::getenv("VORLA_BENCH_SYNC_POLL_MS")) {
      workerOptions.syncPoll = std::chrono::milliseconds(std::atoll(poll));
    }
    ScreenRecordWorker worker(makeProductionBackends(options), workerOptions);
    worker.start(params, [&](WorkerEventData e) {
      if (e.type == WorkerEventType::Complete) complete = true;
      if (e.type == WorkerEventType::ChunkReady) ++chunks;
    });
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    // What the process still holds at the end, after whatever backlog the recording had.
    printMemory("end");
    worker.stop();
    droppedVideo = static_cast<long>(worker.droppedVideoFrames());
    droppedAudio = static_cast<long>(worker.droppedAudioChunks() + worker.droppedAudioWrites());
  }
  // CPU time of this process and of the ffmpeg children it waited for, the warm-up included
  // (a few milliseconds).
  std::printf("complete %d\nchunks %d\ndropped_video %ld\ndropped_audio %ld\nself_cpu_s %.3f\nchildren_cpu_s %.3f\n",
              complete.load() ? 1 : 0, chunks.load(), droppedVideo, droppedAudio,
              bench_support::cpuSeconds(RUSAGE_SELF), bench_support::cpuSeconds(RUSAGE_CHILDREN));
  return complete ? 0 : 1;
}
