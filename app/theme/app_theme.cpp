/*
 * Holds the process-wide text scale and builds the theme's styles, palette and font registration.
 * The style table names the families "Rift" and "FiraSans", and loadFonts maps those names onto
 * the bundled faces, so it should run before text is drawn. TextStyle::font reads the scale when
 * it is called: a later text_scale::set changes only fonts made after it.
 */
#include "app/theme/app_theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <algorithm>
#include <cmath>

#include "app/theme/kit_theme.h"
#include "app/theme/text_scale.h"
#include "app/utils/logger.h"
#include "app/utils/toast_overlay.h"

namespace text_scale {
namespace {
double gScale = 1.0;
}  // namespace

double current() { return gScale; }
void set(double scale) { gScale = scale; }
// Rounds to the nearest pixel, so 14 at 1.25 is 17.5 and becomes 18. The floor of 1 is there
// because Qt rejects a pixel size of 0.
int scaled(int size) { return std::max(1, static_cast<int>(std::lround(size * gScale))); }

}  // namespace text_scale

QFont TextStyle::font() const {
  QFont f(family);
  f.setPixelSize(text_scale::scaled(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

const AppTheme& AppTheme::lightTheme() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const AppTheme theme = [] {
    const QString rift = "Rift";
    const QString fira = "FiraSans";
    AppTheme t;
    t.primary = QColor("#448AFF");
    t.background = QColor(Qt::white);
    t.appBarTitle = {rift, 20, 700};
    t.buttonLabel = {rift, 14, 700};
    t.headlineLarge = {rift, 32, 700};
    t.headlineMedium = {rift, 28, 500};
    t.headlineSmall = {rift, 24, 400};
    t.titleLarge = {fira, 22, 700};
    t.titleMedium = {fira, 16, 500};
    t.titleSmall = {fira, 14, 400};
    t.bodyLarge = {fira, 16, 400};
    t.bodyMedium = {fira, 14, 400};
    t.bodySmall = {fira, 12, 400};
    return t;
  }();
  return theme;
}

QPalette AppTheme::palette() const {
  // Setting a role without a group covers the active, inactive and disabled states alike. Roles
  // not set here keep their defaults.
  QPalette p;
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::Base, background);
  p.setColor(QPalette::Highlight, primary);
  p.setColor(QPalette::Button, primary);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Link, primary);
  return p;
}

QString AppTheme::fontsDir() {
  // The variable wins without a check that the folder exists.
  if (QByteArray env = qgetenv("VORLA_ASSETS_DIR"); !env.isEmpty()) return QString::fromLocal8Bit(env) + "/fonts";
  QDir dir(QCoreApplication::applicationDirPath());
  // Tries the executable's own folder and then up to three parents, stopping early at the root.
  for (int up = 0; up < 4; ++up) {
    if (QFileInfo(dir.filePath("assets/fonts")).isDir()) return dir.filePath("assets/fonts");
    if (!dir.cdUp()) break;
  }
  return {};
}

bool AppTheme::loadFonts() {
  // Toasts are drawn below the theme's layer; they take the kit's text face from here.
  ToastOverlay::setTextFont([] { return kit::font::text(14, 500); });
  // The static runs the loading once; later calls return the first result. That is true only when
  // both faces were found, so one missing face gives false although the other is in use.
  static const bool loaded = [] {
    const QString dir = fontsDir();
    if (dir.isEmpty()) {
      common_utils::logger().w("Bundled fonts not found; using the system fonts");
      return false;
    }
    QString riftFace, firaFace;
    const QStringList files = QDir(dir).entryList({"*.otf", "*.ttf", "*.woff"}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
      int id = QFontDatabase::addApplicationFont(dir + "/" + file);
      if (id < 0) {
        common_utils::logger().w("Could not load font " + (dir + "/" + file).toStdString());
        // One unreadable font does not keep the others from loading.
        continue;
      }
      for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
        if (family.startsWith("Bebas Neue")) riftFace = "Bebas Neue";
        if (family == "Fira Sans") firaFace = family;
      }
    }
    if (!riftFace.isEmpty()) {
      // A substitution applies where no family of the requested name is installed, so widgets can
      // go on asking for "Rift".
      QFont::insertSubstitution("Rift", riftFace);
      QFont::insertSubstitution("RiftBold", riftFace);
    }
    if (!firaFace.isEmpty()) QFont::insertSubstitution("FiraSans", firaFace);
    return !riftFace.isEmpty() && !firaFace.isEmpty();
  }();
  return loaded;
}
