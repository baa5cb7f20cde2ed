#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "windows/host/main_window.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("corvena");

  MainWindow window;
  engine::Engine engine(window.view());
  // The window appears only once the app has something to show.
  QObject::connect(&engine, &engine::Engine::firstFrameDrawn, &window, [&window] {
    window.show();
    window.raise();
  });

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());

  std::string error;
  if (!engine.run(engine::Engine::defaultAppLibraryPath(), arguments, &error)) {
    std::fprintf(stderr, "corvena: %s\n", error.c_str());
    return 1;
  }
  int rc = QApplication::exec();
  engine.shutdown();
  return rc;
}
