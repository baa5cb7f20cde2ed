#pragma once

// Holds the key-value store's saves from hold() to release(): the one worker they may run on is
// kept busy, so a coroutine that waits for a save stays suspended there meanwhile.

#include <QThreadPool>
#include <future>

namespace testing_support {

class HeldSaves {
 public:
  HeldSaves() = default;
  HeldSaves(const HeldSaves&) = delete;
  HeldSaves& operator=(const HeldSaves&) = delete;
  ~HeldSaves() { release(); }

  void hold() {
    if (held_) return;
    held_ = true;
    pool_->setMaxThreadCount(1);
    pool_->start([gate = gate_] { gate.wait(); });
  }
  // Lets the saves run and waits until every one that was held has ended.
  void release() {
    if (!held_) return;
    held_ = false;
    release_.set_value();
    pool_->waitForDone();
    pool_->setMaxThreadCount(threads_);
  }

 private:
  QThreadPool* pool_ = QThreadPool::globalInstance();
  const int threads_ = pool_->maxThreadCount();
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  bool held_ = false;
};

}  // namespace testing_support
