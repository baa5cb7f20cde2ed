/*
 * Supplies the kit's fonts, scroll bar style sheets and asset paths. The fonts all pass through
 * make, which applies the text scale at the moment of the call, so a stored font keeps its old
 * size when the scale changes. The named ones draw on AppTheme's light theme, so an edit to that
 * table reaches the kit too.
 */
#include "app/theme/kit_theme.h"

#include <QFont>
#include <QStringList>

#include "app/theme/text_scale.h"

namespace kit {

namespace font {

QFont make(const QString& family, int pixelSize, int weight, bool italic) {
  // `pixelSize` is the theme's size; the text is drawn at the desktop's text scale.
  // Emoji in the kit's texts (🔔, 🎉, ⌛, 🚀) come from the system's colour emoji face through
  // font fallback.
  QFont f(family);
  f.setPixelSize(text_scale::scaled(pixelSize));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setItalic(italic);
  return f;
}

namespace {
// Passes on the unscaled size, since make does the scaling. At a scale of 1.25, 16 becomes 20;
// starting from an already scaled size would give 25.
QFont fromStyle(const TextStyle& s) { return make(s.family, s.size, s.weight); }
}  // namespace

QFont mediumTitle() { return fromStyle(AppTheme::lightTheme().titleMedium); }
QFont largeBody() { return fromStyle(AppTheme::lightTheme().bodyLarge); }
QFont smallTitle() { return fromStyle(AppTheme::lightTheme().titleSmall); }
QFont smallBody() { return fromStyle(AppTheme::lightTheme().bodySmall); }
// Takes only the family from the table; size, weight and italics are set here.
QFont headline() { return make(AppTheme::lightTheme().headlineSmall.family, 24, 700, true); }

}  // namespace font

// HexArgb writes the alpha first, as in #ff3a3350, so a translucent handle stays translucent. The
// minimum height keeps the handle large enough to grab on long pages.
QString verticalScrollBarStyle(const QColor& handle) {
  return QStringLiteral(
             "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 32px; }"
             "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
             "{ background: none; height: 0; }")
      .arg(handle.name(QColor::HexArgb));
}

// Mirrors the vertical sheet with the axes swapped; keep the two in step.
QString horizontalScrollBarStyle(const QColor& handle) {
  return QStringLiteral(
             "QScrollBar:horizontal { background: transparent; height: 8px; margin: 2px; }"
             "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }"
             "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page "
             "{ background: none; width: 0; }")
      .arg(handle.name(QColor::HexArgb));
}

// Only adds the resource prefix: "assets/images/x.svg" becomes ":/assets/images/x.svg". Whether
// the asset exists is not checked.
QString assetPath(const QString& assetName) { return QStringLiteral(":/") + assetName; }

void loadFonts() { AppTheme::loadFonts(); }

}  // namespace kit
