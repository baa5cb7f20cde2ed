#include "platform/web/browser_window.h"

#include <QCoreApplication>
#include <QOpenGLContext>

#include "platform/modules/module_loader.h"

// Qt's process-wide GL context that WebEngine shares its pictures through. Qt creates it while
// the application object is built when Qt::AA_ShareOpenGLContexts is set beforehand; that would
// load the GL drivers at every start, so it is made here, the first time a browser is wanted.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace platform::web {
namespace {

void shareGlContext() {
  if (qt_gl_global_share_context() || !QCoreApplication::instance()) return;
  auto* context = new QOpenGLContext(QCoreApplication::instance());  // kept for the run
  context->create();
  qt_gl_set_global_share_context(context);
}

}  // namespace

std::unique_ptr<BrowserWindow> CreateBrowserWindow(std::string* error) {
  using Create = BrowserWindow* (*)();
  // Before the module: the web engine looks for the shared context when it is loaded.
  shareGlContext();
  auto create = reinterpret_cast<Create>(modules::entryPoint("web", "vorla_web_create_browser_window", error));
  return create ? std::unique_ptr<BrowserWindow>(create()) : nullptr;
}

}  // namespace platform::web
