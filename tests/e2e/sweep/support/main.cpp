/*
 * Hands the command line to the shared test runner, whose result becomes the exit status.
 */
#include "kit_test_main.h"

int main(int argc, char** argv) { return runKitTests(argc, argv); }
