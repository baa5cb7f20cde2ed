#pragma once

#include <functional>

// Queues `task` to run on the GUI thread (Qt's main thread) and returns at once, whichever
// thread calls it. Tasks run in the order they were posted. Without a running application
// object the task is dropped (nothing can show a window then).
void PostToGuiThread(std::function<void()> task);
