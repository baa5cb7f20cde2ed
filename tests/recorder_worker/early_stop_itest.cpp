// Recordings stopped moments after their start, through the real ffmpeg: whether the stop comes
// while the recording is set up, before the first picture, right after it or a few pictures in,
// the recording ends with a chunk that holds a picture and a sound track up to the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "child_output.h"
#include "recorder_worker/support/av_markers.h"
#include "recorder_worker/support/worker_fixture.h"

using namespace worker_test;

namespace early_stop_test {

constexpr int64_t kPtsPerMs = 10000;
constexpr int kW = 64, kH = 64;

// Packets of the chunk's video and audio streams; -1 for a stream the chunk does not have.
std::pair<long, long> packets(const std::filesystem::path& file) {
  std::istringstream text(
      testing_support::outputOf({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                 "stream=codec_type,nb_read_packets", "-of", "csv=p=0", file.string()}));
  long video = -1, audio = -1;
  std::string line;
  while (std::getline(text, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    (line.substr(0, comma) == "video" ? video : audio) = std::atol(line.substr(comma + 1).c_str());
  }
  return {video, audio};
}

using EncoderEarlyStop = WorkerFixture;

TEST_F(EncoderEarlyStop, AStopAtAnyMomentOfTheFirstPicturesEndsAsAChunkWithPictureAndSound) {
  if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
  struct Case {
    int pictures;  // given before the stop, one a slot from the start
    int64_t stopMs;
    bool whileSettingUp = false;  // the stop comes before Started
  };
  // While the recording is set up, on the very tick of its start, a moment after it (before the
  // microphone's first sound), right after the first picture, and a few pictures in.
  for (const Case c :
       {Case{0, 0, true}, Case{0, 0}, Case{0, 1}, Case{1, 1}, Case{0, 150}, Case{1, 150}, Case{4, 150}}) {
    SCOPED_TRACE("pictures " + std::to_string(c.pictures) + ", stop at " + std::to_string(c.stopMs) + " ms" +
                 (c.whileSettingUp ? " while setting up" : ""));
    worker.reset();
    events.clear();
    // Each recording starts at the clock's start: the stop comes that long after it.
    clock.ns.store(startNs);
    cap->onInit = nullptr;
    if (c.whileSettingUp) cap->onInit = [this] { ScreenRecordWorkerProbe::requestStop(*worker); };
    params = freshSessionFolder(dir);
    params.chunkDurationMs = 60000;
    // Long enough for a busy machine's ffmpeg to come up: a stop never waits this long for a
    // sound input that ffmpeg opens.
    options.audioDrainTimeout = std::chrono::seconds(20);
    cap->width = kW;
    cap->height = kH;
    cap->format = PixelFormat::I420;
    std::optional<StderrToFile> quiet(dir / "recorder.log");
    makeWithEncoder(systemFFmpeg());
    worker->start(params, [this](WorkerEventData e) { events.add(std::move(e)); });
    ASSERT_TRUE(eventually([&] { return events.has(WorkerEventType::Started); })) << events.summary();

    const std::vector<uint8_t> picture(pictureBytes(PixelFormat::I420, kW, kH), 200);
    for (int i = 0; i < c.pictures; ++i) {
      ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Video, picture, i * 1000 * kPtsPerMs / 30);
      ++pushed;
    }
    for (int64_t ms = 0; ms < c.stopMs; ms += 10) {
      ScreenRecordWorkerProbe::push(*worker, EncoderItemKind::Audio, std::vector<uint8_t>(kRate / 100 * 4, 1),
                                    ms * kPtsPerMs);
      ++pushed;
    }
    settle();
    stopAt(c.stopMs);
    quiet.reset();
    const std::string log = readFile(dir / "recorder.log");
    ASSERT_EQ(events.summary(), "Started ChunkReady0F Complete") << log;
    EXPECT_EQ(log.find("timed out"), std::string::npos) << log;
    const auto [video, audio] = packets(WideToUtf8(events.all()[1].chunkPath));
    EXPECT_GE(video, std::max<long>(1, c.pictures));
    // The sound up to the stop, but for the codec's start and its last, partial packet; and a
    // sound track however early the stop, silent where no sound came.
    EXPECT_GE(audio, std::max<long>(1, c.stopMs * kRate / 1000 / 1024 - 1));
  }
}

}  // namespace early_stop_test
