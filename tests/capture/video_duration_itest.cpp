/*
 * Checks GetVideoDuration on files made in a temporary folder of each test's own: fragmented MP4
 * clips encoded by ffmpeg must give their length in milliseconds, and paths that hold no video
 * must give 0. Both tests are skipped where /usr/bin/ffmpeg can't be run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "windows/vorla_recorder/device_queries.h"

namespace {

// Runs ffmpeg with the given arguments; true when it succeeded.
bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/usr/bin/ffmpeg", argv.data());
    // Reached only if execv failed; _exit keeps the child from running the test program's exit
    // handlers, and 127 reads as failure in the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class VideoDurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) GTEST_SKIP() << "no ffmpeg";
    char pattern[] = "/tmp/vorla-duration-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real path only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // Runs after a skipped or failed SetUp too, when dir is still empty.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

}  // namespace

TEST_F(VideoDurationTest, ReadsFragmentedChunks) {
  // empty_moov puts a header without samples at the front, so the clip's length isn't described
  // there as in a plain MP4.
  const std::vector<std::string> frag = {"-movflags", "frag_keyframe+empty_moov+default_base_moof"};
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> codecs;
  };
  const Case cases[] = {
      {"av.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=44100"},
       {"-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"}},
      {"video.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30"}, {"-c:v", "libx264", "-preset", "veryfast"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    std::vector<std::string> args = c.inputs;
    // The generated sources never end; placed after the inputs, -t limits the output to three
    // seconds.
    args.insert(args.end(), {"-t", "3"});
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    args.insert(args.end(), frag.begin(), frag.end());
    args.push_back(path);
    ASSERT_TRUE(ffmpeg(args)) << c.name;
    const int64_t ms = GetVideoDuration(path);
    // The slack allows for audio ending on a whole AAC frame, 1024 samples or about 23 ms.
    EXPECT_NEAR(ms, 3000, 100) << c.name;
  }
}

TEST_F(VideoDurationTest, UnreadableInputsGiveZero) {
  const std::string text = dir + "/notes.txt";
  std::ofstream(text) << "not a video\n";
  const std::string fakeMp4 = dir + "/fake.mp4";
  std::ofstream(fakeMp4) << std::string(4096, 'x');
  // An empty path, a missing file, plain text, junk under an .mp4 name and a folder.
  for (const std::string& path : {std::string(), dir + "/missing.mp4", text, fakeMp4, dir}) {
    EXPECT_EQ(GetVideoDuration(path), 0) << path;
  }
}
