#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The request a black-screen report sends: HTTPS POST to `host` on port 443.
struct BlackScreenReport {
  std::string host;     // everything between "https://" and the first "/" (a port is not split off)
  std::string path;     // from that "/" on, or "/"
  std::string headers;  // "Content-Type: application/json\r\nAuthorization: Bearer <token>"
  std::string body;     // {"response_id":"<responseId>"}, the id escaped as a JSON string
};

// The report for a report address, or nothing when the address is not https.
std::optional<BlackScreenReport> buildBlackScreenReport(const std::string& reportUrl, const std::string& responseId,
                                                        const std::string& token);

// Sends the report (user agent "VorlaRecorder/1.0"); the answer is ignored, nothing is logged
// or retried. Runs on a thread of its own and owns its strings.
void postBlackScreenReport(std::string reportUrl, std::string responseId, std::string token);

// Watches a running recording for a black picture: at most every `period` it averages the
// brightness of a sparse grid in the frame's top-left 64x64 corner. Seven black samples in a
// row send one report per recording (when an address is set); fifteen call `onLongBlack` once.
// Runs on the capture thread only and takes no lock.
class BlackFrameDetector {
 public:
  // Starts the report; by default a detached thread running postBlackScreenReport.
  using ReportSender = std::function<void(std::string reportUrl, std::string responseId, std::string token)>;
  using Clock = std::function<int64_t()>;  // steady time in ns

  static constexpr float kBlackThreshold = 15.0f;
  static constexpr int kReportAfter = 7;
  static constexpr int kCallbackAfter = 15;
  static constexpr int kCorner = 64;
  static constexpr int kStride = 4;

  BlackFrameDetector();
  BlackFrameDetector(std::chrono::nanoseconds period, Clock clock, ReportSender sender);
  ~BlackFrameDetector();

  void configure(const std::string& reportUrl, const std::string& responseId, const std::string& token,
                 std::function<void()> callback);
  // One BGRA frame (`pitch` bytes a row; `bytes` in all). A buffer too small for its size
  // counts like an unreadable copy: not black.
  void analyzeFrame(const uint8_t* pixels, size_t bytes, int width, int height, size_t pitch);
  // The same for a YUV 4:2:0 frame, of which only the Y plane (the first width * height bytes)
  // is read.
  void analyzeI420Frame(const uint8_t* pixels, size_t bytes, int width, int height);
  void disarm();

  int blackCount() const { return blackCount_; }
  bool armed() const { return armed_; }

  // The mean brightness (0.587 G + 0.299 R + 0.114 B) of every 4th pixel of every 4th row in
  // the top-left min(w,64) x min(h,64) corner; 255 when nothing can be read. `sampled` gets the
  // number of pixels read.
  static float cornerMean(const uint8_t* pixels, size_t bytes, int width, int height, size_t pitch,
                          int* sampled = nullptr);
  // The same brightness read from the limited-range luma of a YUV 4:2:0 frame, on the 0-255
  // scale of cornerMean (within about one step of it for the same picture).
  static float cornerMeanI420(const uint8_t* pixels, size_t bytes, int width, int height);

 private:
  bool due();
  void count(float mean);
  void sendReport();

  std::chrono::nanoseconds period_;
  Clock clock_;
  ReportSender sender_;
  int32_t blackCount_ = 0;
  bool reported_ = false;
  bool callbackFired_ = false;
  bool armed_ = false;
  int64_t lastSampleAt_ = 0;
  std::string reportUrl_;
  std::string responseId_;
  std::string token_;
  std::function<void()> onLongBlack_;
};
