// A real recording: the X display, the PulseAudio sine microphone and the ffmpeg of this
// machine, through the production worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_output.h"
#include "recorder_worker/support/screen_painter.h"
#include "recorder_worker/support/worker_fixture.h"

namespace fs = std::filesystem;
using namespace worker_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 640, kH = 360;
constexpr uint32_t kRed = 0xd02020, kBlue = 0x2040e0;

struct StreamInfo {
  std::string codec;
  long packets = 0;
};

// Codec and packet count of each stream ("h264,97" / "aac,140").
std::vector<StreamInfo> streams(const fs::path& file) {
  std::istringstream text(
      testing_support::outputOf({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                 "stream=codec_name,nb_read_packets", "-of", "csv=p=0", file.string()}));
  std::vector<StreamInfo> out;
  std::string line;
  while (std::getline(text, line)) {
    const auto comma = line.find(',');
    if (comma == std::string::npos) continue;
    out.push_back({line.substr(0, comma), std::atol(line.substr(comma + 1).c_str())});
  }
  return out;
}

// The RGB colour at the picture's centre `at` seconds into the chunk.
uint32_t centreColour(const fs::path& file, double at) {
  const std::string raw =
      testing_support::outputOf({"/usr/bin/ffmpeg", "-v", "error", "-ss", std::to_string(at), "-i", file.string(),
                                 "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const size_t at_ = (size_t(kH / 2) * kW + kW / 2) * 3;
  if (raw.size() < at_ + 3) return 0xffffffff;
  return (uint32_t(uint8_t(raw[at_])) << 16) | (uint32_t(uint8_t(raw[at_ + 1])) << 8) | uint8_t(raw[at_ + 2]);
}

bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 40) return false;
  }
  return true;
}

std::string bytesOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(ScreenRecordWorker, RecordsMonitorAndMicrophoneIntoRotatingChunks) {
  if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";

  ScreenPainter painter;
  ASSERT_TRUE(painter.ok());
  painter.setPrimaryMonitor(0, 0, kW, kH);
  painter.fill(0, 0, kW, kH, kRed);

  const fs::path dir = fs::temp_directory_path() / ("recorder_worker_e2e_" + std::to_string(::getpid()));
  RecordingParams params = freshSessionFolder(dir);
  params.chunkDurationMs = 3000;

  FFmpegEncoderOptions encoderOptions;
  encoderOptions.ffmpegDir = "/usr/bin/";
  encoderOptions.softwareCodec = "libx264";
  EventLog events;
  auto worker =
      std::make_unique<ScreenRecordWorker>(makeProductionBackends(encoderOptions), ScreenRecordWorkerOptions{});
  worker->start(params, [&](WorkerEventData e) { events.add(std::move(e)); });
  ASSERT_TRUE(eventually([&] { return !events.all().empty(); }, std::chrono::seconds(30)));
  ASSERT_EQ(events.summary(), "Started");
  const auto started = Clock::now();

  // 2 s, a 1.5 s pause, 2.5 s more, the colour change at about 4.5 s of recording time, and
  // 2.5 s after it: about 7 s recorded, with chunk 1 (3 s to 6 s) holding the change.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  worker->pause();
  const auto pausedAt = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  worker->resume();
  const auto pause = Clock::now() - pausedAt;
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  painter.fill(0, 0, kW, kH, kBlue);
  const auto changedAt = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto stopped = Clock::now();
  worker->stop();
  const double recordedMs = std::chrono::duration<double, std::milli>(stopped - started - pause).count();
  const double changeMs = std::chrono::duration<double, std::milli>(changedAt - started - pause).count();

  // Events: the chunks in order, only the last final, then Complete.
  const auto all = events.all();
  const std::string summary = events.summary();
  ASSERT_EQ(summary.rfind("Started Paused Resumed ChunkReady0 ", 0), 0u) << summary;
  ASSERT_EQ(all.back().type, WorkerEventType::Complete) << summary;
  EXPECT_FALSE(all.back().rotationFailed);
  std::vector<WorkerEventData> chunks;
  for (const auto& e : all)
    if (e.type == WorkerEventType::ChunkReady) chunks.push_back(e);
  // At least two cuts in 7 s of 3 s chunks; a loaded machine whose encoder lags at the stop
  // folds the rest into the last chunk rather than cutting once more.
  ASSERT_GE(chunks.size(), 2u) << summary;
  int64_t summed = 0;
  int64_t chunkStartMs = 0;
  std::vector<std::pair<double, double>> lengths;  // video and audio ms of each chunk
  double totalAudioMs = 0;
  std::vector<std::string> audioCodecs;
  for (size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const auto& c = chunks[i];
    EXPECT_EQ(c.chunkIndex, static_cast<int>(i));
    EXPECT_EQ(c.isFinal, i + 1 == chunks.size());
    const fs::path file = WideToUtf8(c.chunkPath);
    EXPECT_EQ(file, dir / "upload_queue" / ("chunk_00" + std::to_string(i) + ".mp4"));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(readFile(file.string() + ".meta"), "{\"durationMs\":" + std::to_string(c.durationMs) + "}");
    summed += c.durationMs;

    // h264 + aac in a fragmented file.
    StreamInfo video, audio;
    for (const auto& s : streams(file)) (s.codec == "h264" ? video : audio) = s;
    EXPECT_EQ(video.codec, "h264");
    audioCodecs.push_back(audio.codec);
    EXPECT_NE(bytesOf(file).find("moof"), std::string::npos);
    const double videoMs = video.packets * 1000.0 / 30;
    const double audioMs = audio.packets * 1024 * 1000.0 / 44100;
    EXPECT_NEAR(videoMs, double(c.durationMs), 100.0);
    lengths.push_back({videoMs, audioMs});
    totalAudioMs += audioMs;

    // The picture: red before the change, blue after it, in the chunk that spans it.
    const double firstS = 0.05, lastS = c.durationMs / 1000.0 - 0.2;
    const double changeInChunk = (changeMs - chunkStartMs) / 1000.0;
    EXPECT_TRUE(near(centreColour(file, firstS), changeInChunk > firstS + 0.1 ? kRed : kBlue));
    EXPECT_TRUE(near(centreColour(file, lastS), changeInChunk > lastS + 0.1 ? kRed : kBlue));
    chunkStartMs += c.durationMs;
  }
  // Sound and picture of each chunk in step: every sample the microphone delivered went into
  // the chunk whose time it belongs to.
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(audioCodecs[i], "aac") << "chunk " << i;
    EXPECT_NEAR(lengths[i].first, lengths[i].second, 100.0) << "chunk " << i;
  }
  EXPECT_NEAR(totalAudioMs, double(summed), 150.0);
  EXPECT_GT(changeMs, 3000 + 500);
  EXPECT_LT(changeMs, 6000 - 500);
  EXPECT_NEAR(double(summed), recordedMs, 300.0);
  // Each chunk's length is cut to whole milliseconds on its own.
  EXPECT_NEAR(double(all.back().durationMs), double(summed), double(chunks.size()));
  EXPECT_TRUE(fs::is_empty(dir / "active"));
  fs::remove_all(dir);
}
