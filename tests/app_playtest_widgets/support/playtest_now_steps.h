#pragma once

// The tester's steps of "Playtest Now" once the details are on screen, shared by the tests that
// drive them through the real application: the NDA read to its end and accepted, the overlay's
// pause and stop, and the uploads going to the S3 peer through the identity pool it serves.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/http_client.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/services/cloud/cognito_credentials_provider.h"
#include "app/services/upload/cloud_upload_storage.h"
#include "platform/protect/data_protector.h"
#include "qcoro_wait.h"
#include "windows/vorla_recorder/vorla_recorder.h"

namespace testing_support {

// The visible top-level window of that object name (the recorder's overlay and confirmations
// are windows of their own), or null.
inline QWidget* topLevel(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

// Reads the NDA to its last page, ticks the agreement and accepts.
inline void acceptNda(PlaytestNdaPage* page) {
  using namespace std::chrono_literals;
  ASSERT_NE(page, nullptr);
  const int last = page->pdf()->pageCount() - 1;
  page->pdf()->jumpToPage(last);
  ASSERT_TRUE(pumpUntil([&] { return page->agreement()->isEnabled(); }, 10s));
  QTest::mouseClick(page->agreement(), Qt::LeftButton, {}, QPoint(8, page->agreement()->height() / 2));
  ASSERT_TRUE(pumpUntil([&] { return page->acceptButton()->isEnabled(); }, 10s));
  QTest::mouseClick(page->acceptButton(), Qt::LeftButton);
}

// The overlay's bar, shown on the screen.
inline QWidget* overlayBar() {
  using namespace std::chrono_literals;
  QWidget* bar = nullptr;
  if (!pumpUntil([&] { return (bar = topLevel("VorlaRecorderOverlay")) != nullptr; }, 10s)) return nullptr;
  return QTest::qWaitForWindowExposed(bar) ? bar : nullptr;
}

// Clicks the overlay's bar at `button` and waits for the confirmation window it opens.
inline void openOverlayConfirmation(QPoint button, const char* window, QWidget** confirm) {
  using namespace std::chrono_literals;
  QWidget* bar = overlayBar();
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, button);
  ASSERT_TRUE(pumpUntil([&] { return (*confirm = topLevel(window)) != nullptr; }, 10s));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(*confirm));
}

// Pause on the overlay's bar and "Pause" in its confirmation; `paused` tells when the
// application has taken the pause.
inline void pauseFromTheOverlay(const std::function<bool()>& paused) {
  using namespace std::chrono_literals;
  QWidget* confirm = nullptr;
  ASSERT_NO_FATAL_FAILURE(openOverlayConfirmation(QPoint(100, 32), "VorlaPauseConfirm", &confirm));
  QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(480, 248));
  ASSERT_TRUE(pumpUntil(paused, 10s)) << "the pause was not taken";
}

// The same button on a paused bar resumes at once.
inline void resumeFromTheOverlay(const std::function<bool()>& resumed) {
  using namespace std::chrono_literals;
  QWidget* bar = overlayBar();
  ASSERT_NE(bar, nullptr);
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(100, 32));
  ASSERT_TRUE(pumpUntil(resumed, 10s)) << "the recording did not resume";
}

// Whether the overlay's task panel shows its task at rest: the empty checkbox's grey outline is
// in its place, which it leaves while a task slides in or out and while a tick shows.
inline bool overlayTaskAtRest(QWidget* bar) {
  const QColor c = bar->grab().toImage().pixelColor(14, 153);
  return c.red() > 80 && c.green() > 80 && c.blue() > 80 && std::abs(c.red() - c.green()) < 30;
}

// Ticks the task shown in the overlay's open task panel once it is at rest (the checkbox takes
// no press while a task slides); the box turns green.
inline void tickTheOverlaysTask(QWidget* bar) {
  using namespace std::chrono_literals;
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return overlayTaskAtRest(bar); }, 10s)) << "the overlay's task panel did not settle";
  QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(25, 153));  // the checkbox's centre
  // A point of the box clear of the tick mark.
  const QColor box = bar->grab().toImage().pixelColor(20, 160);
  EXPECT_TRUE(box.green() > 150 && box.red() < 90 && box.blue() < 130) << "the checkbox shows no tick";
}

// Stop on the overlay's bar and confirm; `beforeConfirm` runs just before the confirmation.
inline void stopFromTheOverlay(VorlaRecorder& recorder, const std::function<void()>& beforeConfirm = {}) {
  using namespace std::chrono_literals;
  QWidget* confirm = nullptr;
  ASSERT_NO_FATAL_FAILURE(openOverlayConfirmation(QPoint(190, 32), "VorlaStopConfirm", &confirm));
  if (beforeConfirm) beforeConfirm();
  // With the day's open tasks on the overlay the confirmation is taller and "Stop Recording" sits at
  // its lower left; without them "Stop" is the right-hand button.
  const bool withTasks = confirm->height() == 400;
  QTest::mouseClick(confirm, Qt::LeftButton, {}, withTasks ? QPoint(124, 348) : QPoint(480, 248));
  ASSERT_TRUE(pumpUntil([&] { return !recorder.isRecording(); }, 60s));
}

// Upload storage on the S3 peer, with credentials from the identity pool the peer serves (as
// the application gets them from the real one); `prefs` is read when the storage is made.
inline std::function<std::shared_ptr<upload::UploadStorage>()> peerUploadStorage(
    cloud::CloudStorageConfig config, std::function<SharedPrefsHelper&()> prefs, std::string keyFile) {
  return [config, prefs, keyFile]() -> std::shared_ptr<upload::UploadStorage> {
    using namespace std::chrono_literals;
    cloud::CognitoCredentialsProvider::Options c;
    c.config = config;
    c.store = prefs().keyValueStore();
    HttpClient::Options http;
    http.connectTimeout = 10s;
    http.receiveTimeout = 10s;
    c.http = HttpClient::create(http);
    c.protector = std::make_shared<protect::DataProtector>(keyFile);
    cloud::CloudStorageClient::Options client;
    client.config = config;
    client.credentials = std::make_shared<cloud::CognitoCredentialsProvider>(c);
    return std::make_shared<CloudUploadStorage>(std::make_shared<cloud::CloudStorageClient>(client));
  };
}

// One submission per chunk shown, none twice, and each submitted key an MP4 the S3 peer holds
// under `prefix`.
inline void expectEachChunkSubmittedOnceAndStored(
    const std::vector<std::string>& keys, size_t chunks, int submissionPosts, const std::string& prefix,
    const std::function<std::optional<std::string>(const std::string&)>& object) {
  EXPECT_EQ(keys.size(), chunks);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << "a chunk was submitted twice";
  EXPECT_EQ(submissionPosts, static_cast<int>(chunks));
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key.rfind(prefix, 0), 0u);
    const auto bytes = object(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_GT(bytes->size(), 1000u);
    EXPECT_EQ(bytes->substr(4, 4), "ftyp");  // an MP4
  }
}

}  // namespace testing_support
