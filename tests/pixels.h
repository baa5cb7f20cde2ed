#pragma once

// Reading what a widget drew: the colours of its grabbed picture, and how well text stands out
// against its background (the contrast ratio of the WCAG, from 1 for equal colours to 21 for
// black on white).

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace testing_support {

inline double relativeLuminance(QColor c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(QColor a, QColor b) {
  const double la = relativeLuminance(a), lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most of `area` is drawn in: a background.
inline QColor commonestColour(const QImage& image, QRect area = {}) {
  const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
  QHash<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb best = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) best = it.key(), most = it.value();
  return QColor::fromRgb(best);
}

// The colour of `area` that stands out most from `background`: the heart of a glyph drawn on it.
inline QColor mostDistinctColour(const QImage& image, QColor background, QRect area = {}) {
  const QRect r = area.isNull() ? image.rect() : area.intersected(image.rect());
  QColor best = background;
  double ratio = 1;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const double k = contrastRatio(c, background);
      if (k > ratio) best = c, ratio = k;
    }
  return best;
}

inline bool nearColour(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of `image` inside `area` drawn in `colour` (to within `tolerance` steps a channel).
inline int pixelsOf(const QImage& image, const QRect& area, QColor colour, int tolerance = 10) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (nearColour(image.pixelColor(x, y), colour, tolerance)) ++n;
  return n;
}

// The lightest grey among the opaque pixels of `image`: how light a control drew itself.
inline int lightestOpaqueGrey(const QImage& image) {
  int lightest = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) == 255) lightest = std::max(lightest, qGray(image.pixel(x, y)));
  return lightest;
}

}  // namespace testing_support
