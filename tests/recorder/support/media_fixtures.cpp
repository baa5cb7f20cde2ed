/*
 * Runs ffmpeg to make three short media files the first time one is asked for, keeps their bytes
 * in memory and deletes the files. Tests write those bytes wherever they need them, then use
 * describeTree to turn a folder into a map that compares by kind of content.
 */
#include "recorder/support/media_fixtures.h"

#include <filesystem>
#include <regex>
#include <unistd.h>

#include "child_output.h"
#include "platform/media/video_duration.h"
#include "recorder/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace media_fixtures {

namespace {

struct Files {
  std::string video, audio, chunk;

  Files() {
    // The process id in the name keeps test programs that run at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("vorla_media_fixtures_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string v = (dir / "v.mp4").string(), a = (dir / "a.m4a").string(), c = (dir / "c.mp4").string();
    const std::string ff = "/usr/bin/ffmpeg";
    // Two seconds of picture with fragments of about one second (the option counts microseconds),
    // so the file holds fragments that can be read on their own.
    testing_support::outputOf({ff,
                               "-v",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=s=64x64:r=30:d=2",
                               "-c:v",
                               "libx264",
                               "-bf",
                               "0",
                               "-pix_fmt",
                               "yuv420p",
                               "-movflags",
                               "frag_keyframe+empty_moov+default_base_moof",
                               "-frag_duration",
                               "1000000",
                               "-f",
                               "mp4",
                               v});
    testing_support::outputOf({ff, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2:r=44100", "-ac", "2",
                               "-c:a", "aac", "-movflags", "empty_moov+default_base_moof", "-frag_duration", "1000000",
                               "-f", "ipod", a});
    // Has to come last: it copies the streams of the two files made above without encoding them
    // again.
    testing_support::outputOf({ff, "-v", "error", "-y", "-i", v, "-i", a, "-c", "copy", "-movflags",
                               "frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", c});
    video = readFile(v);
    audio = readFile(a);
    chunk = readFile(c);
    // With an error code, a cleanup that fails does not throw; the bytes have already been read.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const Files& files() {
  // Built on the first call, so a test that skips because available() is false never starts
  // ffmpeg.
  static const Files f;
  return f;
}

}  // namespace

bool available() { return fs::exists("/usr/bin/ffmpeg"); }
const std::string& video() { return files().video; }
const std::string& audio() { return files().audio; }
const std::string& chunk() { return files().chunk; }

std::map<std::string, std::string> describeTree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  // The first digit must be 1 to 9, so a sidecar with a duration of 0 is shown as its raw bytes
  // and fails a comparison with "<meta>".
  static const std::regex meta(R"(\{"durationMs":[1-9]\d*\})");
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file() follows links, so links need their own check to be left out.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string path = e.path().string();
    const std::string rel = fs::relative(e.path(), root).string();
    const std::string bytes = readFile(path);
    // Content is probed before the name is looked at, so readable media is reported as media
    // whatever it is called.
    const auto media = platform::media::probeMedia(path);
    if (media.readable()) {
      out[rel] = std::string("<media:") + (media.hasVideo ? "v" : "") + (media.hasAudio ? "a" : "") + ">";
    } else if (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".meta") == 0 && std::regex_match(bytes, meta)) {
      out[rel] = "<meta>";
    } else {
      out[rel] = bytes;
    }
  }
  return out;
}

}  // namespace media_fixtures
