#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "engine/app_entry.h"

// The application library's entry: builds the root view inside the host's view and reports the
// first frame once the event loop has laid it out.
extern "C" __attribute__((visibility("default"))) int vorla_app_start(engine::AppStartContext* context) {
  if (!context || !context->view) return 1;
  auto* layout = new QVBoxLayout(context->view);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new QWidget(context->view);
  root->setObjectName("RootView");
  layout->addWidget(root);
  auto firstFrame = context->firstFrame;
  QTimer::singleShot(0, root, [firstFrame] {
    if (firstFrame) firstFrame();
  });
  return 0;
}

extern "C" __attribute__((visibility("default"))) void vorla_app_stop() {}
