#include "platform/process/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

// A child never outlives the thread that started it (and so never the process): an ffmpeg
// left behind by a killed recorder would otherwise block on its pipe for good.
TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  platform::ChildProcess child;
  std::thread starter([&] {
    std::string err;
    child = platform::ChildProcess::spawn({"/bin/sleep", "300"}, &err);
    EXPECT_EQ(err, "");
  });
  starter.join();
  ASSERT_TRUE(child.valid());
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  EXPECT_EQ(child.exitCode(), 128 + SIGKILL);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  std::string err;
  auto child = platform::ChildProcess::spawn({"/nonexistent/program"}, &err);
  EXPECT_FALSE(child.valid());
  EXPECT_NE(err.find("/nonexistent/program: No such file or directory"), std::string::npos) << err;

  // The child's stdin is /dev/null, its output comes back through the pipe.
  child = platform::ChildProcess::spawn({"/bin/sh", "-c", "cat; echo done"}, &err);
  ASSERT_TRUE(child.valid());
  std::string out;
  platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::seconds(10)), &out, 4096);
  EXPECT_EQ(out, "done\n");
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  EXPECT_EQ(child.exitCode(), 0);
}

TEST(ChildProcess, ExtraEnvironmentIsSetOverTheInheritedOne) {
  setenv("VORLA_SPAWN_KEPT", "kept", 1);
  setenv("VORLA_SPAWN_REPLACED", "old", 1);
  std::string err;
  auto child = platform::ChildProcess::spawn(
      {"/bin/sh", "-c", "echo \"$VORLA_SPAWN_KEPT $VORLA_SPAWN_REPLACED $VORLA_SPAWN_ADDED\"; env | grep -c VORLA_SPAWN_REPLACED"},
      &err, {"VORLA_SPAWN_REPLACED=new", "VORLA_SPAWN_ADDED=added"});
  ASSERT_TRUE(child.valid());
  std::string out;
  platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::seconds(10)), &out, 4096);
  EXPECT_EQ(out, "kept new added\n1\n");  // replaced, never present twice
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  unsetenv("VORLA_SPAWN_KEPT");
  unsetenv("VORLA_SPAWN_REPLACED");
}
