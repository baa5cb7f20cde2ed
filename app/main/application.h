#pragma once

#include <QCoroTask>

#include "engine/app_entry.h"

namespace main {

class UpdateScheduler;

// The application's entry: runs the start-up sequence with the real services inside the host's
// view and reports the first frame once the root view (or, when the core could not be set up,
// the error message) is on screen. True when the root view was started.
QCoro::Task<bool> main(engine::AppStartContext context);

// The end of the run (the host's event loop has stopped): writes what is still to be saved.
void stop();

// The process-wide update scheduling (last check, periodic timer, popups).
UpdateScheduler& updateScheduler();

}  // namespace main
