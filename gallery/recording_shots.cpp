/*
 * Registers pictures of the recording requirement dialog and of two game dialogs, without a real
 * recorder. The requirement helper hands the dialog a fake recorder that answers by method name
 * with made-up screens, microphones and a painted preview, then presents it, picks a source and a
 * microphone, and feeds in one sound level. The ids it picks must be among those the fake lists.
 */
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "app/playtest/widgets/game_dialogs.h"
#include "app/playtest/widgets/windows_playtest_requirement_dialog.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;

// A made-up game scene for the screen preview: sky, hills and a ship, 16:9 like a monitor.
EncodableValue scenePng() {
  QImage image(320, 180, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 180);
  sky.setColorAt(0, QColor(0x1B, 0x1F, 0x4A));
  sky.setColorAt(1, QColor(0x8A, 0x4F, 0xB8));
  // Covers every pixel first, since a new QImage holds uninitialised data.
  p.fillRect(image.rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xE1, 0x7B));
  p.drawEllipse(QPointF(250, 48), 18, 18);
  p.setBrush(QColor(0x2C, 0x6E, 0x5A));
  // Reaches y = 260 on an image 180 high, so only the top of the ellipse shows, as a hill.
  p.drawEllipse(QRectF(-60, 120, 260, 140));
  p.setBrush(QColor(0x1F, 0x4F, 0x42));
  p.drawEllipse(QRectF(140, 130, 260, 120));
  p.setBrush(QColor(0xF1, 0xF0, 0xFD));
  p.drawPolygon(QPolygonF({QPointF(120, 80), QPointF(160, 92), QPointF(120, 104), QPointF(128, 92)}));
  // Finishes painting before the image is encoded; the painter's destructor would run only after
  // the save.
  p.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return EncodableValue(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// The third value of each item is stored under the key named by flag, so one builder serves both
// lists: "101" with isPrimary gives id "101", its name and isPrimary true.
EncodableValue devices(std::initializer_list<std::tuple<const char*, const char*, bool>> items, const char* flag) {
  EncodableList l;
  for (const auto& [id, name, f] : items)
    l.push_back(EncodableMap{{"id", EncodableValue(id)}, {"name", EncodableValue(name)}, {flag, EncodableValue(f)}});
  return EncodableValue(l);
}

// Static, so the pointer handed to each dialog stays valid until the program ends.
MicLevelBroadcast& levels() {
  static MicLevelBroadcast broadcast;
  return broadcast;
}

WindowsPlaytestRequirementDialog* requirement(QWidget* page, bool permitted, bool headphones, bool headsetMic) {
  WindowsPlaytestRequirementDialog::Options o;
  o.levels = &levels();
  // Nothing in the body is awaited and a QCoro task starts at once, so each answer is ready when
  // the call returns. A method not listed here gets a default value.
  o.recorder = [permitted](std::string m, EncodableValue) -> QCoro::Task<EncodableValue> {
    if (m == "checkScreenCapturePermission") co_return EncodableValue(permitted);
    if (m == "getScreenSources")
      co_return devices({{"101", "Entire Screen", true}, {"102", "Monitor 1 (Extended)", false}}, "isPrimary");
    if (m == "getAudioInputDevices")
      co_return devices({{"usb", "USB Condenser Microphone", false}, {"headset", "Wireless Headset Microphone", true}},
                        "isHeadphone");
    if (m == "getScreenPreview") co_return scenePng();
    co_return EncodableValue();
  };
  auto* d = new WindowsPlaytestRequirementDialog(page, std::move(o), headphones, true);
  d->present();
  // Without permission nothing is selected and no level is sent, so headsetMic has no effect then.
  if (permitted) {
    d->selectSource("101");
    d->selectMic(headsetMic ? "headset" : "usb");
    levels().add(0.3);
  }
  return d;
}

}  // namespace

void addRecordingShots(Shots& shots) {
  shots.push_back({"recording_requirement", [](QWidget* p) -> QWidget* { return requirement(p, true, true, true); }});
  shots.push_back({"recording_requirement_headset_warning",
                   [](QWidget* p) -> QWidget* { return requirement(p, true, true, false); }});
  // In the application's window at the size it opens with.
  shots.push_back({"recording_requirement_default_window", [](QWidget* p) -> QWidget* {
                     auto* window = new QWidget(p, Qt::Window | Qt::FramelessWindowHint);
                     // A window is placed in screen coordinates, so the page's top left corner is
                     // mapped to them first.
                     window->setGeometry(QRect(p->mapToGlobal(QPoint()), QSize(720, 720)));
                     window->show();
                     return requirement(window, true, true, false);
                   }});
  shots.push_back(
      {"recording_requirement_permission", [](QWidget* p) -> QWidget* { return requirement(p, false, false, false); }});
  shots.push_back({"game_downloaded", [](QWidget* p) -> QWidget* {
                     return game_dialogs::openDownloadComplete(
                         p, "/home/ada/.local/share/vorla/vorla_games/812/setup_v2.exe", {});
                   }});
  shots.push_back({"game_installed_question", [](QWidget* p) -> QWidget* {
                     return game_dialogs::openIsGameInstalled(
                         p, "/home/ada/.local/share/vorla/vorla_games/812/setup_v2.exe", {}, {});
                   }});
}

}  // namespace gallery
