#pragma once

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

#include "windows/vorla_recorder/window_callback_queue.h"

// Widget tests need the test bed's X display.
#define REQUIRE_DISPLAY()                                                  \
  do {                                                                     \
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))        \
      GTEST_SKIP() << "needs an X display (run under scripts/testbed.sh)"; \
  } while (0)

// The visible top-level widget with this object name, or null.
QWidget* FindWindow(const QString& objectName);
// Runs the event loop until `condition` holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);
// Lets every task posted so far run.
void DrainPostedTasks();
// Saves what the screen shows of `widget` under <build>/test-artifacts/<name>.png.
void SaveScreenshot(QWidget* widget, const QString& name);

// A callback runner that keeps callbacks until the test runs them, to look at the window's
// state in between.
class HeldCallbacks {
 public:
  CallbackRunner runner();
  size_t size();
  // Runs and drops every held callback; returns how many ran.
  size_t runAll();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> held_;
};
