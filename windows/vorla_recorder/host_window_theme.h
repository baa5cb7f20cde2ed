#pragma once

#include <QColor>
#include <QFont>

// Colours and fonts of the overlay, the confirmations and the headphone warning.
namespace host_window_theme {

inline const QColor kPanel{18, 18, 22};
inline const QColor kCard{28, 28, 34};
inline const QColor kSeparator{70, 70, 80};
inline const QColor kGlyph{235, 235, 240};
inline const QColor kTextLight{225, 225, 230};
inline const QColor kTextGrey{165, 165, 175};
inline const QColor kPurple{124, 77, 255};
inline const QColor kRed{222, 52, 62};
inline const QColor kTickGreen{40, 190, 85};
inline const QColor kGold{255, 215, 0};
inline const QColor kCheckboxOutline{130, 130, 140};
inline const QColor kPill{70, 70, 84};

// The window opacities of the overlay bar and the confirmations.
inline constexpr double kOverlayOpacity = 235.0 / 255.0;
inline constexpr double kConfirmOpacity = 242.0 / 255.0;

// The interface font at a cell height in pixels. "Segoe UI" where it is installed, otherwise
// the system's sans-serif.
QFont Font(int cellHeight, QFont::Weight weight = QFont::Normal, bool italic = false);
// `font`, made smaller when needed so that one line of `text` fits `width` (a substitute
// family may run wider than the one the layout was made for).
QFont FitToWidth(QFont font, const QString& text, int width);
// The same font sized in points at 96 DPI (the headphone warning's sizes), as pixels.
QFont FontPt(double points, QFont::Weight weight = QFont::Normal, bool italic = false);

}  // namespace host_window_theme
