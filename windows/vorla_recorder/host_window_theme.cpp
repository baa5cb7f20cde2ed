#include "windows/vorla_recorder/host_window_theme.h"

#include <QFontMetrics>
#include <QHash>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace host_window_theme {

QFont Font(int cellHeight, QFont::Weight weight, bool italic) {
  // Fonts are made on the GUI thread only; the cache spares a metrics query per paint.
  static QHash<quint64, QFont> cache;
  const quint64 key = (quint64(quint32(cellHeight)) << 32) | (quint64(weight) << 1) | (italic ? 1 : 0);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QFont font;
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(weight);
  font.setItalic(italic);
  // The sizes are cell heights (ascent + descent), not em sizes: scale the em size so the
  // family in use gets that cell height, whatever its proportions.
  font.setPixelSize(std::max(1, cellHeight));
  const int cell = QFontMetrics(font).height();
  if (cell > 0 && cell != cellHeight) {
    font.setPixelSize(std::max(1, int(std::lround(double(cellHeight) * cellHeight / cell))));
  }
  cache.insert(key, font);
  return font;
}

QFont FitToWidth(QFont font, const QString& text, int width) {
  for (int size = font.pixelSize(); size > 6; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
  }
  return font;
}

QFont FontPt(double points, QFont::Weight weight, bool italic) {
  QFont font = Font(1, weight, italic);
  // A point is 1/72 inch; at 96 DPI that is 4/3 pixel. Point sizes are em sizes.
  font.setPixelSize(std::max(1, int(std::lround(points * 96.0 / 72.0))));
  return font;
}

}  // namespace host_window_theme
