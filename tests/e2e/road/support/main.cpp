#include <cstdlib>
#include <ctime>

#include "widgets_test_main.h"

// The road runs on the test bed's display; local dates are read in a zone with a half-hour
// offset, as in the account tests, so that a local/UTC mix-up shows. The survey's web window
// wants shared GL contexts.
int main(int argc, char** argv) {
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  return runWidgetTests(argc, argv, true);
}
