#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/services/windows_update_service.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The body of the update dialog: offers the manifest's build, then downloads, verifies and
// hands over to the installer, showing each stage. The dialog around it decides how it closes.
class WindowsUpdatePopup : public QWidget {
  Q_OBJECT

 public:
  enum class Stage { available, downloading, verifying, error };

  static constexpr const char* kTitle = "Update Available";
  // The card's rounded corners, where the window under it shows.
  static constexpr int kCornerRadius = 12;
  static constexpr const char* kDefaultNotes =
      "A new version of Playtest is available. Update now to get the latest features and improvements.";
  static constexpr const char* kDownloading = "Downloading update…";
  static constexpr const char* kVerifying = "Verifying update…";
  // Also the text of an installer whose digest does not match: it has been deleted, and a retry
  // downloads it again.
  static constexpr const char* kError = "Something went wrong while updating. Please try again.";

  // `later` runs when "Later" is pressed. The popup owns `service` (a fresh one when null).
  WindowsUpdatePopup(WindowsUpdateManifest manifest, std::function<void()> later, QWidget* parent = nullptr,
                     std::unique_ptr<WindowsUpdateService> service = nullptr);
  ~WindowsUpdatePopup() override;

  Stage stage() const { return stage_; }
  // 0..1; kept across a retry.
  double progress() const { return progress_; }
  const WindowsUpdateManifest& manifest() const { return manifest_; }

  QLabel* body() const { return body_; }
  QProgressBar* progressBar() const { return bar_; }
  QPushButton* primaryButton() const { return primary_; }
  QPushButton* laterButton() const { return later_; }

  // "Update Now" and "Retry": download, verify, hand over; a failure shows the error stage.
  QCoro::Task<> startUpdate();

 signals:
  void stageChanged(WindowsUpdatePopup::Stage stage);

 private:
  void setStage(Stage stage);
  void render();

  WindowsUpdateManifest manifest_;
  std::function<void()> laterCallback_;
  std::unique_ptr<WindowsUpdateService> service_;
  Stage stage_ = Stage::available;
  double progress_ = 0;
  QLabel* body_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* primary_ = nullptr;
  QPushButton* later_ = nullptr;
};
