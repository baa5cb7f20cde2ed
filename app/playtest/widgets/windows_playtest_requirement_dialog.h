#pragma once

// The dialog shown right before a recording starts: the tester picks the screen to record (with
// a live preview of it) and the microphone (with a level bar that moves with the voice). Where
// the playtest requires headphones the microphone must be a headset. Everything about screens
// and microphones comes from the recorder channel; the levels come through MicLevelBroadcast.

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/dialog_helper.h"
#include "app/playtest/recording_requirement.h"
#include "app/playtest/widgets/requirement_choice.h"
#include "app/playtest/widgets/requirement_dialog_views.h"
#include "app/utils/clock.h"
#include "engine/encodable_value.h"

class QStackedWidget;
class QVariantAnimation;

class WindowsPlaytestRequirementDialog : public KitDialog {
  Q_OBJECT
 public:
  using Recorder =
      std::function<QCoro::Task<engine::EncodableValue>(std::string method, engine::EncodableValue arguments)>;
  struct Options {
    Recorder recorder;
    MicLevelBroadcast* levels = nullptr;
    Clock* clock = &Clock::system();
  };
  using Device = requirement::Device;

  static constexpr std::chrono::seconds kRefresh{2};
  static constexpr int kLevelAnimationMs = 80;

  WindowsPlaytestRequirementDialog(QWidget* context, Options options, bool headphonesRequired, bool manualLaunch);
  ~WindowsPlaytestRequirementDialog() override;

  // Shows the dialog modally over `context` and completes with the tester's choice, or with
  // nothing when the dialog was closed.
  static QCoro::Task<std::optional<PlaytestRequirementResult>> show(QWidget* context, Options options,
                                                                    bool headphonesRequired, bool manualLaunch);

  // The fill of the level bar for a peak level: its square root, within 0..1.
  static double levelFill(double level);

  // What the dialog shows and holds (for its tests and the gallery).
  enum class Body { loading, permission, content };
  Body body() const { return body_; }
  bool canContinue() const { return choice_.canContinue(); }
  bool headsetWarningShown() const { return choice_.headsetWarningShown(); }
  const std::vector<Device>& screenSources() const { return choice_.sources(); }
  const std::vector<Device>& microphones() const { return choice_.mics(); }
  const std::optional<std::string>& selectedSourceId() const { return choice_.sourceId(); }
  const std::optional<std::string>& selectedMicId() const { return choice_.micId(); }
  double micLevel() const { return level_; }
  double shownFill() const { return shownFill_; }
  bool hasPreview() const { return !preview_.isNull(); }
  // Choosing from the lists, as the tester does.
  void selectSource(const std::string& id);
  void selectMic(const std::string& id);
  const std::optional<PlaytestRequirementResult>& result() const { return result_; }

 public slots:
  void reject() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshView();
  void fitContent();
  void finish(std::optional<PlaytestRequirementResult> result);
  void schedule(std::unique_ptr<Clock::Timer>& timer, void (WindowsPlaytestRequirementDialog::*tick)());
  void onLevel(double level);
  void fireAndForget(std::string method, engine::EncodableValue arguments = {});

  QCoro::Task<> loadDevices();
  void refreshDevices();
  QCoro::Task<> refreshDevicesAsync();
  void fetchPreview();
  QCoro::Task<> fetchPreviewAsync();

  Options options_;
  requirement::Choice choice_;
  bool closed_ = false;
  Body body_ = Body::loading;
  double level_ = 0;
  double shownFill_ = 0;
  QImage preview_;
  std::optional<PlaytestRequirementResult> result_;
  std::unique_ptr<Clock::Timer> deviceTimer_, previewTimer_;
  QMetaObject::Connection levelSubscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QStackedWidget* bodies_ = nullptr;
  requirement::ContentPage view_;
  QVariantAnimation* levelAnimation_ = nullptr;
};
