#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "capture/support/private_servers.h"
#include "windows/vorla_recorder/recorder/wasapi_capture.h"

namespace {

struct FakePacket {
  uint32_t frames;
  bool silent = false;
  HRESULT takeResult = S_OK;
};

// What the fake streams of one test share: packets to deliver and how opening behaves.
struct FakeServer {
  std::deque<FakePacket> packets;
  int failingOpens = 0;  // the next n opens fail
  HRESULT openFailure = static_cast<HRESULT>(0x80070490u);
  HRESULT startResult = S_OK;
  int opens = 0;
  int stops = 0;
  std::vector<std::string> openedIds;
  // The device is unplugged: open streams fail, new ones cannot open.
  bool gone = false;
  // What "" opens.
  std::string defaultName;
};

class FakeStream : public platform::audio::CaptureStream {
 public:
  explicit FakeStream(FakeServer& server) : server_(server) {}
  platform::audio::Result open(const std::string& id) override {
    ++server_.opens;
    server_.openedIds.push_back(id);
    if (server_.gone) return platform::audio::kErrorNotFound;
    if (server_.failingOpens > 0) {
      --server_.failingOpens;
      return server_.openFailure;
    }
    name_ = id.empty() ? server_.defaultName : id;
    return S_OK;
  }
  std::string deviceName() const override { return name_; }
  platform::audio::Result start() override { return server_.startResult; }
  int64_t nextPacketSize() override {
    if (server_.gone) return platform::audio::kErrorDeviceInvalidated;
    return server_.packets.empty() ? 0 : int64_t(server_.packets.front().frames) * 4;
  }
  platform::audio::Result takePacket(std::vector<uint8_t>& data, uint32_t& frames, bool& silent) override {
    const FakePacket p = server_.packets.front();
    if (FAILED(p.takeResult)) return p.takeResult;
    server_.packets.pop_front();
    frames = p.frames;
    silent = p.silent;
    if (!silent) data.assign(size_t(p.frames) * 4, static_cast<uint8_t>(0x40 + p.frames % 64));
    return S_OK;
  }
  void stop() override {
    ++server_.stops;
    server_.packets.clear();  // buffered sound does not survive a stop
  }

 private:
  FakeServer& server_;
  std::string name_;
};

class WasapiCaptureTest : public ::testing::Test {
 protected:
  WasapiCapture make() {
    return WasapiCapture([this] { return std::make_unique<FakeStream>(server); },
                         [this](std::chrono::milliseconds d) { sleeps.push_back(d); }, [this] { return nowNs; });
  }
  std::vector<AudioChunk> read(WasapiCapture& mic, int* packets = nullptr) {
    std::vector<AudioChunk> chunks;
    const int n = mic.readAvailableChunks([&](AudioChunk c) { chunks.push_back(std::move(c)); });
    if (packets) *packets = n;
    return chunks;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  void at(int64_t ms) { nowNs = ms * 1000000; }
  // The chunks follow one another without gap or overlap, from the first one's time on.
  static void expectContiguous(const std::vector<AudioChunk>& chunks) {
    if (chunks.empty()) return;
    int64_t frames = chunks.front().timestamp * 44100 / 10000000;
    for (const AudioChunk& c : chunks) {
      EXPECT_EQ(c.timestamp, frames * 10000000 / 44100);
      EXPECT_EQ(c.samples.size(), size_t(c.frameCount) * 4);
      frames += c.frameCount;
    }
  }
  static bool allZero(const AudioChunk& c) {
    return std::all_of(c.samples.begin(), c.samples.end(), [](uint8_t b) { return b == 0; });
  }

  FakeServer server;
  int64_t nowNs = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  testsupport::LogCapture log;
};

}  // namespace

TEST_F(WasapiCaptureTest, TimestampsFollowThePositionAndSilenceKeepsItsLength) {
  WasapiCapture mic = make();
  ASSERT_EQ(mic.init(""), S_OK);
  mic.start();
  server.packets = {{441}, {100, true}, {882}};
  int packets = 0;
  const auto chunks = read(mic, &packets);
  EXPECT_EQ(packets, 3);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].timestamp, 0);
  EXPECT_EQ(chunks[0].frameCount, 441u);
  EXPECT_EQ(chunks[0].samples.size(), 441u * 4);
  EXPECT_TRUE(chunks[0].valid);
  // The silent stretch arrives as zero samples of its full length.
  EXPECT_EQ(chunks[1].timestamp, 100000);
  EXPECT_EQ(chunks[1].samples, std::vector<uint8_t>(400, 0));
  EXPECT_EQ(chunks[2].timestamp, (441 + 100) * 10000000LL / 44100);
  EXPECT_EQ(chunks[2].frameCount, 882u);
}

TEST_F(WasapiCaptureTest, ReadsNothingWhenNotRunning) {
  struct Case {
    const char* name;
    std::function<void(WasapiCapture&)> setup;
  };
  const Case cases[] = {
      {"never initialised", [](WasapiCapture&) {}},
      {"before start", [](WasapiCapture& m) { m.init(""); }},
      {"stopped",
       [](WasapiCapture& m) {
         m.init("");
         m.start();
         m.stop();
         m.stop();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WasapiCapture mic = make();
    c.setup(mic);
    server.packets = {{100}};
    int packets = -1;
    EXPECT_TRUE(read(mic, &packets).empty());
    EXPECT_EQ(packets, 0);
  }
}

TEST_F(WasapiCaptureTest, BufferFailureEndsTheReadWithItsCode) {
  WasapiCapture mic = make();
  mic.init("usb-mic");
  mic.start();
  server.packets = {{10}, {10, false, static_cast<HRESULT>(0x88890004u)}};
  int packets = 0;
  EXPECT_EQ(read(mic, &packets).size(), 1u);
  EXPECT_EQ(packets, 1);
  EXPECT_NE(log.text().find("[VorlaRecorder][Wasapi] readAvailableChunks: GetBuffer FAILED "
                            "hr=0x88890004 \u2014 device may be invalidated\n"),
            std::string::npos)
      << log.text();
}

// 30 ms were captured but not read yet when the pause came (a busy capture thread): they are
// kept, whether the reads during the pause or the resume take them from the stream, and what
// the stream captured after the pause is not.
TEST_F(WasapiCaptureTest, PauseKeepsTheSoundFromBeforeItAndResumeGoesOnWhereItBegan) {
  for (const bool readWhilePaused : {true, false}) {
    SCOPED_TRACE(readWhilePaused ? "read while paused" : "taken by resume");
    server = FakeServer();
    sleeps.clear();
    const size_t logFrom = log.text().size();
    WasapiCapture mic = make();
    mic.init("usb-mic");
    at(0);
    mic.start();
    at(100);
    server.packets = {{4410}};
    std::vector<AudioChunk> all = read(mic);
    at(130);
    mic.pause();
    server.packets = {{1323}, {999}};  // 30 ms before the pause, then some of the pause
    at(200);
    if (readWhilePaused) {
      EXPECT_FALSE(mic.caughtUpToPause()) << "30 ms from before the pause are still in the stream";
      const auto got = read(mic);
      all.insert(all.end(), got.begin(), got.end());
      EXPECT_TRUE(mic.caughtUpToPause());
      EXPECT_TRUE(read(mic).empty());
    }
    server.failingOpens = 2;
    at(10130);
    mic.resume();
    EXPECT_EQ(server.openedIds, (std::vector<std::string>{"usb-mic", "usb-mic", "usb-mic", "usb-mic"}));
    EXPECT_EQ(count(log.text().substr(logFrom), "resume: reinit attempt "), 2);
    EXPECT_NE(log.text().find("resume: reinit attempt 2/8 FAILED hr=0x80070490\n", logFrom), std::string::npos);
    EXPECT_EQ(sleeps.size(), 2u);
    server.packets.push_back({441});
    const auto got = read(mic);
    all.insert(all.end(), got.begin(), got.end());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].timestamp, 100 * 10000);
    EXPECT_EQ(all[1].frameCount, 1323u) << "the sound up to the pause, none after it";
    // The pause is not in the time line.
    EXPECT_EQ(all[2].timestamp, 130 * 10000);
    expectContiguous(all);
  }
}

// A stream whose first sound began late (a device slow to wake, a stream rebuilt on a busy
// machine) gives it at the pace it is captured: it belongs at the time it began, with silence
// before it, not where the stream opened. It is held a moment (kFirstSoundSettle) to tell it
// from sound the stream held back, which comes faster; not after seconds of silence, whose
// place in the recording is taken by then.
TEST_F(WasapiCaptureTest, FirstSoundThatBeganLateIsPlacedAtItsTime) {
  struct Case {
    const char* name;
    // Opens the stream anew at `at` ms; the time line's ms there.
    std::function<int64_t(WasapiCapture&, int64_t at)> open;
    int64_t openedAt, firstSoundAt;
    bool held;
  };
  const Case cases[] = {
      {"at the start",
       [this](WasapiCapture& m, int64_t ms) {
         at(ms);
         m.start();
         return int64_t(0);
       },
       0, 3000, false},
      {"after a resume",
       [this](WasapiCapture& m, int64_t ms) {
         at(0);
         m.start();
         at(1000);
         m.pause();
         at(ms);
         m.resume();
         return int64_t(1000);
       },
       2000, 2500, true},
      {"after the microphone's return",
       [this](WasapiCapture& m, int64_t ms) {
         at(0);
         m.start();
         server.gone = true;
         at(ms - 500);
         read(m);
         server.gone = false;
         at(ms);
         read(m);
         return ms;
       },
       1000, 1220, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server = FakeServer();
    const size_t logFrom = log.text().size();
    WasapiCapture mic = make();
    ASSERT_EQ(mic.init("usb-mic"), S_OK);
    const int64_t openedLine = c.open(mic, c.openedAt);
    // Captured in 10 ms packets from firstSoundAt on, each read as it comes.
    std::vector<AudioChunk> got;
    for (int64_t ms = c.firstSoundAt + 10; ms <= c.firstSoundAt + 300; ms += 10) {
      at(ms);
      server.packets.push_back({441});
      const auto chunks = read(mic);
      // Held from the first read that finds it until it shows where it began.
      const int64_t deliveredFrom = c.firstSoundAt + 10 + (c.held ? 100 : 0);
      EXPECT_EQ(chunks.empty(), ms < deliveredFrom) << ms;
      got.insert(got.end(), chunks.begin(), chunks.end());
    }
    ASSERT_FALSE(got.empty());
    const int64_t lateMs = c.firstSoundAt - c.openedAt;
    EXPECT_EQ(got.front().timestamp, (openedLine + lateMs) * 10000);
    expectContiguous(got);
    EXPECT_EQ(got.size(), 30u) << "every packet";
    EXPECT_NE(log.text().find("first sound began " + std::to_string(lateMs) + "ms after its stream opened \u2014 " +
                                  std::to_string(lateMs) + "ms of silence before it\n",
                              logFrom),
              std::string::npos)
        << log.text();
  }
}

// Sound the stream held back since it opened arrives faster than real time, here 1.2 s of it
// 1.2 s after a resume, its first packet alone: it keeps its place where the stream opened.
// Sound that comes on time is not held at all.
TEST_F(WasapiCaptureTest, SoundHeldBackSinceTheStreamOpenedKeepsItsPlace) {
  WasapiCapture mic = make();
  ASSERT_EQ(mic.init("usb-mic"), S_OK);
  mic.start();
  at(10);
  server.packets = {{441}};
  auto got = read(mic);
  ASSERT_EQ(got.size(), 1u) << "on time: at once";
  EXPECT_EQ(got[0].timestamp, 0);

  at(1000);
  mic.pause();
  at(2000);
  mic.resume();
  at(3200);
  server.packets = {{441}};
  EXPECT_TRUE(read(mic).empty());
  at(3205);
  server.packets = {{52920 - 441}};
  got = read(mic);
  ASSERT_EQ(got.size(), 2u) << "as soon as it shows where it began";
  EXPECT_EQ(got[0].timestamp, 1000 * 10000) << "where the pause began";
  EXPECT_EQ(got[1].frameCount, 52920u - 441u) << "none of it stale";
  expectContiguous(got);
  EXPECT_EQ(log.text().find("first sound began"), std::string::npos) << log.text();
}

// Sound a source held back and then passes on in pieces over a while (through a small buffer,
// on a busy machine) comes faster than real time for as long as the pieces come: it shows where
// it began only once they stop, and none of it is taken for sound ahead of the clock. It is
// read every 10 ms; `pieces` pieces of `pieceFrames` come every `every` ms from `from` ms.
TEST_F(WasapiCaptureTest, HeldBackSoundThatComesInPiecesKeepsItsPlace) {
  struct Case {
    const char* name;
    int64_t from, every, pieces, pieceFrames;
    // Where its first frame goes (ms of the time line).
    int64_t placedAtMs;
  };
  const Case cases[] = {
      // Two seconds from a start 2 s ago, after a long silence: the first piece alone would
      // stand 1.6 s late.
      {"after a long silence", 2000, 60, 6, 14700, 300},
      // One second, after a short silence: what came in the first tenth of a second would stand
      // half a second late.
      {"after a short silence", 1000, 50, 5, 8820, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WasapiCapture mic = make();
    ASSERT_EQ(mic.init("pipe-mic"), S_OK);
    at(0);
    mic.start();
    std::vector<AudioChunk> got;
    for (int64_t ms = 10; ms <= c.from + c.every * c.pieces + 300; ms += 10) {
      at(ms);
      if (ms >= c.from && (ms - c.from) % c.every == 0 && (ms - c.from) / c.every < c.pieces) {
        server.packets.push_back({uint32_t(c.pieceFrames)});
      }
      const auto chunks = read(mic);
      got.insert(got.end(), chunks.begin(), chunks.end());
    }
    EXPECT_EQ(mic.framesDroppedAhead(), 0);
    int64_t frames = 0;
    for (const AudioChunk& chunk : got) frames += chunk.frameCount;
    EXPECT_EQ(frames, c.pieces * c.pieceFrames) << "all of it";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().timestamp, c.placedAtMs * 10000);
    expectContiguous(got);
  }
}

// A source that stalls for a second and then delivers 3 s of sound at once, in 10 ms packets:
// a microphone cannot have captured more than the time that passed, so a block that begins more
// than 100 ms ahead of the clock is dropped and counted, and what lies ahead of the clock after
// it, until the sound is back at the clock. A rebuilt stream's stale first sound is dropped too,
// but is no loss: it is from before the stream opened.
TEST_F(WasapiCaptureTest, SoundAheadOfTheClockIsDroppedAndCounted) {
  WasapiCapture mic = make();
  ASSERT_EQ(mic.init("usb-mic"), S_OK);
  mic.start();
  at(1000);
  server.packets = {{44100}};
  std::vector<AudioChunk> all = read(mic);
  at(2000);
  server.packets.assign(300, {441});
  const auto burst = read(mic);
  all.insert(all.end(), burst.begin(), burst.end());
  // Those that begin from 1 s up to the clock's 2 s and 100 ms more: 111 packets kept, 189
  // dropped.
  EXPECT_EQ(burst.size(), 111u);
  EXPECT_EQ(mic.framesDroppedAhead(), 189 * 441);
  at(2050);
  server.packets = {{441}};
  EXPECT_TRUE(read(mic).empty()) << "still ahead of the clock";
  EXPECT_EQ(mic.framesDroppedAhead(), 190 * 441);
  at(2120);
  server.packets = {{441}, {441}};
  const auto after = read(mic);
  ASSERT_EQ(after.size(), 2u) << "back at the clock: within the slack again";
  EXPECT_EQ(after[0].timestamp, 2110 * 10000) << "goes on where the kept sound ended";
  all.insert(all.end(), after.begin(), after.end());
  expectContiguous(all);

  at(3000);
  mic.pause();
  at(4000);
  mic.resume();
  at(4010);
  server.packets = {{4410}};
  read(mic);
  EXPECT_EQ(mic.framesDroppedAhead(), 190 * 441) << "the rebuilt stream's stale sound is not counted";
}

TEST_F(WasapiCaptureTest, VanishedMicrophoneBecomesSilenceByTheClockUntilItReturns) {
  server.defaultName = "usb-headset";
  WasapiCapture mic = make();
  ASSERT_EQ(mic.init(""), S_OK);
  mic.start();
  std::vector<AudioChunk> all;
  auto readInto = [&] {
    auto got = read(mic);
    all.insert(all.end(), got.begin(), got.end());
    return got;
  };
  at(10);
  server.packets = {{441}};
  readInto();

  server.gone = true;  // unplugged
  at(40);
  auto got = readInto();
  EXPECT_NE(log.text().find("[Wasapi] microphone lost \u2014 silence until it returns\n"), std::string::npos);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frameCount, 1764u - 441u) << "silence up to the clock's 40 ms";
  at(45);
  EXPECT_TRUE(readInto().empty()) << "less than 10 ms owed: nothing yet";
  at(600);
  got = readInto();
  EXPECT_EQ(got.size(), 6u) << "at most 100 ms a block";
  // Looked for again every 500 ms, always as the microphone that "" opened at the start.
  EXPECT_EQ(server.opens, 2);

  server.gone = false;  // plugged in again, handing over 100 ms its source held from before
  server.packets = {{4410}};
  at(1100);
  got = readInto();
  EXPECT_EQ(server.openedIds, (std::vector<std::string>{"", "usb-headset", "usb-headset"}));
  ASSERT_FALSE(got.empty());
  EXPECT_FALSE(allZero(got.back()));
  EXPECT_EQ(got.back().timestamp, 1100 * 10000) << "its sound continues at the clock's time";
  EXPECT_EQ(got.back().frameCount, 882u) << "sound ahead of the clock is stale: only 20 ms of slack";
  EXPECT_NE(log.text().find("[Wasapi] microphone back after 1060ms\n"), std::string::npos) << log.text();

  expectContiguous(all);
  for (size_t i = 1; i + 1 < all.size(); ++i) EXPECT_TRUE(allZero(all[i])) << i;
  EXPECT_FALSE(allZero(all.front()));
}

TEST_F(WasapiCaptureTest, ResumeWithTheMicrophoneGoneGivesSilenceUntilItReturns) {
  WasapiCapture mic = make();
  mic.init("gone");
  mic.start();
  at(1000);
  mic.pause();
  server.failingOpens = 7;
  server.startResult = static_cast<HRESULT>(0x88890004u);  // the eighth opens but cannot start
  at(5000);
  mic.resume();
  const std::string text = log.text();
  EXPECT_EQ(count(text, "resume: reinit attempt "), 7);
  EXPECT_NE(text.find("resume: Start attempt 8/8 FAILED hr=0x88890004\n"), std::string::npos);
  EXPECT_NE(text.find("resume: mic recovery FAILED after 8 attempts \u2014 silence until the microphone "
                      "returns\n"),
            std::string::npos);
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(8, std::chrono::milliseconds(250)));

  // The recording goes on with silence from where the pause began; the pause is not in it.
  at(5200);
  auto got = read(mic);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().timestamp, 1000 * 10000);
  expectContiguous(got);
  const int opens = server.opens;
  // The microphone is back: the reads find it, without another pause.
  server.startResult = S_OK;
  at(5500);
  server.packets = {{441}};
  got = read(mic);
  EXPECT_EQ(server.opens, opens + 1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().frameCount, 441u);
  EXPECT_EQ(got.back().timestamp, 1500 * 10000);
}

TEST_F(WasapiCaptureTest, ResumeWithoutARunningStreamOnlyClearsPause) {
  WasapiCapture mic = make();
  mic.resume();
  mic.init("");
  mic.pause();
  mic.resume();  // never started
  EXPECT_EQ(server.opens, 1);
  mic.start();
  mic.resume();  // running and not paused: nothing to rebuild
  EXPECT_EQ(server.opens, 1);
  server.packets = {{10}};
  EXPECT_EQ(read(mic).size(), 1u);
}
