#include "platform/process/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process/system_library.h"
#include "recorder/support/scratch_dir.h"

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
      {"/bin/sh", "-c",
       "echo \"$VORLA_SPAWN_KEPT $VORLA_SPAWN_REPLACED $VORLA_SPAWN_ADDED\"; env | grep -c VORLA_SPAWN_REPLACED"},
      &err, {"VORLA_SPAWN_REPLACED=new", "VORLA_SPAWN_ADDED=added"});
  ASSERT_TRUE(child.valid());
  std::string out;
  platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::seconds(10)), &out, 4096);
  EXPECT_EQ(out, "kept new added\n1\n");  // replaced, never present twice
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  unsetenv("VORLA_SPAWN_KEPT");
  unsetenv("VORLA_SPAWN_REPLACED");
}

// A raised priority reaches the program and every thread it starts, where the user may raise
// it; elsewhere the child keeps this process's, and still runs.
TEST(ChildProcess, ARaisedPriorityReachesTheChildWhereAllowed) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NICE, &limit);
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // The privilege, or a nice limit of at least 25 (nice values down to 20 - limit).
  const bool mayRaise = ::geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 25 || own <= -5;
  std::string err;
  auto child = platform::ChildProcess::spawn(
      {"/bin/sh", "-c", "cut -d' ' -f19 /proc/self/stat; command -v ionice >/dev/null && ionice || echo none"}, &err,
      {}, platform::ChildProcess::Priority{-5, true});
  ASSERT_TRUE(child.valid()) << err;
  std::string out;
  platform::readUntilEof(child.outputFd(), platform::deadlineAfter(std::chrono::seconds(10)), &out, 4096);
  ASSERT_TRUE(child.waitUntil(platform::deadlineAfter(std::chrono::seconds(10))));
  const std::string nice = out.substr(0, out.find('\n'));
  EXPECT_EQ(nice, std::to_string(mayRaise ? -5 : own)) << out;
  if (out.find("none\n") == std::string::npos) {
    EXPECT_NE(out.find("best-effort: prio 0"), std::string::npos) << out;
  }

  // The recorder's own threads: only the thread that asks.
  int raised = 0;
  std::thread([&] {
    EXPECT_EQ(platform::ChildProcess::raiseCallingThread({-5, false}), mayRaise);
    raised = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  }).join();
  EXPECT_EQ(raised, mayRaise ? -5 : own);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), own);
}

// What is found is preloaded into the encoder's ffmpeg: a library another user could have
// written, or one in a folder others can write to, is passed over for the next folder.
TEST(SystemLibrary, OnlyAFileNoOtherUserCanHaveWrittenIsFound) {
  ScratchTmpDir tmp;
  namespace fs = std::filesystem;
  const std::string name = "libexample.so.1";
  struct Case {
    const char* what;
    fs::perms folder, file;
    bool found;
  };
  const fs::perms rwx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec;
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const Case cases[] = {
      {"a library of this user's in a folder of its own", rwx, rw, true},
      {"writable by others", rwx, rw | fs::perms::others_write, false},
      {"writable by its group", rwx, rw | fs::perms::group_write, false},
      {"in a folder others can write to", rwx | fs::perms::others_write, rw, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = tmp.root() + "/lib" + std::to_string(n++);
    fs::create_directories(dir);
    { std::ofstream(dir + "/" + name) << "ELF"; }
    fs::permissions(dir + "/" + name, c.file);
    fs::permissions(dir, c.folder);
    const std::optional<std::string> found = platform::findSystemLibrary(name, {dir});
    EXPECT_EQ(found.has_value(), c.found) << c.what;
    // The first folder that holds a fit library wins; an unfit one does not hide the next.
    const std::string good = tmp.root() + "/lib0";
    EXPECT_EQ(platform::findSystemLibrary(name, {dir, good}), c.found ? dir + "/" + name : good + "/" + name) << c.what;
  }
  EXPECT_FALSE(platform::findSystemLibrary(name, {tmp.root() + "/none"}));
  fs::create_directories(tmp.root() + "/dirs/" + name);
  EXPECT_FALSE(platform::findSystemLibrary(name, {tmp.root() + "/dirs"})) << "a folder, not a file, of that name";
}

// A picture handed to the encoder's pipe partly by reference: the reader gets the bytes as
// they were when handed over, even where it reads them only after the writer has reused its
// memory for the next picture. The reader here is slower than the writer (it reads only when
// the pipe is full), so the pipe is full at every step.
TEST(PipeWrite, TheReaderGetsThePictureAsHandedOverThoughItsMemoryIsReusedAtOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(platform::setNonBlocking(fds[1], true));
  ASSERT_TRUE(platform::setPipeSize(fds[1], 65536));
  const size_t pipeBytes = platform::pipeSize(fds[1]);
  ASSERT_EQ(pipeBytes, 65536u);
  const int notAPipe = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(platform::pipeSize(notAPipe), 0u);
  ::close(notAPipe);

  std::vector<uint8_t> got;
  auto readSome = [&](size_t most) {
    std::vector<uint8_t> buf(most);
    const ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n > 0) got.insert(got.end(), buf.begin(), buf.begin() + n);
    return n;
  };
  // Sizes around the pipe's: all of it copied, a few bytes by reference, most of it by
  // reference from an address inside a page.
  std::vector<uint8_t> picture(300000 + 4096);
  std::vector<uint8_t> expected;
  int index = 0;
  for (const size_t size : {size_t(1000), pipeBytes, pipeBytes + 3, size_t(300000)}) {
    SCOPED_TRACE(size);
    uint8_t* data = picture.data() + (index % 2 ? 123 : 0);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + index * 31 + i / 4096);
    expected.insert(expected.end(), data, data + size);
    size_t left = size;
    const uint8_t* at = data;
    while (left > 0) {
      const ssize_t n = platform::writeToPipe(fds[1], at, left, pipeBytes);
      if (n > 0) {
        at += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      ASSERT_EQ(errno, EAGAIN);
      ASSERT_GT(readSome(12288), 0);
    }
    // The next picture is made in the same memory at once.
    std::fill(picture.begin(), picture.end(), uint8_t(0xEE));
    ++index;
  }
  ::close(fds[1]);
  while (readSome(65536) > 0) {
  }
  ::close(fds[0]);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}
