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

#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app/services/recorder_channel.h"
#include "app_playtest/support/playtest_details_fixture.h"
#include "app_playtest_widgets/support/live_host.h"
#include "engine/method_channel.h"

namespace fs = std::filesystem;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using testing_support::await;
using testing_support::pumpUntil;

namespace {

class LiveRecording : public testing_support::PlaytestDetails {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    host_.emplace();
    channel_ = std::make_unique<engine::MethodChannel>(host_->messenger(), RecorderChannel::kName);
    PlaytestDetails::SetUp();
    storage->autoSucceed = true;
  }
  void adjust(PlaytestDetailsBloc::Dependencies& d) override {
    engine::MethodChannel* channel = channel_.get();
    d.recorder = [this, channel](std::string m, EncodableValue a) -> QCoro::Task<EncodableValue> {
      calls.emplace_back(m, a);
      co_return co_await channel->invokeMethod(std::move(m), std::move(a));
    };
    d.listenRecorder = [channel](PlaytestDetailsBloc::Dependencies::RecorderEventHandler h) {
      RecorderChannel::listen(*channel, std::move(h));
    };
    d.epochSeconds = {};
    // The real requirement dialog, over the real channel, answered by the test.
    d.requirementDialog = [this, channel](bool headphones, bool manual) -> QCoro::Task<std::optional<PlaytestRequirementResult>> {
      WindowsPlaytestRequirementDialog::Options o;
      o.recorder = [channel](std::string m, EncodableValue a) -> QCoro::Task<EncodableValue> {
        co_return co_await channel->invokeMethod(std::move(m), std::move(a));
      };
      o.levels = &micLevels;
      auto showing = WindowsPlaytestRequirementDialog::show(&window_, std::move(o), headphones, manual);
      co_return co_await std::move(showing);
    };
  }
  void TearDown() override {
    if (!host_) return;
    PlaytestDetails::TearDown();
    channel_.reset();
    host_.reset();
  }
  QWidget window_;
  std::optional<testing_support::LiveHost> host_;
  std::unique_ptr<engine::MethodChannel> channel_;
};

TEST_F(LiveRecording, ARecordingStartedByTheControllerEndsAsAQueuedUpload) {
  window_.resize(1280, 800);
  window_.show();
  homepage->details[7]["data"]["request"]["game"] = {{"name", "Space Runner 2"}};
  load(7);
  bloc->add(StartRecordingEvent{});

  // The tester picks the first screen and microphone the recorder lists and sees the level move.
  QPointer<WindowsPlaytestRequirementDialog> dialog;
  ASSERT_TRUE(pumpUntil([&] {
    dialog = window_.findChild<WindowsPlaytestRequirementDialog*>();
    return dialog && dialog->body() != WindowsPlaytestRequirementDialog::Body::loading;
  }, std::chrono::seconds(30)));
  ASSERT_EQ(dialog->body(), WindowsPlaytestRequirementDialog::Body::content);
  ASSERT_FALSE(dialog->screenSources().empty());
  ASSERT_FALSE(dialog->microphones().empty());
  dialog->selectSource(dialog->screenSources().front().id);
  dialog->selectMic(dialog->microphones().front().id);
  EXPECT_TRUE(pumpUntil([&] { return dialog->hasPreview(); }, std::chrono::seconds(10))) << "no preview";
  EXPECT_TRUE(pumpUntil([&] { return dialog->shownFill() > 0; }, std::chrono::seconds(10))) << "level bar still";
  QTest::mouseClick(dialog->findChild<QPushButton*>("startRecording"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return state().isGameWindowOpen; }, std::chrono::seconds(60))) << "no onStart";
  EXPECT_EQ(state().result, Result::success);
  EXPECT_TRUE(host_->recorder().isRecording());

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
  EXPECT_TRUE(pumpUntil([&] { return !host_->recorder().isRecording(); }, std::chrono::seconds(30)));
}

}  // namespace
