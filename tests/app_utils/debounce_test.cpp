/*
 * Runs Debounce on a ManualClock, so the 400 ms quiet period passes only when a test advances the
 * clock. Events go in through add(), and the handler coroutine starts from within advance(). One
 * test records what is handled; the other suspends each handler at a Gate, so that a newer event
 * arrives while the older handler is still running.
 */
#include <gtest/gtest.h>

#include <coroutine>

#include "app/utils/clock.h"
#include "app/utils/debounce.h"

namespace {

using namespace std::chrono_literals;

// Stands for a request still in flight; the test answers it by hand with open(). The
// awaitable only points at the gate because the coroutine machinery may copy it.
struct Gate {
  // Null until a handler has suspended; an open() before that does nothing and is not remembered.
  std::coroutine_handle<> waiting;
  struct Awaiter {
    Gate* gate;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting = h; }
    void await_resume() const {}
  };
  Awaiter wait() { return Awaiter{this}; }
  void open() {
    // Cleared before resuming, since the handler runs on inside resume(); a second open() then
    // finds nothing to resume.
    auto h = std::exchange(waiting, nullptr);
    if (h) h.resume();
  }
};

struct HandlerRun {
  std::string event;
  CancelToken token;
  bool finished = false;
  bool sawCancel = false;
};

TEST(Debounce, BurstPassesOnTheLastEventAfterTheQuietPeriod) {
  ManualClock clock;
  std::vector<std::string> handled;
  common_utils::Debounce<std::string> d(
      [&](std::string e, CancelToken) -> QCoro::Task<> {
        handled.push_back(e);
        co_return;
      },
      clock);
  d.add("c");
  clock.advance(100ms);
  d.add("ch");
  clock.advance(300ms);
  d.add("che");
  // "che" came at 400 ms on the clock, so it is due at 800 ms and this stops at 799. Had the
  // period counted from "c", an event would have passed on at 400 ms already.
  clock.advance(399ms);
  EXPECT_TRUE(handled.empty());
  clock.advance(1ms);
  EXPECT_EQ(handled, std::vector<std::string>{"che"});
  clock.advance(5s);
  EXPECT_EQ(handled.size(), 1u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Debounce, NewerPassedEventCancelsTheRunningHandler) {
  ManualClock clock;
  std::vector<std::unique_ptr<HandlerRun>> runs;
  // Held by pointer so that runs and gates keep their addresses when the vectors grow while an
  // earlier handler is suspended.
  std::vector<std::unique_ptr<Gate>> gates;
  common_utils::Debounce<std::string> d(
      [&](std::string e, CancelToken token) -> QCoro::Task<> {
        runs.push_back(std::make_unique<HandlerRun>(HandlerRun{e, token}));
        HandlerRun* run = runs.back().get();
        gates.push_back(std::make_unique<Gate>());
        co_await gates.back()->wait();
        run->sawCancel = token.isCancelled();
        run->finished = true;
      },
      clock);
  d.add("chess");
  clock.advance(400ms);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0]->token.isCancelled());

  d.add("checkers");
  clock.advance(399ms);
  EXPECT_FALSE(runs[0]->token.isCancelled());  // nothing passed on yet
  clock.advance(1ms);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0]->token.isCancelled());
  EXPECT_FALSE(runs[1]->token.isCancelled());

  gates[0]->open();  // the old request answers late: its handler sees it was cancelled
  EXPECT_TRUE(runs[0]->finished);
  EXPECT_TRUE(runs[0]->sawCancel);
  gates[1]->open();
  EXPECT_TRUE(runs[1]->finished);
  EXPECT_FALSE(runs[1]->sawCancel);
}

}  // namespace
