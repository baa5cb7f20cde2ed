/*
 * Feeds hand-made pictures to the black frame detector and checks the brightness read from a
 * corner, the counting of black samples over time, and the HTTPS request built for a report. The
 * sequence tests never wait: the detector takes its time from a counter that the fixture moves,
 * and its reports land in a list instead of on the network. Each sequence test arms the detector
 * with configure() before feeding it samples.
 */
#include "windows/vorla_recorder/recorder/black_frame_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/capture/yuv.h"
#include "platform/http_post/https_post.h"

namespace {

// Every colour byte is v, so the weighted mean is v too. Bytes 3, 7, 11 and so on are alpha and
// stay opaque.
std::vector<uint8_t> grey(int w, int h, uint8_t v) {
  std::vector<uint8_t> px(size_t(w) * h * 4, v);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

struct Sent {
  std::string url, id, token;
};

class DetectorSequence : public ::testing::Test {
 protected:
  BlackFrameDetector make() {
    // Both lambdas hold the fixture's this pointer, so the detector must not outlive the test that
    // made it.
    return BlackFrameDetector(
        std::chrono::seconds(2), [this] { return now.load(); },
        [this](std::string u, std::string i, std::string t) {
          sent.push_back({u, i, t});
        });
  }
  // One sample 2 s after the previous one.
  void sample(BlackFrameDetector& d, uint8_t value) {
    // The clock counts nanoseconds and moves before the call, so a full 2 s period has passed by
    // each sample, the first one included.
    now += 2'000'000'000;
    const auto px = grey(64, 64, value);
    d.analyzeFrame(px.data(), px.size(), 64, 64, 64 * 4);
  }
  std::atomic<int64_t> now{0};
  std::vector<Sent> sent;
  int longBlack = 0;
};

}  // namespace

TEST(BlackFrameCorner, SparseGridOfTheTopLeftCorner) {
  struct Case {
    const char* name;
    int w, h;
    uint8_t value;
    int sampled;
    float mean;
  };
  // The counts fit a grid of every 4th pixel within 64x64: 64 / 4 = 16 a side, 256 in all. A 30x20
  // frame has columns 0 to 28 (8) and rows 0 to 16 (5), so 40.
  const Case cases[] = {
      {"1080p reads 16x16 of its corner", 1920, 1080, 0, 256, 0.0f},
      {"small frame read whole", 30, 20, 0, 40, 0.0f},
      {"grey 15 is exactly the threshold", 64, 64, 15, 256, 15.0f},
      {"grey 14", 64, 64, 14, 256, 14.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto px = grey(c.w, c.h, c.value);
    int sampled = 0;
    EXPECT_FLOAT_EQ(BlackFrameDetector::cornerMean(px.data(), px.size(), c.w, c.h, size_t(c.w) * 4, &sampled), c.mean);
    EXPECT_EQ(sampled, c.sampled);
  }
  // Only the corner counts: a white frame with a black corner is black.
  auto px = grey(200, 100, 255);
  // A row is 200 * 4 = 800 bytes; the first 64 pixels of each of the first 64 rows are blackened.
  for (int y = 0; y < 64; ++y) std::fill_n(px.begin() + y * 200 * 4, 64 * 4, 0);
  EXPECT_LT(BlackFrameDetector::cornerMean(px.data(), px.size(), 200, 100, 800), 1.0f);
  // Green weighs most: pure green 255 is 149.7.
  auto green = grey(8, 8, 0);
  // Byte 1 of each BGRA pixel is green, and 0.587 * 255 = 149.685.
  for (size_t i = 1; i < green.size(); i += 4) green[i] = 255;
  EXPECT_NEAR(BlackFrameDetector::cornerMean(green.data(), green.size(), 8, 8, 32), 149.685, 0.01);
  // Nothing readable counts as bright (never as black).
  EXPECT_EQ(BlackFrameDetector::cornerMean(nullptr, 0, 64, 64, 256), 255.0f);
  // The buffer is said to hold 100 bytes where 100 rows of 800 are needed, so it counts as
  // unreadable.
  EXPECT_EQ(BlackFrameDetector::cornerMean(px.data(), 100, 200, 100, 800), 255.0f);
}

// A YUV 4:2:0 frame reads as bright as the BGRA picture it came from, so the threshold means
// the same for both.
TEST(BlackFrameCorner, YuvLumaReadsLikeTheBgraPicture) {
  // Each triple is in blue, green, red order, as the loop below writes it. The greys 14, 15 and 16
  // lie around the threshold, where a difference between the two layouts would matter most.
  const uint8_t colours[][3] = {{0, 0, 0},   {14, 14, 14},    {15, 15, 15}, {16, 16, 16},
                                {0, 255, 0}, {255, 255, 255}, {200, 30, 90}};
  for (const auto& c : colours) {
    SCOPED_TRACE(testing::Message() << int(c[0]) << "," << int(c[1]) << "," << int(c[2]));
    auto px = grey(64, 64, 0);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2];
    std::vector<uint8_t> yuv(platform::capture::i420Bytes(64, 64));
    ASSERT_TRUE(platform::capture::bgraToI420(px.data(), 256, 64, 64, yuv.data(), 64, 64));
    EXPECT_NEAR(BlackFrameDetector::cornerMeanI420(yuv.data(), yuv.size(), 64, 64),
                BlackFrameDetector::cornerMean(px.data(), px.size(), 64, 64, 256), 1.5);
  }
  // Luma 16 is black in this layout, so it must read as 0 and not as grey 16.
  std::vector<uint8_t> yuv(platform::capture::i420Bytes(64, 64), 16);
  EXPECT_EQ(BlackFrameDetector::cornerMeanI420(yuv.data(), yuv.size(), 64, 64), 0.0f);
  // A Y plane shorter than its size counts as bright.
  EXPECT_EQ(BlackFrameDetector::cornerMeanI420(yuv.data(), 64 * 63, 64, 64), 255.0f);
}

TEST_F(DetectorSequence, ReportAtSevenCallbackAtFifteenOnceEach) {
  auto d = make();
  d.configure("https://reports.example/black", "resp-1", "tok", [this] { ++longBlack; });
  // Six black samples are one short of a report; the next call is the seventh.
  for (int i = 1; i <= 6; ++i) sample(d, 0);
  EXPECT_TRUE(sent.empty());
  sample(d, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://reports.example/black");
  EXPECT_EQ(sent[0].id, "resp-1");
  EXPECT_EQ(sent[0].token, "tok");
  // Samples 8 to 14 stay below the callback's count, and the one after them is the 15th.
  for (int i = 8; i <= 14; ++i) sample(d, 0);
  EXPECT_EQ(longBlack, 0);
  sample(d, 0);
  EXPECT_EQ(longBlack, 1);
  for (int i = 0; i < 20; ++i) sample(d, 0);
  // A bright sample resets the count; a second black stretch reports nothing new.
  sample(d, 200);
  EXPECT_EQ(d.blackCount(), 0);
  // Twenty samples pass both 7 and 15 again, so only the memory of having reported keeps the
  // totals at one.
  for (int i = 0; i < 20; ++i) sample(d, 0);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(longBlack, 1);
  // A new recording arms everything again.
  d.configure("https://reports.example/black", "resp-2", "tok", [this] { ++longBlack; });
  for (int i = 0; i < 7; ++i) sample(d, 0);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(DetectorSequence, SamplesAtMostEveryPeriodAndNotWhenDisarmed) {
  auto d = make();
  // An empty address and an empty callback still arm the detector: it goes on counting black
  // samples.
  d.configure("", "", "", {});
  const auto px = grey(64, 64, 0);
  // The 50 calls span 5 s, so samples fall at 2 s and 4 s. Were the very first call a sample, they
  // would fall at 0.1, 2.1 and 4.1 s and the count would be 3.
  for (int i = 0; i < 50; ++i) {
    now += 100'000'000;  // 0.1 s apart: only every 20th call is a sample
    d.analyzeFrame(px.data(), px.size(), 64, 64, 256);
  }
  EXPECT_EQ(d.blackCount(), 2);
  d.disarm();
  // This moves the clock by a whole period, so only the disarming can keep the count at 2.
  sample(d, 0);
  EXPECT_EQ(d.blackCount(), 2);
  EXPECT_FALSE(d.armed());
}

TEST_F(DetectorSequence, NoAddressOrNoIdSendsNothing) {
  // Each round leaves out one of the two, and 16 black samples go past both the report and the
  // callback counts.
  for (auto [url, id] : {std::pair<std::string, std::string>{"", "resp"}, {"https://h/p", ""}}) {
    auto d = make();
    d.configure(url, id, "tok", [] {});
    for (int i = 0; i < 16; ++i) sample(d, 0);
  }
  EXPECT_TRUE(sent.empty());
}

TEST(BlackScreenReport, RequestForAnAddress) {
  EXPECT_FALSE(buildBlackScreenReport("http://h/p", "r", "t"));
  EXPECT_FALSE(buildBlackScreenReport("HTTPS://h/p", "r", "t"));
  EXPECT_FALSE(buildBlackScreenReport("", "r", "t"));
  struct Case {
    const char* url;
    const char* host;
    const char* path;
  };
  // A missing path becomes "/", a query stays in the path, and a port stays part of the host. The
  // bare scheme still gives a request, with an empty host.
  for (const Case& c :
       {Case{"https://", "", "/"}, Case{"https://h", "h", "/"}, Case{"https://h:8443/p", "h:8443", "/p"},
        Case{"https://api.example.com/v1/report?x=1", "api.example.com", "/v1/report?x=1"}}) {
    SCOPED_TRACE(c.url);
    const auto r = buildBlackScreenReport(c.url, "r", "t");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->path, c.path);
  }
  // The header lines are joined by CRLF, with none after the last.
  const auto r = buildBlackScreenReport("https://h/p", "resp-9", "abc.def");
  EXPECT_EQ(r->headers, "Content-Type: application/json\r\nAuthorization: Bearer abc.def");
  EXPECT_EQ(r->body, "{\"response_id\":\"resp-9\"}");
  // An id with quotes cannot add members to the body.
  EXPECT_EQ(buildBlackScreenReport("https://h", "a\",\"admin\":true,\"x\":\"\\\n", "t")->body,
            "{\"response_id\":\"a\\\",\\\"admin\\\":true,\\\"x\\\":\\\"\\\\\\n\"}");
}

TEST(BlackScreenReport, UnreachableHostsFailQuietly) {
  // An empty host, or a host with a port glued on, never connects.
  EXPECT_EQ(platform::httpsPost("", 443, "/", "VorlaRecorder/1.0", "", "{}"), -1);
  EXPECT_EQ(platform::httpsPost("h:8443", 443, "/", "VorlaRecorder/1.0", "", "{}"), -1);
  // Nothing is asserted about these two calls: the test needs them only to return without
  // throwing.
  postBlackScreenReport("https://", "r", "t");
  postBlackScreenReport("http://127.0.0.1/", "r", "t");
}
