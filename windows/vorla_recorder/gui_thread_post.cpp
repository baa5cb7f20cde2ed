/*
 * Queues tasks for the application object's event loop, even when called on its thread; without an
 * application they are dropped.
 */
#include "windows/vorla_recorder/gui_thread_post.h"

#include <QCoreApplication>
#include <QMetaObject>

void PostToGuiThread(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !task) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}
