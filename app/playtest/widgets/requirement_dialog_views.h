#pragma once

// The views of the recording requirement dialog: its three bodies (loading, the screen
// recording permission, the choice of screen and microphone) and the pieces they are made of.
// They show; the dialog wires them to what the tester does.

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/playtest/widgets/requirement_choice.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace requirement {

inline constexpr int kPanelHeight = 200;

// Line icons drawn for the dialog ("monitor", "headphones", else a screen lock), in one stroke
// style.
QPixmap icon(const QString& kind, int size, const QColor& colour);

// The chosen screen's latest picture at its own aspect ratio, or a placeholder with a monitor.
class PreviewView : public QWidget {
 public:
  explicit PreviewView(QWidget* parent) : QWidget(parent) { setFixedHeight(kPanelHeight); }
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

// A 10-high bar filled in violet to the share it is given.
class LevelBar : public QWidget {
 public:
  explicit LevelBar(QWidget* parent) : QWidget(parent) { setFixedHeight(10); }
  void setFill(double fill) {
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double fill_ = 0;
};

// Fills a device list, keeping `chosen` shown (nothing shown when it is not listed).
void showDevices(QComboBox* list, const std::vector<Device>& devices, const std::optional<std::string>& chosen);

// The spinner shown while the recorder lists the devices.
QWidget* loadingPage();

// The notice that screen recording is not permitted, with its close button.
struct PermissionPage {
  QWidget* page;
  QPushButton* close;
};
PermissionPage permissionPage();

// The choice of screen and microphone: preview and microphone panels, both lists, the headset
// warning and the manual launch hint (with `manualLaunch`) in a scroll area, and under it
// "Start Recording", which stays in view however little room the window leaves.
struct ContentPage {
  QWidget* body = nullptr;
  QScrollArea* scroll = nullptr;
  QComboBox* sourceList = nullptr;
  QComboBox* micList = nullptr;
  PreviewView* preview = nullptr;
  LevelBar* levelBar = nullptr;
  QLabel* micName = nullptr;
  QLabel* micHint = nullptr;
  QLabel* warning = nullptr;
  QPushButton* start = nullptr;
};
ContentPage contentPage(bool manualLaunch);

}  // namespace requirement
