// The yardstick of the start-up benchmark: the least a Qt Widgets program does to put a window
// on the screen. It shows one 720x720 window with a line of text, writes the wall-clock time of
// the window's first paint to stderr exactly as corvena does, and quits.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (reported_) return;
    reported_ = true;
    QTimer::singleShot(0, [] {
      timespec now {};
      ::clock_gettime(CLOCK_REALTIME, &now);
      std::fprintf(stderr, "first paint at %lld%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
      QApplication::quit();
    });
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
