#include "platform/process/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

// A child never outlives the thread that started it (and so never the process): an ffmpeg
// left behind by a killed recorder would otherwise block on its pipe for good.
TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  platform::ChildProcess child;
  std::thread starter([&] {
    int err = 0;
    child = platform::ChildProcess::spawn({"/bin/sleep", "300"}, &err);
    EXPECT_EQ(err, 0);
  });
  starter.join();
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  EXPECT_EQ(child.exitCode(), 128 + SIGKILL);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  int err = 0;
  auto child = platform::ChildProcess::spawn({"/nonexistent/program"}, &err);
  EXPECT_FALSE(child.valid());
  EXPECT_EQ(err, ENOENT);

  // The child's stdin is /dev/null, its output comes back through the pipe.
  child = platform::ChildProcess::spawn({"/bin/sh", "-c", "cat; echo done"}, &err);
  ASSERT_TRUE(child.valid());
  std::string out;
  platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::seconds(10)), &out, 4096);
  EXPECT_EQ(out, "done\n");
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  EXPECT_EQ(child.exitCode(), 0);
}
