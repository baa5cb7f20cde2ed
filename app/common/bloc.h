#pragma once

// The runtime of the application's state holders ("...Bloc"): events go in with add(), each
// event class has one handler registered with on<Event>(), handlers are coroutines on the GUI
// thread and publish new immutable states with emit(). Every emitted state raises stateChanged.
//
// Handlers run concurrently: an event starts its handler at once, without a queue, and handlers
// interleave wherever they wait, so their states appear in the order the handlers reach emit().
// A handler registered as restartable belongs to a generation: adding another event of its class
// starts a new generation, and the older run's later emits are dropped (its other effects, such
// as store writes, still happen — a coroutine cannot be stopped from outside).
//
// Handlers await through Emitter::guard(), which checks after the await whether the holder was
// closed (or destroyed) meanwhile; if so the handler is unwound with BlocClosed before it can
// touch the holder again. The holder's state and flags live in a shared core so a handler that
// resumes after the holder is gone finds them intact.

#include <QObject>
#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

// Thrown into a handler that resumes after its holder was closed; the runtime swallows it.
class BlocClosed : public std::exception {
 public:
  const char* what() const noexcept override { return "the state holder was closed"; }
};

// The non-template half of every state holder: its Qt signal.
class BlocSignals : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 signals:
  // A new state was emitted; read it with state(). Raised once per emitted state, in order.
  void stateChanged();
  // A handler failed with an exception it did not handle (the state holder carries on).
  void handlerFailed(const QString& message);
};

namespace bloc {

// copyWith support: a field changes only when a value is given, so a copy can never set a field
// back to none (an absent argument keeps the old value).
template <typename T>
void assignIfSet(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}
template <typename T>
void assignIfSet(std::optional<T>& field, const std::optional<T>& value) {
  if (value) field = *value;
}

enum class Transformer { concurrent, restartable };

}  // namespace bloc

template <typename State>
class Bloc : public BlocSignals {
  struct Core {
    State state;
    bool closed = false;
    BlocSignals* holder = nullptr;  // null once closed
    std::unordered_map<std::type_index, uint64_t> generations;
  };

 public:
  // The view a running handler has of its holder.
  class Emitter {
   public:
    // Publishes `next` as the holder's state, unless the holder is closed or this run's
    // generation is stale. Returns whether the state was published.
    bool operator()(State next) const {
      if (!isCurrent()) return false;
      core_->state = std::move(next);
      emit core_->holder->stateChanged();
      return true;
    }
    // The holder's current state (the latest emitted by any handler).
    const State& state() const { return core_->state; }
    bool isClosed() const { return core_->closed; }
    // False once the holder is closed or a newer event of a restartable class has arrived.
    bool isCurrent() const {
      if (core_->closed) return false;
      if (!generation_) return true;
      auto it = core_->generations.find(event_);
      return it != core_->generations.end() && it->second == *generation_;
    }
    // Awaits `task`, then unwinds the handler with BlocClosed when the holder was closed
    // meanwhile. Exceptions of the task pass through unchanged.
    template <typename T>
    QCoro::Task<T> guard(QCoro::Task<T> task) const {
      auto core = core_;
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        if (core->closed) throw BlocClosed();
      } else {
        T value = co_await std::move(task);
        if (core->closed) throw BlocClosed();
        co_return value;
      }
    }
    // Throws BlocClosed when the holder is closed; for handlers that wait on something else.
    void throwIfClosed() const {
      if (core_->closed) throw BlocClosed();
    }

   private:
    friend class Bloc;
    Emitter(std::shared_ptr<Core> core, std::type_index event, std::optional<uint64_t> generation)
        : core_(std::move(core)), event_(event), generation_(generation) {}
    std::shared_ptr<Core> core_;
    std::type_index event_;
    std::optional<uint64_t> generation_;  // set for restartable handlers
  };

  explicit Bloc(State initial, QObject* parent = nullptr) : BlocSignals(parent), core_(std::make_shared<Core>()) {
    core_->state = std::move(initial);
    core_->holder = this;
  }
  ~Bloc() override { markClosed(); }

  const State& state() const { return core_->state; }
  bool isClosed() const { return core_->closed; }

  // Starts the handler of `event`'s class. Ignored once closed; an event class without a
  // handler is a programming error and is reported through handlerFailed.
  template <typename E>
  void add(E event) {
    if (core_->closed) return;
    const std::type_index key(typeid(E));
    auto it = handlers_.find(key);
    if (it == handlers_.end()) {
      emit handlerFailed(QStringLiteral("no handler registered for %1").arg(typeid(E).name()));
      return;
    }
    std::optional<uint64_t> generation;
    if (it->second.transformer == bloc::Transformer::restartable) generation = ++core_->generations[key];
    auto event_ptr = std::make_shared<E>(std::move(event));
    run(it->second.handler, std::static_pointer_cast<const void>(event_ptr), Emitter(core_, key, generation));
  }

  // Drops every later emit and event; handlers still running unwind at their next guarded await.
  virtual void close() { markClosed(); }

 protected:
  // Publishes a state from outside a handler (e.g. from a signal connected in the holder).
  void emitState(State next) {
    if (core_->closed) return;
    core_->state = std::move(next);
    emit stateChanged();
  }

  template <typename E>
  void on(std::function<QCoro::Task<>(const E&, Emitter)> handler,
          bloc::Transformer transformer = bloc::Transformer::concurrent) {
    handlers_[std::type_index(typeid(E))] =
        Entry{[handler = std::move(handler)](std::shared_ptr<const void> event, Emitter emitter) -> QCoro::Task<> {
                // The event is held by this frame for the handler's whole run.
                auto typed = std::static_pointer_cast<const E>(std::move(event));
                co_await handler(*typed, std::move(emitter));
              },
              transformer};
  }

 private:
  using ErasedHandler = std::function<QCoro::Task<>(std::shared_ptr<const void>, Emitter)>;
  struct Entry {
    ErasedHandler handler;
    bloc::Transformer transformer;
  };

  void markClosed() {
    if (core_->closed) return;
    core_->closed = true;
    core_->holder = nullptr;
  }

  // Runs one handler to its end without holding the caller. Works only on its own frame and the
  // shared core, never on the holder, so it may finish after the holder is gone.
  static void run(ErasedHandler handler, std::shared_ptr<const void> event, Emitter emitter) {
    [](ErasedHandler handler, std::shared_ptr<const void> event, Emitter emitter) -> QCoro::Task<> {
      auto core = emitter.core_;
      try {
        co_await handler(std::move(event), std::move(emitter));
      } catch (const BlocClosed&) {
      } catch (const std::exception& e) {
        if (core->holder) emit core->holder->handlerFailed(QString::fromUtf8(e.what()));
      } catch (...) {
        if (core->holder) emit core->holder->handlerFailed(QStringLiteral("unknown error"));
      }
    }(std::move(handler), std::move(event), std::move(emitter));
  }

  std::shared_ptr<Core> core_;
  std::unordered_map<std::type_index, Entry> handlers_;
};
