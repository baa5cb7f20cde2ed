/*
 * Passes the arguments to runWidgetTests and returns its result as exit code.
 */
#include "widgets_test_main.h"

int main(int argc, char** argv) { return runWidgetTests(argc, argv); }
