/*
 * Lets window tests find a window, give the event loop time, save a picture of the screen and hold
 * callbacks back until the test wants them.
 */
#include "host_windows/support/widget_test_support.h"

#include <QDir>
#include <QPixmap>

QWidget* FindWindow(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == objectName && w->isVisible()) return w;
  }
  return nullptr;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) { return QTest::qWaitFor(condition, timeoutMs); }

void DrainPostedTasks() {
  // Several rounds, since a task may post another. Deferred deletes are sent by type because Qt
  // does not deliver them with the other posted events here.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = QStringLiteral(VORLA_BINARY_DIR "/test-artifacts");
  QDir().mkpath(dir);
  widget->repaint();  // what the screen shows is current, not a frame behind
  QCoreApplication::processEvents();
  QScreen* screen = widget->screen();
  const QRect g = widget->frameGeometry();
  const QPixmap shot = screen->grabWindow(0, g.x(), g.y(), g.width(), g.height());
  EXPECT_TRUE(shot.save(dir + "/" + name + ".png")) << "screenshot " << name.toStdString();
}

CallbackRunner HeldCallbacks::runner() {
  return [this](std::function<void()> cb) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(cb));
  };
}

size_t HeldCallbacks::size() {
  std::lock_guard lock(mutex_);
  return held_.size();
}

size_t HeldCallbacks::runAll() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but run outside it, so a callback may queue another without
    // deadlock; that one waits for the next runAll.
    held.swap(held_);
  }
  for (auto& cb : held) cb();
  return held.size();
}
