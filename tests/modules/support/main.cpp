#include "gui_test_main.h"

// Like the host: no shared GL contexts asked for before the application object exists, so the
// web view module has to set them up itself when it is first used.
int main(int argc, char** argv) { return runGuiTests(argc, argv, false); }
