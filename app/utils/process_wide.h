#pragma once

// The one object of a kind that the whole process reaches through `instance()` (the store,
// the analytics facade, the navigator, ...). Nobody creates it here: the composition root in
// app/main builds each of them once, in start-up order, and binds it for the run; a test builds
// its own and binds that for its own lifetime. A binding restores the one before it when it
// ends, so a test leaves nothing behind for the next.

#include <stdexcept>
#include <string>
#include <typeinfo>

template <typename T>
class ProcessWide {
 public:
  // The bound object; throws std::logic_error when none is bound (the root has not built it).
  static T& get() {
    if (!current_) throw std::logic_error(std::string("no ") + typeid(T).name() + " has been built for this process");
    return *current_;
  }
  // The bound object or null.
  static T* find() { return current_; }

  class Binding {
   public:
    explicit Binding(T& object) : previous_(current_) { current_ = &object; }
    ~Binding() { current_ = previous_; }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

   private:
    T* previous_;
  };

 private:
  static inline T* current_ = nullptr;
};
