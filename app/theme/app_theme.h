#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

// One text style of the theme table.
struct TextStyle {
  QString family;
  int size = 14;  // logical pixels
  int weight = 400;
  QFont font() const;
};

// The one theme of the application. Colours, sizes and fonts live here, not in the widgets.
struct AppTheme {
  QColor primary;     // blue accent
  QColor background;  // page background

  TextStyle appBarTitle;
  TextStyle buttonLabel;

  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;

  static const AppTheme& lightTheme();

  // A palette for QApplication built from the colours above.
  QPalette palette() const;

  // Registers the bundled fonts (assets/fonts) with Qt once per process and maps the theme's
  // family names onto them. "Rift" is not a free font: the bundled Bebas Neue, a condensed
  // display face under the SIL Open Font License, stands in for it. Needs a QGuiApplication.
  // Returns false when the font folder was not found (Qt's default fonts are used then).
  static bool loadFonts();
  // Where the bundled fonts are: $VORLA_ASSETS_DIR/fonts, else "assets/fonts" beside the
  // executable or in one of its parent folders.
  static QString fontsDir();
};
