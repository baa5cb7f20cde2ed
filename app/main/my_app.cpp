#include "app/main/my_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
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

MyApp::MyApp(std::string initialRoute, std::optional<std::map<std::string, std::string>> initialArgs, QWidget* parent,
             std::optional<double> platformTextScale)
    : QWidget(parent), initialRoute_(std::move(initialRoute)) {
  setObjectName("MyApp");
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The pages ask for the theme's families ("Rift", "FiraSans"); the bundled files provide them.
  const bool fontsPending = !firstPageNeedsFonts(initialRoute_);
  if (!fontsPending) AppTheme::loadFonts();
  setPalette(AppTheme::lightTheme().palette());

  // The desktop's text scale is its font resolution against the usual 96 dpi. Set before the
  // first page is built, so that every font it makes has it.
  if (!platformTextScale) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    platformTextScale = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
  }
  textScale_ = clampTextScale(*platformTextScale);
  text_scale::set(textScale_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  host_ = new QWidget(this);
  host_->setObjectName("NavigatorHost");
  host_->setMaximumWidth(kMaxWidth);
  host_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The page takes all the width up to the cap; only what is left goes to the margins.
  row->addStretch(0);
  row->addWidget(host_, 1);
  row->addStretch(0);

  Navigator& navigator = navigatorKey();
  navigator.attach(host_);
  navigator.pushNamedAndRemoveAll(initialRoute_, toVariant(initialArgs));
  if (fontsPending) {
    // A page pushed later is laid out and painted only after this returns.
    connect(&navigator, &Navigator::routeChanged, this, [] { AppTheme::loadFonts(); });
    engine::onFirstPaint(this, [this] { QTimer::singleShot(0, this, [] { AppTheme::loadFonts(); }); });
  }
}

void MyApp::paintEvent(QPaintEvent*) {
  // The screen keeps the theme's page background; the room beside a capped screen is left dark
  // like the window around it rather than lit up in the page colour.
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.fillRect(host_->geometry(), palette().color(QPalette::Window));
}

double MyApp::clampTextScale(double platformScale) {
  return std::clamp(platformScale, kMinTextScale, kMaxTextScale);
}

}  // namespace main
