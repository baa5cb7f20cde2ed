/*
 * Averages the brightness of a small corner of the frames and acts once it has stayed dark for
 * enough samples in a row. configure() arms the detector and clears its state; each analyze call
 * then goes through due(), which decides whether a sample is taken now, a corner mean for its
 * pixel format, and count(), which keeps the run of black samples and fires the report and the
 * callback. The request is built apart from its sending, and the default sender posts it on a
 * detached thread, so the capture thread does not wait for the network.
 */
#include "windows/vorla_recorder/recorder/black_frame_detector.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/http_post/https_post.h"

namespace {

constexpr const char* kHttpsPrefix = "https://";
constexpr const char* kUserAgent = "VorlaRecorder/1.0";

// The steady clock does not jump when the system time is set, so the distance between two samples
// stays true.
int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The id is tester data; quoting it keeps the body one well-formed JSON object whatever it holds.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a
  // control character below. Such bytes are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // JSON allows no raw control characters; one without a short escape, such as 0x01, is
        // written as a backslash and u0001. Those six characters and the terminator fit the
        // buffer.
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// The strings are moved into the thread, so they outlive the detector that started it; nothing
// joins the thread.
void startReportThread(std::string reportUrl, std::string responseId, std::string token) {
  try {
    std::thread(postBlackScreenReport, std::move(reportUrl), std::move(responseId), std::move(token)).detach();
  } catch (const std::system_error&) {
    // No thread, no report: the recording itself goes on.
  }
}

}  // namespace

std::optional<BlackScreenReport> buildBlackScreenReport(const std::string& reportUrl, const std::string& responseId,
                                                        const std::string& token) {
  // Compared case by case and only at the start, so a prefix in capitals gives no report.
  const std::string prefix = kHttpsPrefix;
  // The bearer token only ever travels encrypted.
  if (reportUrl.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = reportUrl.substr(prefix.size());
  const size_t slash = rest.find('/');
  BlackScreenReport report;
  // "host/a/b" splits into "host" and "/a/b". Without a slash, find() gives npos and substr(0,
  // npos) takes the whole rest as the host.
  report.host = rest.substr(0, slash);
  report.path = slash == std::string::npos ? "/" : rest.substr(slash);
  report.headers = "Content-Type: application/json\r\nAuthorization: Bearer " + token;
  report.body = "{\"response_id\":" + jsonString(responseId) + "}";
  return report;
}

void postBlackScreenReport(std::string reportUrl, std::string responseId, std::string token) {
  const auto report = buildBlackScreenReport(reportUrl, responseId, token);
  if (!report) return;
  platform::httpsPost(report->host, 443, report->path, kUserAgent, report->headers, report->body);
}

// With a sample every two seconds at most, the report comes no earlier than 14 s after configure()
// and the callback no earlier than 30 s.
BlackFrameDetector::BlackFrameDetector()
    : BlackFrameDetector(std::chrono::seconds(2), &steadyNowNs, &startReportThread) {}

// An empty clock or sender is replaced by the default, so both can be called later without a
// check.
BlackFrameDetector::BlackFrameDetector(std::chrono::nanoseconds period, Clock clock, ReportSender sender)
    : period_(period),
      clock_(clock ? std::move(clock) : Clock(&steadyNowNs)),
      sender_(sender ? std::move(sender) : ReportSender(&startReportThread)) {}

BlackFrameDetector::~BlackFrameDetector() { disarm(); }

void BlackFrameDetector::configure(const std::string& reportUrl, const std::string& responseId,
                                   const std::string& token, std::function<void()> callback) {
  reportUrl_ = reportUrl;
  responseId_ = responseId;
  token_ = token;
  onLongBlack_ = std::move(callback);
  // The two flags are cleared along with the count, so each configured recording can report and
  // call back once more.
  blackCount_ = 0;
  reported_ = false;
  callbackFired_ = false;
  armed_ = true;
  // Counting from now puts the first sample a full period after the start.
  lastSampleAt_ = clock_();
}

float BlackFrameDetector::cornerMean(const uint8_t* pixels, size_t bytes, int width, int height, size_t pitch,
                                     int* sampled) {
  if (sampled) *sampled = 0;
  // 255 counts as bright in count(), so a frame that cannot be read ends a run of black samples.
  if (!pixels || width <= 0 || height <= 0) return 255.0f;
  // A full corner gives 16 x 16 = 256 samples; a 10 x 10 frame gives 3 x 3, at offsets 0, 4 and 8.
  const int w = std::min(width, kCorner);
  const int h = std::min(height, kCorner);
  // The last byte the corner reaches must be inside the buffer.
  if (pitch < size_t(width) * 4 || bytes < size_t(h - 1) * pitch + size_t(w) * 4) return 255.0f;
  double sum = 0;
  int count = 0;
  for (int y = 0; y < h; y += kStride) {
    const uint8_t* row = pixels + size_t(y) * pitch;
    for (int x = 0; x < w; x += kStride) {
      const uint8_t* px = row + size_t(x) * 4;
      // The bytes lie in the order B, G, R, A. The weights add up to 1, so the mean stays within 0
      // to 255.
      sum += 0.587 * px[1] + 0.299 * px[2] + 0.114 * px[0];
      ++count;
    }
  }
  if (sampled) *sampled = count;
  return count ? static_cast<float>(sum / count) : 255.0f;
}

float BlackFrameDetector::cornerMeanI420(const uint8_t* pixels, size_t bytes, int width, int height) {
  // The Y rows are taken to lie without gaps, so the width is also the step from row to row.
  if (!pixels || width <= 0 || height <= 0 || bytes < size_t(width) * height) return 255.0f;
  const int w = std::min(width, kCorner);
  const int h = std::min(height, kCorner);
  double sum = 0;
  int count = 0;
  for (int y = 0; y < h; y += kStride) {
    const uint8_t* row = pixels + size_t(y) * width;
    for (int x = 0; x < w; x += kStride) {
      sum += row[x];
      ++count;
    }
  }
  if (!count) return 255.0f;
  // Limited-range luma runs from 16 (black) to 235 (white).
  const double luma = (sum / count - 16.0) * 255.0 / 219.0;
  // Mean luma 28 becomes about 14.0 and counts as black, 29 becomes about 15.1 and does not.
  // Values outside 16 to 235 are clamped.
  return static_cast<float>(std::clamp(luma, 0.0, 255.0));
}

bool BlackFrameDetector::due() {
  const int64_t now = clock_();
  if (now - lastSampleAt_ < period_.count()) return false;
  // Set to now rather than moved on by one period, so a long pause between frames is not followed
  // by a burst of samples.
  lastSampleAt_ = now;
  return true;
}

void BlackFrameDetector::analyzeFrame(const uint8_t* pixels, size_t bytes, int width, int height, size_t pitch) {
  // due() comes last because it uses up the period's sample: a disarmed or null call must not do
  // that.
  if (!armed_ || !pixels || !due()) return;
  count(cornerMean(pixels, bytes, width, height, pitch));
}

void BlackFrameDetector::analyzeI420Frame(const uint8_t* pixels, size_t bytes, int width, int height) {
  if (!armed_ || !pixels || !due()) return;
  count(cornerMeanI420(pixels, bytes, width, height));
}

void BlackFrameDetector::count(float mean) {
  // A mean of exactly the threshold is not black, and one bright sample starts the count over.
  if (mean >= kBlackThreshold) {
    blackCount_ = 0;
    return;
  }
  ++blackCount_;
  // The flag outlasts the count: a later black run reaches seven again but sends nothing until
  // configure() clears it.
  if (blackCount_ >= kReportAfter && !reported_) {
    reported_ = true;
    sendReport();
  }
  if (blackCount_ >= kCallbackAfter && !callbackFired_) {
    callbackFired_ = true;
    if (onLongBlack_) onLongBlack_();
  }
}

void BlackFrameDetector::sendReport() {
  if (reportUrl_.empty() || responseId_.empty()) return;
  sender_(reportUrl_, responseId_, token_);
}

// Only later samples are stopped; a report thread already started goes on with its own strings.
void BlackFrameDetector::disarm() { armed_ = false; }
