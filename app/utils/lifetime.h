#pragma once

// An object's life as the work it started sees it. A coroutine suspended at an await, or a
// callback queued on the event loop, may run again after its object is gone: it takes a watch
// (or is wrapped with `guard`) while the object lives, and looks at it before touching the
// object again.
//
//   auto life = life_.watch();
//   co_await store.write(...);
//   if (life.ended()) co_return;

#include <memory>
#include <utility>

class Lifetime {
 public:
  Lifetime() = default;
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  class Watch {
   public:
    // The object is gone (or has ended its life early): nothing of it may be touched.
    bool ended() const { return !*alive_; }

   private:
    friend class Lifetime;
    explicit Watch(std::shared_ptr<const bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<const bool> alive_;
  };

  Watch watch() const { return Watch(alive_); }

  // `callback`, run only while the object lives.
  template <class Callback>
  auto guard(Callback callback) const {
    return [alive = std::weak_ptr<const bool>(alive_), callback = std::move(callback)](auto&&... args) {
      if (auto a = alive.lock(); a && *a) callback(std::forward<decltype(args)>(args)...);
    };
  }

  // Ends the life before the object is destroyed (its destructor's first step, so work that
  // resumes while the members go away already sees it gone).
  void end() { *alive_ = false; }

  // Ends the life that the work started so far sees, and begins a new one for the work started
  // from now on: the object stays, but nothing that was waiting may touch it again.
  void renew() {
    end();
    alive_ = std::make_shared<bool>(true);
  }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
