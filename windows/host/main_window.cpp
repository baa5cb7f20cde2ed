#include "windows/host/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>
#include <QVBoxLayout>

#include "windows/host/host_support.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(kTitle);
  // Logical pixels: Qt applies the monitor's scale factor.
  setGeometry(10, 10, 720, 720);
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QWidget(this);
  view_->setObjectName("EngineView");
  layout->addWidget(view_);
  updateTheme();
}

void MainWindow::bringToFront() {
  if (!isVisible()) return;
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The overlay and the web windows are top-level windows too; only this one ends the run.
  QWidget::closeEvent(event);
  if (event->isAccepted()) QCoreApplication::quit();
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    updateTheme();
  }
  QWidget::changeEvent(event);
}

void MainWindow::updateTheme() {
  // The desktop's palette stands for the user's app theme: a dark window colour reads as
  // "apps use light theme" = 0. The title bar itself is the window manager's to draw.
  const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  darkTitleBar_ = host::DarkTitleBarFor(dark ? 0u : 1u);
}
