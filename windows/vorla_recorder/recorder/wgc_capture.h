#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/frame_source.h"
#include "windows/vorla_recorder/recorder/hresult.h"
#include "windows/vorla_recorder/recorder/pixel_format.h"

// One picture of the monitor capture, rows from the top, in `format`: packed B, G, R, A bytes
// (alpha 255), each row exactly width * 4 bytes, or YUV 4:2:0 (see PixelFormat), and its time
// in 100-ns units since the capture started. A default one is empty ("nothing new").
struct CapturedFrame {
  std::vector<uint8_t> pixels;
  // Set instead of `pixels` while the conversion is left to the taker (acquireFrame(true)): the
  // source's own buffer, held until WgcCapture::convert reads it. `width` and `height` are
  // already those of the converted picture.
  platform::capture::Frame source;
  int width = 0;
  int height = 0;
  // When the pixels were read from the screen, in 100-ns units from the capture's start.
  int64_t timestamp = 0;
  // How long before it was handed over the picture was read (ns): a picture waits for its
  // taker, and for its conversion.
  int64_t ageNs = 0;
  PixelFormat format = PixelFormat::Bgra;

  bool empty() const { return pixels.empty() && !source; }
};

struct WgcCaptureState;

// Captures one whole monitor and hands the newest picture to the capture thread on request.
// Pictures arrive on the frame source's own thread; only the newest is kept, so a slow reader
// never sees a backlog, and the worker keeps its constant frame rate by itself.
//
// init, acquireFrame and stop run on the capture thread; pause and resume on any thread.
class WgcCapture {
 public:
  // Pictures in `format`. YUV 4:2:0 ones are converted straight out of the source's buffer
  // (no BGRA copy is made), with an odd side made even by repeating the last column or row.
  explicit WgcCapture(PixelFormat format = PixelFormat::Bgra);
  // Uses the given frame source (tests drive a manual one).
  explicit WgcCapture(std::shared_ptr<platform::capture::FrameSource> source, PixelFormat format = PixelFormat::Bgra);
  ~WgcCapture();
  WgcCapture(const WgcCapture&) = delete;
  WgcCapture& operator=(const WgcCapture&) = delete;

  // Starts capturing the monitor (0 = primary). 0 on success, else the failing step's
  // (negative) result code, which is also logged.
  HRESULT init(uint64_t monitor);

  // The newest picture not taken yet; empty when nothing new arrived, while paused, or on any
  // failure. With `deferConversion` the picture is not converted here but stays in the
  // source's buffer (CapturedFrame::source) until convert(): a taker that converts it straight
  // into a picture it already holds needs no second one. The source cannot fill that buffer
  // again until then, so it is meant for a taker that converts at once.
  CapturedFrame acquireFrame(bool deferConversion = false);
  // Converts a deferred picture into `into` (resized to fit; a buffer of the right size is
  // overwritten as it is) and gives the source's buffer back. False when there is nothing to
  // convert or it cannot be read.
  static bool convert(CapturedFrame& frame, std::vector<uint8_t>& into);

  void pause() { paused.store(true); }
  void resume() { paused.store(false); }
  void stop();
  // Takes back the pixels of a picture its user is done with (from any thread); the next
  // frames are read into them instead of into fresh memory.
  void recycle(std::vector<uint8_t> pixels);

  // The display can be opened and grabbed at all.
  static bool isCaptureAvailable();

  struct Size {
    int32_t width = 0;
    int32_t height = 0;
  };
  // Size of the monitor when the capture was created; frames keep it even if the monitor's
  // resolution changes later.
  Size itemSize;

 private:
  HRESULT createCaptureItem(uint64_t monitor);
  HRESULT createFramePool();
  void onFrameArrived(platform::capture::Frame frame);
  static HRESULT readback(const platform::capture::Frame& frame, int width, int height, std::vector<uint8_t>& out);

  std::vector<uint8_t> takeSpare();

  // One picture's worth, for a taker that does not defer the conversion: the picture it lets
  // go of is the one the next frame is read into. What a backlog freed beyond that goes back
  // to the system, and so does the spare itself once a taker has deferred every picture for
  // about a second: a taker that converts now and then (an encoder busy for a moment under
  // load) would otherwise have the system map, zero and fault in a whole new picture each
  // time, which costs more than the conversion itself.
  static constexpr size_t kMaxSpare = 1;
  static constexpr int kSpareIdleFrames = 30;
  std::mutex spareMutex;
  std::vector<std::vector<uint8_t>> spare;
  int deferredInARow = 0;

  std::shared_ptr<platform::capture::FrameSource> device;
  PixelFormat format;
  std::unique_ptr<WgcCaptureState> state;
  bool capturing = false;
  std::atomic<bool> paused{false};
  // Monotonic, so a change of the wall clock cannot stretch or freeze the video.
  int64_t startTime = 0;
};
