#include <QPointer>
#include <QWidget>

#include "app/main/application.h"
#include "engine/app_entry.h"

// The application library's entry: runs the start-up sequence inside the host's view. The
// first frame is reported once the root view is shown.
extern "C" __attribute__((visibility("default"))) int vorla_app_start(engine::AppStartContext* context) {
  if (!context || !context->view) return 1;
  main::main(*context);  // runs on the host's event loop; not awaited
  return 0;
}

// The host's event loop has ended: nothing more of the application runs after this.
extern "C" __attribute__((visibility("default"))) void vorla_app_stop() { main::stop(); }
