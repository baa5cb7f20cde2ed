#include "widgets_test_main.h"

// The walk runs on the test bed's display (offscreen without one, where it skips itself).
int main(int argc, char** argv) { return runWidgetTests(argc, argv); }
