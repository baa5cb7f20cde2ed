#include "app/common/bloc.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <map>
#include <string>
#include <vector>

namespace {

// A hand-opened wait: release() resumes the waiting handler at once, so the tests decide the
// exact order in which handlers continue without any event loop or timer.
struct Gate {
  std::coroutine_handle<> waiter;
  bool opened = false;
  // Awaited through a pointer: QCoro's promise moves plain awaitables it is given.
  struct Wait {
    Gate* gate;
    bool await_ready() const { return gate->opened; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
    void await_resume() const {}
  };
  Wait wait() { return Wait{this}; }
  void release() {
    opened = true;
    if (auto h = std::exchange(waiter, nullptr)) h.resume();
  }
};

QCoro::Task<> pass(Gate& gate) { co_await gate.wait(); }

struct CounterState {
  int value = 0;
  std::optional<std::string> label;
  std::string trail;  // which handler wrote each state, in order

  struct Changes {
    std::optional<int> value = {};
    std::optional<std::string> label = {};
    std::optional<std::string> trail = {};
  };
  CounterState copyWith(const Changes& c) const {
    CounterState s = *this;
    bloc::assignIfSet(s.value, c.value);
    bloc::assignIfSet(s.label, c.label);
    bloc::assignIfSet(s.trail, c.trail);
    return s;
  }
};

// Waits at its gate, then adds `by` to the value of the state current at that moment.
struct Add {
  std::string gate;
  int by;
};
// Waits at its gate, then sets the value; restartable.
struct Load {
  std::string gate;
  int value;
};

class CounterBloc : public Bloc<CounterState> {
 public:
  std::map<std::string, Gate> gates;
  std::vector<std::string> effects;  // what handlers did besides emitting

  CounterBloc() : Bloc(CounterState{}) {
    on<Add>([this](const Add& e, Emitter emitter) -> QCoro::Task<> {
      if (!e.gate.empty()) co_await emitter.guard(pass(gates[e.gate]));
      const auto& s = emitter.state();
      emitter(s.copyWith({.value = s.value + e.by, .trail = s.trail + e.gate}));
    });
    on<Load>(
        [this](const Load& e, Emitter emitter) -> QCoro::Task<> {
          co_await emitter.guard(pass(gates[e.gate]));
          effects.push_back("stored " + e.gate);
          emitter(emitter.state().copyWith({.value = e.value, .trail = emitter.state().trail + e.gate}));
        },
        bloc::Transformer::restartable);
  }
};

struct Recorder {
  std::vector<int> values;
  explicit Recorder(CounterBloc& b) {
    QObject::connect(&b, &BlocSignals::stateChanged, [this, &b] { values.push_back(b.state().value); });
  }
};

TEST(Bloc, CopyWithNeverClearsAField) {
  CounterState s;
  s = s.copyWith({.label = "x"});
  s = s.copyWith({.value = 3});
  EXPECT_EQ(s.label, "x");
  EXPECT_EQ(s.value, 3);
  s = s.copyWith({.label = std::nullopt});
  EXPECT_EQ(s.label, "x");
}

// Concurrent handlers interleave at their awaits; each emits a copy of the state current when it
// resumes, so no handler's emission is lost and states appear in completion order.
TEST(Bloc, InterleavingTable) {
  struct Step {
    char op;  // 'a': add Add{gate, by}; 'r': release gate
    std::string gate;
    int by = 0;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> emitted;
    std::string trail;
  };
  const std::vector<Case> cases = {
      {"no wait emits at once", {{'a', "", 5}}, {5}, ""},
      {"second finishes first", {{'a', "A", 1}, {'a', "B", 10}, {'r', "B"}, {'r', "A"}}, {10, 11}, "BA"},
      {"first finishes first", {{'a', "A", 1}, {'a', "B", 10}, {'r', "A"}, {'r', "B"}}, {1, 11}, "AB"},
      {"immediate between waits", {{'a', "A", 1}, {'a', "", 100}, {'r', "A"}}, {100, 101}, "A"},
      {"same class twice", {{'a', "A", 2}, {'a', "A2", 3}, {'r', "A2"}, {'r', "A"}}, {3, 5}, "A2A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CounterBloc b;
    Recorder r(b);
    for (const auto& s : c.steps) {
      if (s.op == 'a')
        b.add(Add{s.gate, s.by});
      else
        b.gates[s.gate].release();
    }
    EXPECT_EQ(r.values, c.emitted);
    EXPECT_EQ(b.state().trail, c.trail);
  }
}

// A newer event of a restartable class drops the older run's emits, not its other effects.
TEST(Bloc, RestartableDropsStaleEmits) {
  CounterBloc b;
  Recorder r(b);
  b.add(Load{"slow", 1});
  b.add(Load{"fast", 2});
  b.gates["fast"].release();
  b.gates["slow"].release();  // finishes last, but is stale
  EXPECT_EQ(r.values, std::vector<int>{2});
  EXPECT_EQ(b.state().value, 2);
  EXPECT_EQ(b.effects, (std::vector<std::string>{"stored fast", "stored slow"}));

  // Other classes stay concurrent beside a restartable one.
  b.add(Add{"x", 5});
  b.add(Load{"third", 7});
  b.gates["x"].release();
  b.gates["third"].release();
  EXPECT_EQ(r.values, (std::vector<int>{2, 7, 7}));
}

// A handler that resumes after close stops at the guarded await: no emit, no further effect.
TEST(Bloc, CloseDuringAnAwait) {
  CounterBloc b;
  Recorder r(b);
  b.add(Load{"g", 9});
  b.close();
  b.gates["g"].release();
  EXPECT_TRUE(r.values.empty());
  EXPECT_TRUE(b.effects.empty());
  b.add(Add{"", 1});  // events after close are ignored
  EXPECT_TRUE(r.values.empty());
}

TEST(Bloc, HolderDestroyedDuringAnAwait) {
  Gate gate;
  bool resumedIntoHolder = false;
  {
    struct Holder : Bloc<CounterState> {
      Holder(Gate& g, bool& touched) : Bloc(CounterState{}) {
        on<Add>([this, &g, &touched](const Add&, Emitter emitter) -> QCoro::Task<> {
          co_await emitter.guard(pass(g));
          touched = true;
          emitter(state());
        });
      }
    } holder(gate, resumedIntoHolder);
    holder.add(Add{"", 0});
  }
  gate.release();
  EXPECT_FALSE(resumedIntoHolder);
}

TEST(Bloc, HandlerFailureIsReportedAndHolderCarriesOn) {
  struct Failing : Bloc<CounterState> {
    Failing() : Bloc(CounterState{}) {
      on<Add>([](const Add& e, Emitter emitter) -> QCoro::Task<> {
        if (e.by < 0) throw std::runtime_error("negative");
        emitter(emitter.state().copyWith({.value = e.by}));
        co_return;
      });
    }
  } b;
  QStringList failures;
  QObject::connect(&b, &BlocSignals::handlerFailed, [&](const QString& m) { failures << m; });
  b.add(Add{"", -1});
  b.add(Add{"", 4});
  EXPECT_EQ(failures, QStringList{"negative"});
  EXPECT_EQ(b.state().value, 4);
}

}  // namespace
