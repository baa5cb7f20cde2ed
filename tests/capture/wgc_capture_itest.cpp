#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "capture/support/private_servers.h"
#include "capture/support/x_painter.h"
#include "platform/capture/capture_result.h"
#include "platform/capture/monitors.h"
#include "platform/capture/yuv.h"
#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/wgc_capture.h"

namespace {

using testsupport::Rect;

// The BGRA bytes the capture must give for a screen painted with `rects` in order, seen
// through the monitor at (ox, oy) of size w x h.
std::vector<uint8_t> expectedPixels(int ox, int oy, int w, int h, const std::vector<Rect>& rects) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t rgb = 0;
      for (const Rect& r : rects) {
        const int sx = ox + x, sy = oy + y;
        if (sx >= r.x && sx < r.x + r.w && sy >= r.y && sy < r.y + r.h) rgb = r.rgb;
      }
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = rgb & 0xff;
      p[1] = (rgb >> 8) & 0xff;
      p[2] = (rgb >> 16) & 0xff;
      p[3] = 0xff;
    }
  }
  return out;
}

uint32_t pixelAt(const CapturedFrame& f, int x, int y) {
  const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * f.width + x) * 4];
  return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

std::shared_ptr<platform::capture::FrameSource> manualSource() {
  platform::capture::FrameSource::Options options;
  options.manual = true;
  return std::make_shared<platform::capture::FrameSource>(options);
}

// How many of this process's shared-memory segments (the frame source's picture buffers) hold at
// least `kb` resident kilobytes.
int residentSegments(long kb) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool segment = false;
  int count = 0;
  while (std::getline(smaps, line)) {
    if (line.find(" /SYSV") != std::string::npos) {
      segment = true;
    } else if (line.rfind("Rss:", 0) == 0) {
      if (segment && std::atol(line.c_str() + 4) >= kb) ++count;
      segment = false;
    }
  }
  return count;
}

class WgcCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  }
};

}  // namespace

TEST_F(WgcCaptureTest, GivesExactPackedPixels) {
  struct Case {
    int width, height, depth;
  };
  // Odd sizes keep their real size; a 16-bit screen is converted to the same bytes (its
  // colours here are the ones 5 and 6 bits hold exactly).
  for (const Case c : {Case{640, 480, 24}, Case{1365, 767, 24}, Case{320, 200, 16}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.depth));
    testsupport::PrivateDisplay screen(c.width, c.height, c.depth);
    ASSERT_TRUE(screen.ok());
    testsupport::XPainter painter;
    painter.setPointerShape(0);  // pictures show the pointer: none here, where every pixel counts
    const std::vector<Rect> rects = {
        {0, 0, c.width, c.height, 0x000000},
        {0, 0, c.width / 2, c.height / 2, 0xff0000},
        {c.width / 2, 0, c.width - c.width / 2, c.height / 2, 0x00ff00},
        {0, c.height / 2, c.width / 2, c.height - c.height / 2, 0x0000ff},
        {c.width - 7, c.height - 3, 7, 3, c.depth == 24 ? 0x123456u : 0xffffffu},  // last columns, rows
        {1, 1, 1, 1, 0xff00ff},
    };
    for (const Rect& r : rects) painter.fill(r);

    auto source = manualSource();
    WgcCapture capture(source);
    ASSERT_EQ(capture.init(0), 0);
    EXPECT_EQ(capture.itemSize.width, c.width);
    EXPECT_EQ(capture.itemSize.height, c.height);
    ASSERT_TRUE(source->grabOnce());
    const CapturedFrame frame = capture.acquireFrame();
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.width, c.width);
    EXPECT_EQ(frame.height, c.height);
    ASSERT_EQ(frame.pixels.size(), size_t(c.width) * c.height * 4);
    const std::vector<uint8_t> expected = expectedPixels(0, 0, c.width, c.height, rects);
    EXPECT_TRUE(frame.pixels == expected);
    // Handed-back memory of any size, full of old bytes, gives the same exact picture.
    for (const size_t spare : {size_t(16), expected.size(), expected.size() * 2}) {
      capture.recycle(std::vector<uint8_t>(spare, 0x5a));
      ASSERT_TRUE(source->grabOnce());
      const CapturedFrame again = capture.acquireFrame();
      EXPECT_TRUE(again.pixels == expected) << "spare of " << spare << " bytes";
    }

    // In the encoder's YUV 4:2:0, straight out of the grab: the same picture converted, odd
    // sides made even.
    auto yuvSource = manualSource();
    WgcCapture yuvCapture(yuvSource, PixelFormat::I420);
    ASSERT_EQ(yuvCapture.init(0), 0);
    ASSERT_TRUE(yuvSource->grabOnce());
    const CapturedFrame yuv = yuvCapture.acquireFrame();
    const int evenW = (c.width + 1) & ~1, evenH = (c.height + 1) & ~1;
    EXPECT_EQ(yuv.format, PixelFormat::I420);
    EXPECT_EQ(yuv.width, evenW);
    EXPECT_EQ(yuv.height, evenH);
    std::vector<uint8_t> expectedYuv(platform::capture::i420Bytes(evenW, evenH));
    ASSERT_TRUE(platform::capture::bgraToI420(expected.data(), size_t(c.width) * 4, c.width, c.height,
                                              expectedYuv.data(), evenW, evenH));
    EXPECT_TRUE(yuv.pixels == expectedYuv);

    // Left unconverted, a picture waits in the source's buffer with its final size, and
    // converts to the same bytes into memory full of old ones; the buffer then goes back.
    struct Deferred {
      WgcCapture& capture;
      platform::capture::FrameSource& source;
      const std::vector<uint8_t>& expected;
      int width, height;
    };
    for (const Deferred& d : {Deferred{capture, *source, expected, c.width, c.height},
                              Deferred{yuvCapture, *yuvSource, expectedYuv, evenW, evenH}}) {
      ASSERT_TRUE(d.source.grabOnce());
      CapturedFrame later = d.capture.acquireFrame(true);
      ASSERT_FALSE(later.empty());
      EXPECT_TRUE(later.pixels.empty());
      EXPECT_EQ(later.width, d.width);
      EXPECT_EQ(later.height, d.height);
      std::vector<uint8_t> into(d.expected.size(), 0x5a);
      ASSERT_TRUE(WgcCapture::convert(later, into));
      EXPECT_TRUE(into == d.expected);
      EXPECT_TRUE(later.empty());
      EXPECT_FALSE(WgcCapture::convert(later, into)) << "converted twice";
    }
  }
}

// A taker that converts pictures itself most of the time and leaves one to the capture now
// and then (an encoder busy for a moment) finds the picture it handed back still there: the
// capture converts into it rather than into freshly mapped memory.
TEST_F(WgcCaptureTest, AHandedBackPictureOutlastsAFewDeferredTakes) {
  testsupport::PrivateDisplay screen(64, 48);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  painter.fill({0, 0, 64, 48, 0x336699});
  auto source = manualSource();
  WgcCapture capture(source, PixelFormat::I420);
  ASSERT_EQ(capture.init(0), 0);
  ASSERT_TRUE(source->grabOnce());
  CapturedFrame first = capture.acquireFrame();
  ASSERT_FALSE(first.pixels.empty());
  const std::vector<uint8_t> expected = first.pixels;
  const uint8_t* memory = first.pixels.data();
  capture.recycle(std::move(first.pixels));
  // The taker's own pictures stay alive, so that memory given up could not come back by chance.
  std::vector<std::vector<uint8_t>> own(10);
  for (auto& picture : own) {
    ASSERT_TRUE(source->grabOnce());
    CapturedFrame deferred = capture.acquireFrame(true);
    ASSERT_TRUE(WgcCapture::convert(deferred, picture));
  }
  ASSERT_TRUE(source->grabOnce());
  const CapturedFrame again = capture.acquireFrame();
  EXPECT_EQ(again.pixels.data(), memory);
  EXPECT_TRUE(again.pixels == expected);
}

TEST_F(WgcCaptureTest, TheSourceKeepsOneBufferResidentWhileItsReaderKeepsUp) {
  testsupport::PrivateDisplay screen(640, 480);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  painter.fill({0, 0, 640, 480, 0x204060});
  platform::capture::FrameSource source({.manual = true});
  std::vector<platform::capture::Frame> held;
  ASSERT_EQ(source.open(), platform::capture::kOk);
  ASSERT_EQ(source.selectMonitor(0), platform::capture::kOk);
  ASSERT_EQ(source.start(3, [&](platform::capture::Frame frame) { held.push_back(std::move(frame)); }),
            platform::capture::kOk);
  // Reads every pixel, as a reader does, which makes the buffer's pages resident here.
  const auto readAll = [&] {
    // The sum is stored where the optimiser must keep it, so the reads are not left out.
    uint64_t sum = 0;
    for (const auto& frame : held)
      for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width() * 4; x += 64) sum += frame.row(y)[x];
    volatile uint64_t kept = sum;
    return kept;
  };
  const long screenKb = 640L * 480 * 4 / 1024;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(source.grabOnce());
    readAll();
    held.clear();
  }
  EXPECT_EQ(residentSegments(screenKb * 9 / 10), 1) << "a reader that keeps up needs one buffer";

  // A reader that holds a picture while the next arrives: a second buffer, whose memory is
  // kept while the reader falls behind every few pictures, and given back once the first buffer
  // has served alone for a while.
  const auto fallBehind = [&] {
    ASSERT_TRUE(source.grabOnce());
    ASSERT_TRUE(source.grabOnce());
    readAll();
    EXPECT_EQ(residentSegments(screenKb * 9 / 10), 2);
    held.clear();
  };
  const auto keepUp = [&](int grabs) {
    for (int i = 0; i < grabs; ++i) {
      ASSERT_TRUE(source.grabOnce());
      readAll();
      held.clear();
    }
  };
  const int release = platform::capture::FrameSource::kReleaseAfterGrabs;
  fallBehind();
  keepUp(release - 2);
  fallBehind();
  keepUp(release - 1);
  EXPECT_EQ(residentSegments(screenKb * 9 / 10), 2) << "the second buffer lost its memory while still in use";
  keepUp(1);
  EXPECT_EQ(residentSegments(screenKb / 10), 1) << "the second buffer kept its memory";

  // The buffer whose memory was given back still takes whole pictures.
  painter.fill({0, 0, 640, 480, 0x0a0b0c});
  ASSERT_TRUE(source.grabOnce());
  ASSERT_TRUE(source.grabOnce());
  ASSERT_EQ(held.size(), 2u);
  for (int y : {0, 240, 479}) {
    const uint8_t* row = held[1].row(y);
    EXPECT_EQ(row[639 * 4], 0x0c);
    EXPECT_EQ(row[639 * 4 + 1], 0x0b);
    EXPECT_EQ(row[639 * 4 + 2], 0x0a);
  }
  held.clear();
  source.stop();
}

TEST_F(WgcCaptureTest, HandsOutOnlyTheNewestFrameOnce) {
  testsupport::PrivateDisplay screen(320, 240);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  auto source = manualSource();
  WgcCapture capture(source);
  ASSERT_EQ(capture.init(0), 0);

  EXPECT_TRUE(capture.acquireFrame().empty()) << "nothing arrived yet";

  painter.fill({0, 0, 320, 240, 0x111111});
  ASSERT_TRUE(source->grabOnce());
  const CapturedFrame first = capture.acquireFrame();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(pixelAt(first, 10, 10), 0x111111u);
  EXPECT_TRUE(capture.acquireFrame().empty()) << "the same frame twice";

  // Two arrivals between two asks: only the newer one comes out.
  painter.fill({0, 0, 320, 240, 0x222222});
  ASSERT_TRUE(source->grabOnce());
  painter.fill({0, 0, 320, 240, 0x333333});
  ASSERT_TRUE(source->grabOnce());
  const CapturedFrame newest = capture.acquireFrame();
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(pixelAt(newest, 10, 10), 0x333333u);
  EXPECT_GE(newest.timestamp, first.timestamp);
  EXPECT_TRUE(capture.acquireFrame().empty());

  // Nothing is handed out while paused, and no paused frame holds a buffer: the pool's buffers
  // are all free for the frames after resuming, the first of which comes out.
  painter.fill({0, 0, 320, 240, 0x3a3a3a});
  ASSERT_TRUE(source->grabOnce());  // stored, not taken: dropped by the pause
  capture.pause();
  for (int i = 0; i < 4; ++i) {
    painter.fill({0, 0, 320, 240, 0x444444u + uint32_t(i)});
    ASSERT_TRUE(source->grabOnce()) << "a paused frame kept a buffer";
    EXPECT_TRUE(capture.acquireFrame().empty()) << "paused";
  }
  capture.resume();
  EXPECT_TRUE(capture.acquireFrame().empty()) << "a frame from before or during the pause";
  painter.fill({0, 0, 320, 240, 0x555555});
  ASSERT_TRUE(source->grabOnce());
  const CapturedFrame afterResume = capture.acquireFrame();
  ASSERT_FALSE(afterResume.empty());
  EXPECT_EQ(pixelAt(afterResume, 10, 10), 0x555555u);

  capture.stop();
  EXPECT_TRUE(capture.acquireFrame().empty()) << "stopped";
}

// A picture's age counts up to when it is handed over, its conversion included: the taker
// places the read on its own clock by it, so the read must come out before the ask, never in
// the middle of the conversion (which at 1080p takes longer than half the grab).
TEST_F(WgcCaptureTest, APicturesAgeReachesBackToItsReadPastItsConversion) {
  testsupport::PrivateDisplay screen(1920, 1080);
  ASSERT_TRUE(screen.ok());
  using Clock = std::chrono::steady_clock;
  for (const PixelFormat format : {PixelFormat::I420, PixelFormat::Bgra}) {
    auto source = manualSource();
    WgcCapture capture(source, format);
    ASSERT_EQ(capture.init(0), 0);
    for (const bool defer : {false, true}) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(source->grabOnce());
        const auto asked = Clock::now();
        CapturedFrame frame = capture.acquireFrame(defer);
        const auto handed = Clock::now();
        ASSERT_FALSE(frame.empty());
        const auto readAt = handed - std::chrono::nanoseconds(frame.ageNs);
        EXPECT_LE(readAt, asked) << "format " << int(format) << (defer ? " deferred" : "") << ": read "
                                 << std::chrono::duration<double, std::milli>(readAt - asked).count()
                                 << " ms after the ask";
        frame.source.close();
      }
    }
  }
}

TEST_F(WgcCaptureTest, CapturesTheChosenMonitorAndRejectsUnknownIds) {
  testsupport::PrivateDisplay screen(1280, 480);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  // Two monitors side by side on one screen; the left one primary.
  painter.addMonitor("LEFT", 0, 0, 640, 480, true);
  painter.addMonitor("RIGHT", 640, 0, 640, 480, false);
  const auto monitors = platform::capture::listMonitors();
  const platform::capture::MonitorInfo* right = nullptr;
  for (const auto& m : monitors) {
    if (m.name == "RIGHT") right = &m;
  }
  if (!right) GTEST_SKIP() << "this X server keeps no RandR monitors of a client's own";
  EXPECT_EQ(right->x, 640);
  EXPECT_FALSE(right->primary);

  // The pointer, on the chosen monitor, lands in its picture at its place on that monitor.
  painter.setPointerShape(4, 0xfedcba, 1, 1);
  painter.movePointer(651, 21);
  const std::vector<Rect> rects = {
      {0, 0, 640, 480, 0x0000aa}, {640, 0, 640, 480, 0x00aa00}, {700, 100, 5, 5, 0xabcdef}, {650, 20, 4, 4, 0xfedcba}};
  for (const Rect& r : rects) painter.fill(r);

  auto source = manualSource();
  WgcCapture capture(source);
  ASSERT_EQ(capture.init(right->id), 0);
  EXPECT_EQ(capture.itemSize.width, 640);
  ASSERT_TRUE(source->grabOnce());
  const CapturedFrame frame = capture.acquireFrame();
  ASSERT_FALSE(frame.empty());
  EXPECT_TRUE(frame.pixels == expectedPixels(640, 0, 640, 480, rects));

  testsupport::LogCapture log;
  WgcCapture unknown;
  const int32_t hr = unknown.init(987654321);
  EXPECT_EQ(hr, platform::capture::kErrorInvalidMonitor);
  EXPECT_NE(log.text().find("[VorlaRecorder][WgcCapture] createCaptureItem FAILED hr=0x80070057\n"), std::string::npos)
      << log.text();
  EXPECT_TRUE(unknown.acquireFrame().empty());
}

TEST_F(WgcCaptureTest, DrawsThePointerWhereItIs) {
  testsupport::PrivateDisplay screen(320, 240);
  ASSERT_TRUE(screen.ok());
  testsupport::XPainter painter;
  const Rect background{0, 0, 320, 240, 0x204060};
  painter.fill(background);
  painter.setPointerShape(8, 0xff2000, 2, 3);
  auto source = manualSource();
  WgcCapture capture(source);
  ASSERT_EQ(capture.init(0), 0);
  struct Spot {
    int x, y;
  };
  // Inside, cut by the right and bottom edges, cut by the top and left edges.
  for (const Spot s : {Spot{100, 50}, Spot{318, 238}, Spot{1, 1}, Spot{160, 120}}) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    painter.movePointer(s.x, s.y);
    ASSERT_TRUE(source->grabOnce());
    const CapturedFrame frame = capture.acquireFrame();
    ASSERT_FALSE(frame.empty());
    // Exactly the pointer's square, hot spot on the spot, and the screen everywhere else: the
    // last spot's square is gone.
    EXPECT_TRUE(frame.pixels == expectedPixels(0, 0, 320, 240, {background, {s.x - 2, s.y - 3, 8, 8, 0xff2000}}));
  }
}

TEST_F(WgcCaptureTest, FramesArriveFromTheGrabberThread) {
  WgcCapture capture;
  ASSERT_EQ(capture.init(0), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  CapturedFrame frame;
  while (frame.empty() && std::chrono::steady_clock::now() < deadline) {
    frame = capture.acquireFrame();
    if (frame.empty()) std::this_thread::yield();
  }
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame.width, capture.itemSize.width);
  EXPECT_EQ(frame.pixels.size(), size_t(frame.width) * frame.height * 4);
}

// A game loads every core while it is recorded: the screen is read above the encoder's ffmpeg
// where the user may raise the reading thread, so that ffmpeg's many threads do not take turns
// with it; elsewhere it reads as the process runs.
TEST_F(WgcCaptureTest, TheScreenIsReadAboveTheEncoder) {
  const auto niceHere = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); };
  const int own = niceHere();
  constexpr int kWanted = -10;
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NICE, &limit);
  // The privilege, or a nice limit that reaches it (nice values down to 20 - limit).
  const bool mayRaise = ::geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY ||
                        limit.rlim_cur >= static_cast<rlim_t>(20 - kWanted) || own <= kWanted;
  platform::capture::FrameSource source;
  ASSERT_EQ(source.open(), platform::capture::kOk);
  ASSERT_EQ(source.selectMonitor(0), platform::capture::kOk);
  std::atomic<int> readerNice{100};
  ASSERT_EQ(source.start(3, [&](platform::capture::Frame) { readerNice = niceHere(); }), platform::capture::kOk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (readerNice.load() == 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  source.stop();
  EXPECT_EQ(readerNice.load(), mayRaise ? kWanted : own);
  if (mayRaise) {
    EXPECT_LT(readerNice.load(), FFmpegEncoder::kChildPriority.nice);
  }
}

TEST_F(WgcCaptureTest, WithoutADisplayInitFailsAndStopIsHarmless) {
  WgcCapture never;
  never.stop();
  never.stop();

  testsupport::LogCapture log;
  const std::string saved = std::getenv("DISPLAY");
  setenv("DISPLAY", ":4999", 1);
  EXPECT_FALSE(WgcCapture::isCaptureAvailable());
  WgcCapture capture;
  EXPECT_EQ(capture.init(0), platform::capture::kErrorNoDisplay);
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_NE(log.text().find("createD3DDevice FAILED hr=0x80070015"), std::string::npos);
  EXPECT_TRUE(capture.acquireFrame().empty());
  capture.stop();
  capture.stop();
  EXPECT_TRUE(WgcCapture::isCaptureAvailable());

  // A Wayland session's X server shows none of the game: the capture counts as unavailable.
  for (const auto& [name, value] :
       {std::pair{"XDG_SESSION_TYPE", "wayland"}, std::pair{"WAYLAND_DISPLAY", "wayland-0"}}) {
    SCOPED_TRACE(name);
    setenv(name, value, 1);
    EXPECT_FALSE(WgcCapture::isCaptureAvailable());
    unsetenv(name);
  }
  EXPECT_TRUE(WgcCapture::isCaptureAvailable());
}
