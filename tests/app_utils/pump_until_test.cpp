// The tests' wait for a condition: it ends at its limit even when the condition itself runs an
// event loop longer than the limit, as a synchronous call to a test peer does on a loaded machine,
// and it reports a condition that held even when the rest of that pass of the loop undoes it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>

#include "qcoro_wait.h"

using namespace std::chrono_literals;

TEST(PumpUntil, EndsAtItsLimitWhenTheConditionRunsAnEventLoopLongerThanIt) {
  // Without an end the wait would run for ever: a watchdog ends every event loop and says so.
  bool rescued = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    rescued = true;
    QCoreApplication::exit(0);
  });
  watchdog.start(3s);
  int calls = 0;
  const auto slowCheck = [&] {
    ++calls;
    QEventLoop inside;
    QTimer::singleShot(40ms, &inside, &QEventLoop::quit);
    inside.exec();
    return false;
  };
  EXPECT_FALSE(testing_support::pumpUntil(slowCheck, 20ms));
  watchdog.stop();
  EXPECT_FALSE(rescued) << "the wait did not end by itself";
  EXPECT_GE(calls, 2);  // checked before it waits and once more at its end
}

TEST(PumpUntil, AConditionThatHeldIsMetThoughAnEventOfTheSamePassUndoesIt) {
  // A page shows its request at the poll's look, and an event of the same pass of the loop (a
  // due reload) shows loading again before the wait returns: the wait saw what it waited for.
  int looks = 0;
  const auto showsRequest = [&] { return ++looks == 2; };
  EXPECT_TRUE(testing_support::pumpUntil(showsRequest, 10s));
}
