#pragma once

#include <QWidget>

namespace main {

// The surface every screen of the application is drawn in: screens are at most kMaxWidth
// logical pixels wide, centred, with no height limit, on the theme's page background; the room
// beside a capped screen is left dark like the window around it rather than lit up in the page
// colour.
class ScreenFrame : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 720;

  explicit ScreenFrame(QWidget* parent = nullptr);

  // Where the screen goes; it takes all the width up to the cap.
  QWidget* screenHost() const { return host_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* host_;
};

}  // namespace main
