#pragma once

// The session controller over the real channel, with the real recorder plug-in behind it (the
// test bed's X display and PulseAudio, the system ffmpeg) and the real requirement dialog.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app/services/recorder_channel.h"
#include "app_playtest/support/playtest_details_fixture.h"
#include "app_playtest_widgets/support/live_host.h"
#include "engine/method_channel.h"

namespace testing_support {

class LiveRecording : public PlaytestDetails {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test bed";
    if (!std::filesystem::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "needs ffmpeg";
    host_.emplace();
    recorder_ = &host_->recorder();
    channel_ = std::make_unique<engine::MethodChannel>(host_->messenger(), RecorderChannel::kName);
    PlaytestDetails::SetUp();
    storage->autoSucceed = true;
  }
  void adjust(PlaytestDetailsBloc::Dependencies& d) override {
    engine::MethodChannel* channel = channel_.get();
    d.recorder = [this, channel](std::string m, engine::EncodableValue a) -> QCoro::Task<engine::EncodableValue> {
      calls.emplace_back(m, a);
      co_return co_await channel->invokeMethod(std::move(m), std::move(a));
    };
    d.listenRecorder = [channel](PlaytestDetailsBloc::Dependencies::RecorderEventHandler h) {
      RecorderChannel::listen(*channel, std::move(h));
    };
    d.epochSeconds = {};
    // The real requirement dialog, over the real channel, answered by the test.
    d.requirementDialog = [this, channel](bool headphones,
                                          bool manual) -> QCoro::Task<std::optional<PlaytestRequirementResult>> {
      WindowsPlaytestRequirementDialog::Options o;
      o.recorder = [channel](std::string m, engine::EncodableValue a) -> QCoro::Task<engine::EncodableValue> {
        co_return co_await channel->invokeMethod(std::move(m), std::move(a));
      };
      o.levels = &micLevels;
      auto showing = WindowsPlaytestRequirementDialog::show(&window_, std::move(o), headphones, manual);
      co_return co_await std::move(showing);
    };
  }
  // Presses start, picks the first screen and microphone the recorder lists in the real dialog
  // and waits until the recording runs. The dialog is handed back for a look at it.
  QPointer<WindowsPlaytestRequirementDialog> startThroughDialog(bool checkPreview = false) {
    window_.resize(1280, 800);
    window_.show();
    bloc->add(StartRecordingEvent{});
    QPointer<WindowsPlaytestRequirementDialog> dialog;
    EXPECT_TRUE(pumpUntil(
        [&] {
          // The one showing now: a dialog of an earlier start may still wait for its deletion.
          dialog = nullptr;
          for (auto* d : window_.findChildren<WindowsPlaytestRequirementDialog*>())
            if (d->isVisible()) dialog = d;
          return dialog && dialog->body() != WindowsPlaytestRequirementDialog::Body::loading;
        },
        std::chrono::seconds(30)));
    if (!dialog || dialog->body() != WindowsPlaytestRequirementDialog::Body::content ||
        dialog->screenSources().empty() || dialog->microphones().empty()) {
      ADD_FAILURE() << "the dialog lists no screen or no microphone";
      return dialog;
    }
    dialog->selectSource(dialog->screenSources().front().id);
    dialog->selectMic(dialog->microphones().front().id);
    if (checkPreview) {
      EXPECT_TRUE(pumpUntil([&] { return dialog->hasPreview(); }, std::chrono::seconds(10))) << "no preview";
      EXPECT_TRUE(pumpUntil([&] { return dialog->shownFill() > 0; }, std::chrono::seconds(10))) << "level bar still";
    }
    QTest::mouseClick(dialog->findChild<QPushButton*>("startRecording"), Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([&] { return state().isGameWindowOpen; }, std::chrono::seconds(60))) << "no onStart";
    return dialog;
  }
  void TearDown() override {
    if (!host_) return;
    PlaytestDetails::TearDown();
    channel_.reset();
    recorder_ = nullptr;
    host_.reset();
  }
  QWidget window_;
  std::optional<LiveHost> host_;
  VorlaRecorder* recorder_ = nullptr;
  std::unique_ptr<engine::MethodChannel> channel_;
};

}  // namespace testing_support
