/*
 * Runs posted tasks in order, on a thread with a locked queue or through the event loop of a
 * QObject's thread. In the first, post and stop change the state under the mutex, then wake the
 * run loop. After a stop the loop still empties the queue before it returns.
 */
#include "engine/task_runner.h"

#include <pthread.h>

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace engine {

ThreadTaskRunner::ThreadTaskRunner(std::string name) {
  thread_ = std::thread([this, name] {
    // Linux allows 15 characters and a terminating null; a longer name would be refused.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run();
  });
}

ThreadTaskRunner::~ThreadTaskRunner() { stop(); }

void ThreadTaskRunner::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

bool ThreadTaskRunner::runsTasksOnCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void ThreadTaskRunner::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // A task that calls stop can't join its own thread.
  if (thread_.joinable() && !runsTasksOnCurrentThread()) thread_.join();
}

void ThreadTaskRunner::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping and drained
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so a task can itself post.
    task();
  }
}

QtTaskRunner::QtTaskRunner(QObject* context) : context_(context) {}
QtTaskRunner::~QtTaskRunner() = default;

void QtTaskRunner::post(std::function<void()> task) {
  QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

bool QtTaskRunner::runsTasksOnCurrentThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace engine
