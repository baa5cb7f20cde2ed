#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace engine {

// Runs posted tasks one at a time, in the order they were posted, on one thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual bool runsTasksOnCurrentThread() const = 0;
};

// A thread of its own with a first-in first-out task queue (the host's platform thread).
class ThreadTaskRunner : public TaskRunner {
 public:
  explicit ThreadTaskRunner(std::string name = "platform");
  ~ThreadTaskRunner() override;  // runs what is queued, then joins

  void post(std::function<void()> task) override;
  bool runsTasksOnCurrentThread() const override;
  // Finishes the queued tasks and joins the thread; later posts are dropped.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// Posts onto the thread of a QObject (the GUI thread) through Qt's queued invocation, which
// keeps the order of posts to one receiver.
class QtTaskRunner : public TaskRunner {
 public:
  explicit QtTaskRunner(QObject* context);
  ~QtTaskRunner() override;
  void post(std::function<void()> task) override;
  bool runsTasksOnCurrentThread() const override;

 private:
  QObject* context_;
};

}  // namespace engine
