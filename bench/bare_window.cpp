// The yardstick of the start-up benchmark: the least a Qt Widgets program does to put a window
// on the screen. It shows one 720x720 window with a line of text, writes the wall-clock time of
// the window's first paint to stderr exactly as corvena does, and quits.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "windows/host/first_paint_report.h"

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (reported_) return;
    reported_ = true;
    host::reportFirstPaintAndQuit();
  }

 private:
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle("Bare window");
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel("Hello"));
  window.resize(720, 720);
  window.show();
  return QApplication::exec();
}
