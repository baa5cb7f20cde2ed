/*
 * Gives tests their own X server, PulseAudio server and log directory, each tied to the lifetime
 * of an object. A constructor saves an environment variable and points it at the new resource, and
 * the destructor puts it back. Servers are started with spawn and ended with stopChild; pactl also
 * uses spawn but reads its command's output to the end. The environment belongs to the whole
 * process, so objects of one kind must end in the reverse order of their making.
 */
#include "capture/support/private_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// `had` tells an unset variable from one set to an empty string, so that restoreEnv knows whether
// to set or unset it.
void saveEnv(const char* name, std::string& previous, bool& had) {
  const char* value = std::getenv(name);
  had = value != nullptr;
  previous = value ? value : "";
}

void restoreEnv(const char* name, const std::string& previous, bool had) {
  if (had)
    setenv(name, previous.c_str(), 1);
  else
    unsetenv(name);
}

// Returns the child's pid, or -1 when fork fails, which stopChild ignores. Without a stdoutFd the
// child's output goes to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, int keepFd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
  dup2(null, 2);
  // A pipe end left open in the child would keep its reader from seeing the end. keepFd stays open
  // because the program is told its number.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // _exit skips the exit handlers and stdio buffers copied from the test process; pactl takes 127
  // as a failure.
  _exit(127);
}

void stopChild(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Allows 100 * 20 ms, about 2 s, for an orderly end before SIGKILL. Both ways reap the child, so
  // no zombie is left.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string makeTempDir(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

PrivateDisplay::PrivateDisplay(int width, int height, int depth) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
  pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
               -1, fds[1]);
  // With this write end closed, read reports the end if Xvfb dies early, instead of the loop
  // waiting out its 20 s.
  close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // name_ stays empty on this path, which tells the destructor to leave DISPLAY alone.
  if (number.empty()) {
    stopChild(pid_);
    pid_ = -1;
    return;
  }
  name_ = ":" + number;
  saveEnv("DISPLAY", previous_, hadPrevious_);
  setenv("DISPLAY", name_.c_str(), 1);
}

PrivateDisplay::~PrivateDisplay() {
  if (!name_.empty()) restoreEnv("DISPLAY", previous_, hadPrevious_);
  stopChild(pid_);
}

PrivatePulse::PrivatePulse() {
  dir_ = makeTempDir("vorla-pulse-");
  if (dir_.empty()) return;
  const std::string socket = dir_ + "/native";
  {
    std::ofstream pa(dir_ + "/default.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
       << "load-module module-null-sink sink_name=test_speakers "
          "sink_properties=device.description=Test_Speakers\n"
       << "load-module module-sine-source source_name=test_mic frequency=440 rate=44100\n"
       << "set-default-sink test_speakers\n"
       << "set-default-source test_mic\n";
  }
  setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
  setenv("PULSE_STATE_PATH", dir_.c_str(), 1);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // fork copies the environment, so the server keeps these settings after the test process changes
  // its own back.
  setenv("HOME", dir_.c_str(), 1);
  pid_ = spawn({"pulseaudio", "-n", "-F", dir_ + "/default.pa", "--daemonize=no", "--exit-idle-time=-1",
                "--use-pid-file=no", "--disable-shm=yes", "--log-target=file:" + dir_ + "/pulse.log"},
               -1, -1);
  setenv("HOME", home.c_str(), 1);
  unsetenv("PULSE_RUNTIME_PATH");
  unsetenv("PULSE_STATE_PATH");
  server_ = "unix:" + socket;
  saveEnv("PULSE_SERVER", previous_, hadPrevious_);
  // Set before the wait, because the pactl child inherits it to find the new server.
  setenv("PULSE_SERVER", server_.c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st;
    // The socket file can exist before the server answers, so a pactl call has to succeed as well.
    if (stat(socket.c_str(), &st) == 0 && pactl("info") != "") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopChild(pid_);
  pid_ = -1;
}

PrivatePulse::~PrivatePulse() {
  // The server goes first, as its socket and log lie in the directory removed below.
  stopChild(pid_);
  restoreEnv("PULSE_SERVER", previous_, hadPrevious_);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string PrivatePulse::pactl(const std::string& args) const {
  // Split on spaces outside double quotes, so module arguments can carry property lists.
  std::vector<std::string> argv{"pactl"};
  std::string current;
  bool quoted = false, any = false;
  for (char c : args) {
    if (c == '"') {
      // Quotes stay in the argument for the server's module parser; here they just keep its spaces
      // from splitting it.
      quoted = !quoted;
      current += c;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) argv.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) argv.push_back(current);
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = spawn(argv, fds[1], -1);
  // Otherwise this process would hold the pipe open and the read loop would not end. Reading
  // before waitpid also keeps a long output from blocking the child on a full pipe.
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // Silent success becomes "ok", which leaves the empty string to mean failure.
  return out.empty() ? std::string("ok") : out;
}

LogCapture::LogCapture() {
  dir_ = makeTempDir("vorla-log-");
  saveEnv("XDG_STATE_HOME", previous_, hadPrevious_);
  setenv("XDG_STATE_HOME", dir_.c_str(), 1);
}

LogCapture::~LogCapture() {
  restoreEnv("XDG_STATE_HOME", previous_, hadPrevious_);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Reads the file anew at each call; a log that does not exist yet gives an empty string.
std::string LogCapture::text() const {
  std::ifstream in(dir_ + "/vorla/vorla_recorder.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
