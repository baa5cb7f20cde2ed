// A recording started by the session controller, over the real channel, with the real recorder
// plug-in behind it (the test bed's X display and PulseAudio, the system ffmpeg): the real
// requirement dialog lists the recorder's screens and microphones, shows a preview and a moving
// level, and the finished chunk ends queued for upload.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <filesystem>

#include "app_playtest_widgets/support/live_recording.h"

namespace fs = std::filesystem;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using testing_support::await;
using testing_support::pumpUntil;

namespace {

using testing_support::LiveRecording;

TEST_F(LiveRecording, ARecordingStartedByTheControllerEndsAsAQueuedUpload) {
  homepage->details[7]["data"]["request"]["game"] = {{"name", "Space Runner 2"}};
  load(7);
  // The tester picks the first screen and microphone the recorder lists and sees the level move.
  startThroughDialog(/*checkPreview=*/true);
  ASSERT_TRUE(state().isGameWindowOpen);
  EXPECT_EQ(state().result, Result::success);
  EXPECT_TRUE(recorder_->isRecording());

  await(channel_->invokeMethod("stopRecording", EncodableValue()));
  ASSERT_TRUE(pumpUntil([&] { return !storage->uploads.empty(); }, std::chrono::seconds(60))) << "no chunk queued";
  const auto& upload = *storage->uploads.front();
  EXPECT_TRUE(fs::exists(upload.path)) << upload.path;
  EXPECT_NE(upload.path.find("/upload_queue/"), std::string::npos);
  EXPECT_EQ(upload.key.rfind("space_runner_2/ada/video-", 0), 0u) << upload.key;
  EXPECT_NE(upload.key.find("-0.mp4"), std::string::npos);
  const auto entry = stored(upload.path);
  EXPECT_EQ(entry["requestId"], "7");
  EXPECT_EQ(entry["responseId"], 5531);
  EXPECT_TRUE(pumpUntil([&] { return !recorder_->isRecording(); }, std::chrono::seconds(30)));
}

}  // namespace
