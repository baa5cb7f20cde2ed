/*
 * Checks the callback queue that runs window callbacks on its own thread: their order, a callback
 * that throws or deletes the queue, and what destruction does with waiting work.
 */
#include "windows/vorla_recorder/window_callback_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WindowCallbackQueue, RunsCallbacksInPostingOrderOffTheCallersThread) {
  WindowCallbackQueue queue;
  std::mutex mutex;
  std::vector<int> order;
  std::promise<std::thread::id> ranOn;
  const CallbackRunner run = queue.runner();
  for (int i = 0; i < 100; ++i) {
    run([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  run([] { throw std::runtime_error("a failing callback does not stop the queue"); });
  // Posted last, so its arrival shows that the exception did not end the thread and that the 100
  // callbacks before it have run.
  queue.post([&] { ranOn.set_value(std::this_thread::get_id()); });
  auto id = ranOn.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(WindowCallbackQueue, CallbackMayDestroyItsQueueAndRunnersOutliveIt) {
  auto* queue = new WindowCallbackQueue();
  const CallbackRunner run = queue->runner();
  std::promise<void> destroyed;
  run([&] {
    // Runs on the queue's own thread, so the destructor cannot simply wait for that thread to
    // finish.
    delete queue;  // as a stop tears down what raised it
    destroyed.set_value();
  });
  ASSERT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  bool ran = false;
  run([&] { ran = true; });  // the queue is gone: dropped, no crash
  EXPECT_FALSE(ran);
}

TEST(WindowCallbackQueue, DestructionRunsWhatIsAlreadyQueued) {
  std::atomic<int> ran{0};
  {
    WindowCallbackQueue queue;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Blocks the queue until the five callbacks are lined up behind it; the destructor must then
    // run them before it returns.
    queue.post([opened] { opened.wait(); });
    for (int i = 0; i < 5; ++i) queue.post([&] { ++ran; });
    gate.set_value();
  }
  EXPECT_EQ(ran, 5);
}

}  // namespace
