#include "app/main/my_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>

#include "app/routes/navigator.h"
#include "app/theme/app_theme.h"
#include "app/theme/text_scale.h"
#include "engine/first_paint.h"

namespace main {

namespace {

QVariant toVariant(const std::optional<std::map<std::string, std::string>>& args) {
  if (!args) return {};
  QVariantMap map;
  for (const auto& [key, value] : *args) map.insert(QString::fromStdString(key), QString::fromStdString(value));
  return map;
}

}  // namespace

MyApp::MyApp(Navigator& navigator, std::string initialRoute,
             std::optional<std::map<std::string, std::string>> initialArgs, QWidget* parent,
             std::optional<double> platformTextScale)
    : ScreenFrame(parent), initialRoute_(std::move(initialRoute)) {
  setObjectName("MyApp");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The pages ask for the theme's families ("Rift", "FiraSans"); the bundled files provide them.
  const bool fontsPending = !firstPageNeedsFonts(initialRoute_);
  if (!fontsPending) AppTheme::loadFonts();

  // The desktop's text scale is its font resolution against the usual 96 dpi. Set before the
  // first page is built, so that every font it makes has it.
  if (!platformTextScale) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    platformTextScale = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
  }
  textScale_ = clampTextScale(*platformTextScale);
  text_scale::set(textScale_);

  navigator.attach(screenHost());
  navigator.pushNamedAndRemoveAll(initialRoute_, toVariant(initialArgs));
  if (fontsPending) {
    // A page pushed later is laid out and painted only after this returns.
    connect(&navigator, &Navigator::routeChanged, this, [] { AppTheme::loadFonts(); });
    engine::onFirstPaint(this, [this] { QTimer::singleShot(0, this, [] { AppTheme::loadFonts(); }); });
  }
}

double MyApp::clampTextScale(double platformScale) { return std::clamp(platformScale, kMinTextScale, kMaxTextScale); }

}  // namespace main
