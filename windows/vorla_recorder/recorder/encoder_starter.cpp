/*
 * Hands each start to one worker thread as a packaged task and gives the caller its future; with
 * no worker, or once stopping, post runs the task itself before returning.
 */
#include "windows/vorla_recorder/recorder/encoder_starter.h"

#include <system_error>

EncoderStarter::~EncoderStarter() { stop(); }

bool EncoderStarter::start() {
  // Assigning to a thread that is still joinable would terminate the process.
  stop();
  std::lock_guard lock(mutex_);
  stop_ = false;
  try {
    thread_ = std::thread(&EncoderStarter::loop, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::future<HRESULT> EncoderStarter::post(std::function<HRESULT()> start) {
  std::packaged_task<HRESULT()> task(std::move(start));
  std::future<HRESULT> result = task.get_future();
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && !stop_) {
      starts_.push_back(std::move(task));
      cond_.notify_one();
      return result;
    }
  }
  task();
  return result;
}

void EncoderStarter::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cond_.notify_all();
  // Joined with the lock released, since the loop needs it to drain the queue.
  if (thread_.joinable()) thread_.join();
}

void EncoderStarter::loop() {
  for (;;) {
    std::packaged_task<HRESULT()> task;
    {
      std::unique_lock lock(mutex_);
      cond_.wait(lock, [this] { return stop_ || !starts_.empty(); });
      // Empty here means stopping: starts queued earlier have all been taken.
      if (starts_.empty()) return;
      task = std::move(starts_.front());
      starts_.pop_front();
    }
    // Runs unlocked, so a slow start does not block post.
    task();
  }
}
