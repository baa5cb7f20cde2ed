/*
 * Exercises RecorderLog, which writes one line per call to stderr and to a file in the state
 * folder, and the UTF-8 and UTF-16 conversions. The log tests redirect both outputs through
 * ScratchTmpDir and StderrCapture before the first call, then compare the text as a whole or parse
 * it line by line. Threads are joined before anything is read back, so the counts are final. The
 * conversion tests are tables of input and exact output and need no set-up.
 */
#include "windows/vorla_recorder/recorder/recorder_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/paths/paths.h"
#include "recorder/support/scratch_dir.h"

TEST(RecorderLog, LineFormatGoesToStderrAndFile) {
  ScratchTmpDir tmp;
  StderrCapture err;
  RecorderLog("Worker", "started");
  RecorderLog("Recorder", "");
  // The line end at the close of a message is dropped, while one inside it becomes a backslash and
  // an n, so that one call stays one line.
  RecorderLog("Plugin", "first\nsecond\r\n");
  // Controls, C1 controls and direction overrides are written as escapes; other text, invalid
  // UTF-8 included, byte for byte.
  RecorderLog("Plugin",
              "a\tb\r\x1b[2J\x7f\xC2\x9B\xE2\x80\xAE"
              "exe\xE2\x81\xA6\xE2\x80\xA8 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\xFF\xE2\x80");
  const std::string expected =
      "[VorlaRecorder][Worker] started\n"
      "[VorlaRecorder][Recorder] \n"
      "[VorlaRecorder][Plugin] first\\nsecond\n"
      "[VorlaRecorder][Plugin] a\\tb\\r\\x1b[2J\\x7f\\u009b\\u202eexe\\u2066\\u2028 "
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\xFF\xE2\x80\n";
  EXPECT_EQ(err.text(), expected);
  EXPECT_EQ(tmp.logText(), expected);  // LF line ends, appended in call order

  struct stat st {};
  ASSERT_EQ(stat(tmp.logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(RecorderLog, ConcurrentWritersNeverTearALine) {
  ScratchTmpDir tmp;
  StderrCapture err;
  constexpr int kThreads = 8, kLines = 500;
  const std::string payload(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < kLines; ++i)
        RecorderLog("Worker", "t" + std::to_string(t) + " i" + std::to_string(i) + " " + payload);
    });
  }
  for (auto& th : threads) th.join();

  for (const std::string& text : {tmp.logText(), err.text()}) {
    std::istringstream in(text);
    std::string line;
    // One flag per thread and line number. Numbers in range, no flag set twice and a total of 8 *
    // 500 = 4000 together prove that each line arrived exactly once.
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLines, false));
    int count = 0;
    while (std::getline(in, line)) {
      int t = -1, i = -1;
      char rest[256] = {};
      // %255s leaves room for the terminator in rest, and the 200 character payload has no blanks,
      // so it is read whole. A torn or merged line fails here or in the payload comparison.
      ASSERT_EQ(sscanf(line.c_str(), "[VorlaRecorder][Worker] t%d i%d %255s", &t, &i, rest), 3) << line;
      ASSERT_EQ(rest, payload) << line;
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line;
      EXPECT_FALSE(seen[t][i]);
      seen[t][i] = true;
      ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
  }
}

// At its limit the log moves aside once, however many threads cross it together, and no line
// is lost or torn on the way.
TEST(RecorderLog, FullLogIsRotatedKeepingOnePreviousFile) {
  ScratchTmpDir tmp;
  StderrCapture err;
  // The writeFile below replaces this line, so it must not turn up in the final count.
  RecorderLog("Worker", "first");
  const std::string log = tmp.logPath();
  // The prefix takes 21 bytes, the filler 978 and the line end 1, which makes 1000 bytes per line.
  const std::string filler = "[VorlaRecorder][Old] " + std::string(978, 'o') + "\n";
  {
    // The loop ends with the file below the limit by at most 1000 bytes. The threads add 800 lines
    // of 23 or 24 bytes, about 19 kB, so the limit is crossed while they are running.
    std::string big;
    while (big.size() + filler.size() < kRecorderLogLimitBytes) big += filler;
    writeFile(log, big);
  }
  // Rotation has to replace this file: its text may not survive in the new .1, nor be pushed on to
  // a .2.
  writeFile(log + ".1", "an older previous file");
  constexpr int kThreads = 8, kLines = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) RecorderLog("T", std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();

  const std::string previous = readFile(log + ".1");
  const std::string current = readFile(log);
  // rfind with position 0 only tests whether the text starts with filler, which shows that the
  // full log became the previous file.
  EXPECT_EQ(previous.rfind(filler, 0), 0u);
  EXPECT_LT(current.size(), kRecorderLogLimitBytes);
  // Lines written before the rotation are in the previous file and later ones in the current file,
  // so only both together give the full 800.
  std::istringstream lines(previous + current);
  std::string line;
  int ours = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("[VorlaRecorder][T] ", 0) == 0)
      ++ours;
    else
      EXPECT_EQ(line + "\n", filler);
  }
  EXPECT_EQ(ours, kThreads * kLines);
  EXPECT_FALSE(std::filesystem::exists(log + ".2"));
}

TEST(RecorderLog, UnopenableLogStillReachesStderr) {
  ScratchTmpDir tmp;
  // The call also creates the folder, which the first two cases need for planting an entry in it.
  // The path is kept because the last case changes XDG_STATE_HOME.
  const std::string dir = platform::stateDir();
  ASSERT_FALSE(dir.empty());
  const std::string victim = tmp.root() + "/victim.txt";
  writeFile(victim, "precious");

  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"log name is a folder", [&] { std::filesystem::create_directory(dir + "vorla_recorder.log"); }},
      // A link planted under the log's name must not receive our lines.
      {"log name is a link", [&] { ASSERT_EQ(symlink(victim.c_str(), (dir + "vorla_recorder.log").c_str()), 0); }},
      // The state folder itself cannot be made: XDG_STATE_HOME points below a regular file.
      {"no state folder", [&] { setenv("XDG_STATE_HOME", victim.c_str(), 1); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undo the previous case before planting the next. Removing the link leaves victim itself in
    // place, and it is needed again as the regular file that blocks the state folder.
    std::filesystem::remove_all(dir + "vorla_recorder.log");
    setenv("XDG_STATE_HOME", (tmp.root() + "/state").c_str(), 1);
    c.plant();
    StderrCapture err;
    RecorderLog("Recorder", "still logged");
    EXPECT_EQ(err.text(), "[VorlaRecorder][Recorder] still logged\n");
    EXPECT_EQ(readFile(victim), "precious");
  }
}

TEST(TextConversion, Utf8ToWideTable) {
  // A sequence that breaks off after a valid start gives one U+FFFD, and decoding resumes at the
  // byte that broke it, so E2 82 z keeps its z. Bytes that cannot begin or continue a sequence are
  // replaced singly: C0 AF gives two and ED A0 80 three. The explicit length 3 is needed to get
  // the NUL into the string. The emoji U+1F3AE becomes the pair D83C DFAE.
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"empty", "", u""},
      {"ascii", "C:/games/run.exe", u"C:/games/run.exe"},
      {"latin", "\xC3\xA4\xC3\xB6\xC3\xBC", u"\u00E4\u00F6\u00FC"},
      {"emoji needs a surrogate pair", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
      {"stops at embedded NUL", std::string("a\0b", 3), u"a"},
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence at end", "a\xE2\x82", u"a\uFFFD"},
      {"truncated sequence mid text", "\xE2\x82z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead byte", "\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.name;
}

TEST(TextConversion, WideToUtf8Table) {
  // A surrogate without its partner becomes U+FFFD, which is EF BF BD in UTF-8, and the unit after
  // it is still converted, so the b survives. A reversed pair therefore gives two replacements.
  // The expected literal is split before b because b is a hex digit.
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"empty", u"", ""},
      {"ascii", u"chunk_000.mp4", "chunk_000.mp4"},
      {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
      {"stops at embedded NUL", std::u16string(u"a\0b", 3), "a"},
      {"lone high surrogate", std::u16string{u'a', char16_t(0xD83C), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate at end", std::u16string{u'a', char16_t(0xDF2E)}, "a\xEF\xBF\xBD"},
      {"reversed pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.in), c.out) << c.name;
}

TEST(TextConversion, NonAsciiPathRoundTrips) {
  // Mixes sequences of one to four bytes. Only valid text without a NUL comes back unchanged,
  // since the conversions replace bad input and stop at a NUL.
  const std::string path = "/home/j\xC3\xBCrgen/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x8E\xAE clip.mp4";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(path)), path);
}
