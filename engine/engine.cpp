#include "engine/engine.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

namespace engine {

Engine::Engine(QWidget* view, QObject* parent)
    : QObject(parent),
      view_(view),
      guiRunner_(std::make_unique<QtTaskRunner>(this)),
      platformRunner_(std::make_unique<ThreadTaskRunner>("platform")) {
  auto [app, platform] = MessengerEndpoint::createPair(guiRunner_.get(), platformRunner_.get());
  appEnd_ = app;
  platformEnd_ = platform;
  registrar_ = std::make_unique<PluginRegistrar>(platformEnd_.get(), platformRunner_.get(), view_);
}

Engine::~Engine() { shutdown(); }

QString Engine::defaultAppLibraryPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath("data/libapp.so");
}

bool Engine::run(const QString& libraryPath, const std::vector<std::string>& arguments, std::string* error) {
  // Lazy: the library's calls into Qt and the system bind when first made, not all before the
  // first page (it is linked with every symbol defined, so none can be missing later).
  library_ = dlopen(libraryPath.toLocal8Bit().constData(), RTLD_LAZY | RTLD_LOCAL);
  if (!library_) {
    if (error) *error = std::string("cannot load ") + libraryPath.toStdString() + ": " + dlerror();
    return false;
  }
  auto start = reinterpret_cast<VorlaAppStartFn>(dlsym(library_, kVorlaAppStartSymbol));
  if (!start) {
    if (error) *error = std::string("no entry ") + kVorlaAppStartSymbol + " in " + libraryPath.toStdString();
    return false;
  }
  context_ = std::make_unique<AppStartContext>();
  context_->arguments = arguments;
  context_->messenger = appEnd_.get();
  context_->view = view_;
  QPointer<Engine> self(this);
  context_->firstFrame = [self] {
    // May be called from any code path of the app; the signal is raised once, on the GUI thread.
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (!self || self->firstFrameDrawn_) return;
          self->firstFrameDrawn_ = true;
          emit self->firstFrameDrawn();
        },
        Qt::QueuedConnection);
  };
  int rc = start(context_.get());
  if (rc != 0) {
    if (error) *error = "the app's entry refused to start (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

void Engine::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (library_) {
    if (auto stop = reinterpret_cast<VorlaAppStopFn>(dlsym(library_, kVorlaAppStopSymbol))) stop();
  }
  appEnd_->disconnect();
  platformRunner_->stop();
  registrar_->clearPlugins();
  // The library stays mapped: Qt may still hold pointers to its meta-objects until exit.
}

}  // namespace engine
