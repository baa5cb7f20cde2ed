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
#include "app/utils/clock.h"
#include "engine/encodable_value.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;

class WindowsPlaytestRequirementDialog : public KitDialog {
  Q_OBJECT
 public:
  using Recorder = std::function<QCoro::Task<engine::EncodableValue>(std::string method, engine::EncodableValue arguments)>;
  struct Options {
    Recorder recorder;
    MicLevelBroadcast* levels = nullptr;
    Clock* clock = &Clock::system();
  };
  struct Device {
    std::string id, name;
    bool flag = false;  // isPrimary of a screen, isHeadphone of a microphone
  };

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
  bool canContinue() const;
  bool headsetWarningShown() const;
  const std::vector<Device>& screenSources() const { return sources_; }
  const std::vector<Device>& microphones() const { return mics_; }
  const std::optional<std::string>& selectedSourceId() const { return sourceId_; }
  const std::optional<std::string>& selectedMicId() const { return micId_; }
  double micLevel() const { return level_; }
  double shownFill() const { return shownFill_; }
  bool hasPreview() const { return !preview_.isNull(); }
  // Choosing from the lists, as the tester does.
  void selectSource(const std::string& id);
  void selectMic(const std::string& id);
  const std::optional<PlaytestRequirementResult>& result() const { return result_; }

 public slots:
  void reject() override;

 private:
  class PreviewView;
  class LevelBar;

  QWidget* buildLoading();
  QWidget* buildPermission();
  QWidget* buildContent();
  void refreshView();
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
  bool headphonesRequired_;
  bool manualLaunch_;
  bool closed_ = false;
  Body body_ = Body::loading;
  std::vector<Device> sources_, mics_;
  std::optional<std::string> sourceId_, micId_;
  bool micIsHeadphone_ = false;
  double level_ = 0;
  double shownFill_ = 0;
  QImage preview_;
  std::optional<PlaytestRequirementResult> result_;
  std::unique_ptr<Clock::Timer> deviceTimer_, previewTimer_;
  QMetaObject::Connection levelSubscription_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QStackedWidget* bodies_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QComboBox* sourceList_ = nullptr;
  QComboBox* micList_ = nullptr;
  PreviewView* previewView_ = nullptr;
  LevelBar* levelBar_ = nullptr;
  QLabel* micName_ = nullptr;
  QLabel* micHint_ = nullptr;
  QLabel* warning_ = nullptr;
  QPushButton* start_ = nullptr;
  QVariantAnimation* levelAnimation_ = nullptr;
};
