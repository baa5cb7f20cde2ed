#include "windows/host/main_window.h"

#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(kTitle);
  // Logical pixels: Qt applies the monitor's scale factor.
  setGeometry(10, 10, 720, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWidget(this);
  view_->setObjectName("EngineView");
  layout->addWidget(view_);
}
