/*
 * Decides which H.264 encoder to use by running ffmpeg itself: first a trial of NVENC, then, only
 * if that fails, a listing of its encoders to pick a software one. The answer is kept in the
 * object, where a negative nvencAvailable_ means not probed yet, so later calls start no process.
 */
#include "windows/vorla_recorder/recorder/h264_encoder_probe.h"

#include "platform/process/child_process.h"
#include "windows/vorla_recorder/recorder/ffmpeg_args.h"
#include "windows/vorla_recorder/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "FFmpegEncoder";
constexpr size_t kMaxOutput = 65536;

void Log(const std::string& message) { RecorderLog(kTag, message); }

}  // namespace

std::string H264EncoderProbe::codecInUse() const {
  std::lock_guard lock(mutex_);
  if (nvencAvailable_ < 0) return {};
  return nvencAvailable_ == 1 ? "h264_nvenc" : softwareCodec_;
}

// The lock is held while ffmpeg runs, so concurrent callers wait and then find the answer ready.
// The first caller's path and timeout settle it for all.
std::string H264EncoderProbe::codecFor(const std::string& ffmpeg, std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  if (nvencAvailable_ < 0) probe(ffmpeg, timeout);
  return nvencAvailable_ == 1 ? "h264_nvenc" : softwareCodec_;
}

void H264EncoderProbe::probe(const std::string& ffmpeg, std::chrono::milliseconds timeout) {
  // stdin is /dev/null (an ffmpeg sharing our terminal from the background would be stopped),
  // and reading and waiting share one deadline so a hung probe cannot hold up init.
  std::string err;
  platform::ChildProcess nvencRun = platform::ChildProcess::spawn(ffmpeg_args::probe(ffmpeg), &err);
  // Stays 1 when the spawn fails, so an ffmpeg that cannot start counts as having no NVENC.
  int exitCode = 1;
  std::string text;
  if (nvencRun.valid()) {
    const auto deadline = platform::deadlineAfter(timeout);
    platform::readUntilEof(nvencRun.outputFd(), deadline, &text, kMaxOutput);
    if (nvencRun.waitUntil(deadline)) {
      exitCode = nvencRun.exitCode().value_or(1);
    } else {
      Log("NVENC probe did not exit within " + std::to_string(timeout.count()) + "ms — terminating");
      nvencRun.kill();
      exitCode = nvencRun.exitCode().value_or(1);
    }
    if (exitCode != 0 && !text.empty()) Log("NVENC probe failed (exit=" + std::to_string(exitCode) + "): " + text);
  }
  nvencAvailable_ = exitCode == 0 ? 1 : 0;
  if (nvencAvailable_ == 1) {
    Log("NVENC available");
    return;
  }
  Log("NVENC not available — using software encoder");

  std::string list;
  platform::ChildProcess encoders = platform::ChildProcess::spawn(ffmpeg_args::encoders(ffmpeg), &err);
  if (encoders.valid()) {
    // A fresh deadline: with a timeout of 5000 ms, both runs together may wait about 10 s.
    const auto deadline = platform::deadlineAfter(timeout);
    platform::readUntilEof(encoders.outputFd(), deadline, &list, 1 << 20);
    if (!encoders.waitUntil(deadline)) encoders.kill();
  }
  // The spaces make the name match as a whole word. An empty or failed listing ends in libx264.
  softwareCodec_ = list.find(" libopenh264 ") != std::string::npos ? "libopenh264" : "libx264";
  Log("software encoder: " + softwareCodec_);
}
