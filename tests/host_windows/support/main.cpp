#include "gui_test_main.h"

// The windows' tests link the web engine, which wants shared GL contexts set up before the
// application object exists.
int main(int argc, char** argv) { return runGuiTests(argc, argv, true); }
