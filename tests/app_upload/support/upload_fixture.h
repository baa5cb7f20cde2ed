/*
 * Runs a real UploadService whose surroundings are all under the test's control. SetUp() stores a
 * user and build() wires the service; its callbacks read the fixture's fields when called, so a
 * test can change a duration or a failure flag while the service lives. The usual path is chunk()
 * to write a file, entry() to describe it and queue() to store and enqueue it. The test then
 * settles the upload through storage, advances clock for pauses and timeouts, and uses until() to
 * let pending work run.
 */
#pragma once

#include <filesystem>

// A queue over a scratch store, a manual clock and the fakes, with everything it reports
// (updates, toasts, analytics events) collected for the test.

#include <QDir>
#include <QFile>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/data/remote/auth_session.h"
#include "app/services/upload/upload_service.h"
#include "platform/paths/paths.h"
#include "app_local/support/scratch_store.h"
#include "app_upload/support/upload_fakes.h"

namespace testing_support {

class UploadFixture : public ScratchStore {
 protected:
  using json = nlohmann::ordered_json;
  struct Event {
    std::string name;
    json props;
  };

  void SetUp() override {
    // The base goes first because prefs(), used just below, works on its scratch store.
    ScratchStore::SetUp();
    OnResponseCurrentUser r;
    r.user.id = 42;
    r.user.username = "ada";
    await(prefs().saveUser(r));
    build();
  }
  void TearDown() override {
    // The service holds a pointer to the prefs, so it goes before the store. Its slots also write
    // to vectors declared after it, which the destructor would destroy first.
    service.reset();
    ScratchStore::TearDown();
  }

  // Calling it again replaces the service but keeps the store, the fakes and everything collected,
  // much as a restart would.
  void build() {
    service.reset();
    UploadService::Options o;
    o.clock = &clock;
    o.connectivity = &net;
    o.prefs = &prefs();
    o.repository = [this](const std::string& userId) {
      repoUsers.push_back(userId);
      return repo;
    };
    o.setUpStorage = [this]() -> std::shared_ptr<upload::UploadStorage> {
      // Counted before the throw, so failed set-ups are included.
      ++setUps;
      if (failSetUp) throw std::runtime_error("cloud settings incomplete");
      return storage;
    };
    // A value of 0 means this source does not know the duration, which sends the service on to the
    // next one.
    o.mediaDuration = [this](std::string) -> QCoro::Task<int64_t> { co_return mediaMs; };
    o.hostDuration = [this](std::string) -> QCoro::Task<int64_t> { co_return hostMs; };
    o.joinKeptSound = [this](std::string path) -> QCoro::Task<bool> {
      // Like the recorder: the sound goes into the chunk, which keeps its path.
      joins.push_back({path, uploadsSoFar()});
      // Removing a file that is not there returns false rather than throwing.
      std::filesystem::remove(path + ".audio.m4a.pending");
      co_return true;
    };
    o.track = [this](std::string e, json p) { events.push_back({std::move(e), std::move(p)}); };
    o.session = &authSession;
    // Fixed, whatever the manual clock does: 1000 seconds after the 1796119000 that entry() writes
    // as the start.
    o.epochSeconds = [] { return int64_t{1796120000}; };
    service.emplace(std::move(o));
    // Connections end with their sender, so each newly built service has to be connected again.
    QObject::connect(&*service, &UploadService::progressStream,
                     [this](const UploadProgressUpdate& u) { updates.push_back(u); });
    QObject::connect(&*service, &UploadService::toastRequested,
                     [this](ToastKind, const QString& t) { toasts.push_back(t.toStdString()); });
  }

  // The test's recording session, in the recordings folder (the only place chunks are deleted from).
  std::string session() {
    if (!session_) {
      const QString root = QString::fromStdString(platform::recordingsDir());
      // QTemporaryDir does not create missing parent folders, so the root must exist first.
      QDir().mkpath(root);
      // The X's become random characters. The folder is made once per test and removed with its
      // contents when session_ is destroyed.
      session_.emplace(root + "/test-XXXXXX");
    }
    return session_->path().toStdString();
  }
  // A chunk file of `bytes` bytes in the session's upload folder.
  std::string chunk(const std::string& name, size_t bytes = 4096) {
    const std::string dir = session() + "/upload_queue";
    QDir().mkpath(QString::fromStdString(dir));
    const std::string path = dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before its path is returned. An existing file of that name is overwritten.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'v');
    return path;
  }
  // The response id is json rather than a number, so a test can also pass null or a string.
  static json entry(const std::string& path, const std::string& key, json responseId = 77,
                    const std::string& requestId = "7") {
    return {{"path", path},
            {"uniqueId", key},
            {"duration", "00:00:00"},
            {"startedAt", 1796119000},
            {"recordStartAt", 1796119000},
            {"responseId", responseId},
            {"requestId", requestId},
            {"progress", "0%"}};
  }
  // Stored like a recorded chunk, then queued.
  void queue(const json& e) {
    // Saved before enqueueing, so the record is already in the store when the service starts on
    // the entry.
    await(prefs().saveUpload(e.value("requestId", std::string("7")), e));
    service->enqueue(e);
  }
  json stored(const std::string& path) {
    auto e = await(prefs().getUniqueIdForPath(path));
    // A null json means no record has this path; tests check it with is_null().
    return e ? *e : json();
  }

  bool until(const std::function<bool()>& done) { return pumpUntil(done); }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  // Searches from the newest event back and gives null when none matches. The pointer is valid
  // only until events grows or is cleared.
  const Event* last(const std::string& name) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
  bool sawUpdate(const std::function<bool(const UploadProgressUpdate&)>& match) const {
    for (const auto& u : updates)
      if (match(u)) return true;
    return false;
  }
  // True for more than n as well, so a test that needs an exact count must check the size itself.
  bool submitted(size_t n) const { return repo->submissions.size() >= n; }

  std::optional<QTemporaryDir> session_;
  // Declared before storage, whose initializer takes a reference to it.
  ManualClock clock;
  AuthSession authSession;
  FakeConnectivity net;
  std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>(clock);
  std::shared_ptr<FakeUploadRepository> repo = std::make_shared<FakeUploadRepository>();
  int setUps = 0;
  std::vector<std::string> repoUsers;  // the tester each repository was built for
  bool failSetUp = false;
  int64_t mediaMs = 600000;
  int64_t hostMs = 0;
  // Each chunk whose kept sound was joined, with the number of uploads started before.
  std::vector<std::pair<std::string, size_t>> joins;
  size_t uploadsSoFar() const { return storage->uploads.size(); }
  std::optional<UploadService> service;
  std::vector<UploadProgressUpdate> updates;
  std::vector<std::string> toasts;
  std::vector<Event> events;
};

}  // namespace testing_support
