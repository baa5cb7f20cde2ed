#pragma once

#include <sys/types.h>

#include <string>

// Servers of a test's own, so tests that change a display or a sound server (monitor layout,
// default devices, loaded modules) never disturb tests running beside them.
namespace testsupport {

// An Xvfb of the given size; DISPLAY points at it while it lives.
class PrivateDisplay {
 public:
  PrivateDisplay(int width, int height, int depth = 24);
  ~PrivateDisplay();
  bool ok() const { return pid_ > 0 && !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A PulseAudio daemon with a null sink "test_speakers" (default output) and a 440 Hz sine
// source "test_mic" (default input); PULSE_SERVER points at it while it lives.
class PrivatePulse {
 public:
  PrivatePulse();
  ~PrivatePulse();
  bool ok() const { return pid_ > 0; }
  // Runs pactl against this server; its standard output (trimmed), or "" on failure.
  std::string pactl(const std::string& args) const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string server_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Points XDG_STATE_HOME at a fresh folder so the recorder's log file can be read back.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Everything logged so far.
  std::string text() const;

 private:
  std::string dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace testsupport
