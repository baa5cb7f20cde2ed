#pragma once

#include <coroutine>
#include <deque>
#include <map>
#include <string>

namespace local {

// Per-record serialisation of coroutines on one thread: operations on one key run one after
// another in call order, whatever the outcome of the previous one. Idle keys are dropped.
class RecordLocks {
 public:
  class Guard {
   public:
    Guard(RecordLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_) owner_->release(key_);
    }

   private:
    RecordLocks* owner_;
    std::string key_;
  };

  struct Awaiter {
    RecordLocks* owner;
    std::string key;
    bool await_ready() {
      auto& slot = owner->slots_[key];
      if (!slot.held) {
        slot.held = true;
        return true;
      }
      return false;
    }
    void await_suspend(std::coroutine_handle<> handle) { owner->slots_[key].waiters.push_back(handle); }
    Guard await_resume() { return Guard(owner, key); }
  };

  // co_await acquire(key) gives a Guard; the lock passes to the next waiter when it goes.
  Awaiter acquire(std::string key) { return Awaiter{this, std::move(key)}; }

  size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    bool held = false;
    std::deque<std::coroutine_handle<>> waiters;
  };

  void release(const std::string& key) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return;
    if (it->second.waiters.empty()) {
      slots_.erase(it);
      return;
    }
    auto next = it->second.waiters.front();
    it->second.waiters.pop_front();
    next.resume();  // the lock stays held, now by `next`
  }

  std::map<std::string, Slot> slots_;
};

}  // namespace local
