#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <functional>
#include <QTemporaryDir>

#include "app/data/local/key_value_store.h"
#include "app_local/support/held_saves.h"
#include "app_local/support/scratch_store.h"

using local::KeyValueStore;
using nlohmann::ordered_json;
using testing_support::await;

TEST(KeyValueStore, WritesShowAtOnceAndSurviveAFreshOpen) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  {
    KeyValueStore store(path);
    auto pending = store.setString("name", "Ada");
    EXPECT_EQ(store.getString("name"), "Ada");  // memory first, before the save completes
    await(std::move(pending));
    await(store.setBool("flag", true));
    await(store.setInt("count", 7));
    await(store.setString("gone", "x"));
    await(store.remove("gone"));
  }
  KeyValueStore reopened(path);
  EXPECT_EQ(reopened.getString("name"), "Ada");
  EXPECT_EQ(reopened.getBool("flag"), true);
  EXPECT_EQ(reopened.getInt("count"), 7);
  EXPECT_FALSE(reopened.contains("gone"));
  // Types stay apart: an int is not a bool and not text.
  EXPECT_FALSE(reopened.getBool("count"));
  EXPECT_FALSE(reopened.getString("count"));
  EXPECT_EQ(reopened.keys(), (std::vector<std::string>{"name", "flag", "count"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeyValueStore, ManyUnawaitedWritesAllReachTheFile) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  {
    KeyValueStore store(path);
    std::vector<QCoro::Task<>> pending;
    for (int i = 0; i < 20; ++i) pending.push_back(store.setInt("k" + std::to_string(i), i));
    for (auto& t : pending) await(std::move(t));
  }
  KeyValueStore reopened(path);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(reopened.getInt("k" + std::to_string(i)), i);
}

TEST(KeyValueStore, CorruptFileIsMovedAsideAndTheStoreStartsEmpty) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  // A value nested sixty thousand levels deep is valid JSON, but writing it out again would
  // overflow the stack at the first save of every start.
  const std::string deep = "{\"x\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
  for (const std::string& bad : {std::string("{\"half\": "), std::string("[1,2]"), std::string(), deep}) {
    { std::ofstream(path) << bad; }
    KeyValueStore store(path);
    EXPECT_TRUE(store.keys().empty());
    ASSERT_FALSE(store.movedAsidePath().empty()) << bad.substr(0, 20);
    EXPECT_EQ(testing_support::readFile(store.movedAsidePath()), bad);
    await(store.setString("fresh", "yes"));
    EXPECT_EQ(KeyValueStore(path).getString("fresh"), "yes");
    QFile::remove(QString::fromStdString(store.movedAsidePath()));
  }
}

TEST(KeyValueStore, WhatIsNotARegularFileNeverHoldsTheStartAndIsMovedAside) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  const std::string elsewhere = dir.path().toStdString() + "/elsewhere.json";
  { std::ofstream(elsewhere) << R"({"JWT_TOKEN_V2":"planted"})"; }
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* damage;
  } cases[] = {
      // Reading a FIFO would wait for a writer for ever.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path))); }, "is a folder"},
      {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); }, "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    KeyValueStore store(path);
    EXPECT_TRUE(store.keys().empty());
    EXPECT_NE(store.damage().find(c.damage), std::string::npos) << store.damage();
    ASSERT_FALSE(store.movedAsidePath().empty());
    struct stat st {};
    EXPECT_EQ(::lstat(store.movedAsidePath().c_str(), &st), 0);  // kept for whoever investigates
    await(store.setString("fresh", "yes"));
    EXPECT_EQ(KeyValueStore(path).getString("fresh"), "yes");
    EXPECT_EQ(testing_support::readFile(elsewhere), R"({"JWT_TOKEN_V2":"planted"})");
    QDir(QString::fromStdString(store.movedAsidePath())).removeRecursively();
    ::unlink(store.movedAsidePath().c_str());
    ::unlink(path.c_str());
  }
}

TEST(KeyValueStore, SaveFailureReachesTheWriter) {
  QTemporaryDir dir;
  KeyValueStore store(dir.path().toStdString() + "/missing-folder/store.json");
  EXPECT_THROW(await(store.setString("a", "b")), std::runtime_error);
  EXPECT_EQ(store.getString("a"), "b");
}

// The file is read back whole at every start and set aside, with everything in it, when it is
// over the bound: no write may take it there. The bound counts what the file really holds, so a
// write that fills it exactly is kept and one byte more is not.
TEST(KeyValueStore, AWriteThatWouldPassTheBoundIsRefusedAndWhatIsStoredStays) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  constexpr size_t kBound = 400;
  testing_support::LogCapture log;
  {
    KeyValueStore store(path, kBound);
    await(store.setString("JWT_TOKEN_V2", "session"));
    // Escapes make the file longer than the text: a quote, a line break, a control character.
    await(store.setString("812_42", "{\"812\":[\"chunk é\n\x01\"]}"));
    await(store.setInt("count", -12));
    await(store.setString("notification_3", "short"));

    EXPECT_THROW(await(store.setString("notification_4", std::string(kBound, 'x'))), std::runtime_error);
    EXPECT_THROW(await(store.setString("notification_3", std::string(kBound, 'y'))), std::runtime_error);
    EXPECT_TRUE(log.contains("KeyValueStore: Not stored under \"notification_4\": the file would grow to"))
        << log.all();
    EXPECT_TRUE(log.contains("over its bound of 400; the stored value stays")) << log.all();
    EXPECT_FALSE(store.contains("notification_4"));
    EXPECT_EQ(store.getString("notification_3"), "short");

    // A value that is not UTF-8 could never be written out: refused too, and later saves go on.
    EXPECT_THROW(await(store.setString("bad", std::string("\xff\xfe"))), std::runtime_error);
    EXPECT_FALSE(store.contains("bad"));

    // Filling the file to the byte is allowed; one byte more is not.
    const size_t room = kBound - store.fileBytes() - std::string(",\"fill\":\"\"").size();
    await(store.setString("fill", std::string(room, 'f')));
    EXPECT_EQ(store.fileBytes(), kBound);
    EXPECT_EQ(testing_support::readFile(path).size(), kBound);
    EXPECT_THROW(await(store.setString("fill", std::string(room + 1, 'f'))), std::runtime_error);
    EXPECT_THROW(await(store.setBool("one_more", true)), std::runtime_error);
    // What a removal frees can be written again.
    await(store.remove("fill"));
    await(store.setBool("one_more", true));
    EXPECT_EQ(testing_support::readFile(path).size(), store.fileBytes());
  }
  KeyValueStore reopened(path, kBound);
  EXPECT_TRUE(reopened.movedAsidePath().empty()) << reopened.damage();
  EXPECT_EQ(reopened.getString("JWT_TOKEN_V2"), "session");
  EXPECT_EQ(reopened.getString("notification_3"), "short");
  EXPECT_EQ(reopened.getBool("one_more"), true);
  EXPECT_EQ(reopened.keys(),
            (std::vector<std::string>{"JWT_TOKEN_V2", "812_42", "count", "notification_3", "one_more"}));
}

// The store goes while a save is on its way to the disk and another waits behind it: the writers
// that waited for them belong to what went with the store, so none of them runs again.
TEST(KeyValueStore, ASaveThatEndsAfterTheStoreIsGoneResumesNoWriter) {
  QTemporaryDir dir;
  testing_support::HeldSaves saves;
  auto store = std::make_unique<KeyValueStore>(dir.path().toStdString() + "/store.json");
  int resumed = 0;
  auto writer = [&resumed](KeyValueStore& s, std::string key) -> QCoro::Task<> {
    co_await s.setString(key, "x");
    ++resumed;
  };
  saves.hold();
  auto saving = writer(*store, "a");
  auto waiting = writer(*store, "b");
  store.reset();
  saves.release();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(resumed, 0);
}

// A writer killed at an arbitrary point of a save must leave one complete generation behind.
TEST(KeyValueStore, KilledSaveLeavesACompleteFile) {
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/store.json";
  KeyValueStore::writeAtomic(path, ordered_json{{"generation", 0}, {"pad", ""}}.dump());
  for (int round = 0; round < 5; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      std::string pad(256 * 1024, 'x');
      for (int gen = 1;; ++gen) {
        KeyValueStore::writeAtomic(path, ordered_json{{"generation", gen}, {"pad", pad}}.dump());
        if (gen == 3) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto parsed = ordered_json::parse(testing_support::readFile(path), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "round " << round;
    EXPECT_GE(parsed["generation"].get<int>(), 3);
    KeyValueStore reopened(path);
    EXPECT_TRUE(reopened.movedAsidePath().empty());
  }
}
