/*
 * Gives the practice screens their colours and sizes from one place. The colours are inline
 * functions that return a new QColor by value at each call, either from a literal with alpha in
 * its top byte or from the kit's palette, so nothing is shared or set up beforehand. The sizes are
 * inline constants, which lets many sources include the header without duplicate definitions.
 */
#pragma once

// The look of the practice wizard and the connect-headphones views, beside the kit's theme.

#include <QColor>

#include "app/theme/kit_theme.h"

namespace practice_theme {

inline QColor statusIdle() { return kit::colour::argb(0xFF5A5A5A); }
// micRecording() repeats this literal, so a new recording colour has to be entered in both. The
// same holds for statusComplete() and positive().
inline QColor statusRecording() { return kit::colour::argb(0xFFD16862); }
inline QColor statusComplete() { return kit::colour::argb(0xFF4BAD4F); }
inline QColor lavender() { return kit::colour::argb(0xFFC6C0FF); }
inline QColor subtitle() { return kit::colour::argb(0x80FFFFFF); }  // white at half strength
inline QColor stepCard() { return kit::colour::argb(0xFF17151C); }
inline QColor stepCardBorder() { return kit::colour::argb(0xFF2A2633); }
inline QColor stepTitle() { return kit::colour::argb(0xFF8E8E93); }
inline QColor panel() { return kit::colour::argb(0xFF201D27); }
inline QColor textBoxActive() { return kit::colour::argb(0xFF4E1CA1); }
inline QColor textBoxIdle() { return kit::colour::argb(0xFF2C2C2E); }
// Taken from the kit, so a change to the kit's purple reaches this too, unlike the literals around
// it.
inline QColor micIdle() { return kit::colour::purple(); }
inline QColor micRecording() { return kit::colour::argb(0xFFD16862); }
inline QColor resetButton() { return kit::colour::argb(0xFF48484A); }
inline QColor successBanner() { return kit::colour::argb(0xFF1E3B22); }
inline QColor errorBanner() { return kit::colour::argb(0xFF3D1B1A); }
inline QColor positive() { return kit::colour::argb(0xFF4BAD4F); }
inline QColor confusion() { return kit::colour::argb(0xFFF57C00); }
inline QColor improvement() { return kit::colour::argb(0xFF2F80ED); }
inline QColor dialog() { return kit::colour::black(); }
inline QColor dialogText() { return kit::colour::argb(0xFF9E9E9E); }

inline constexpr int cardRadius = 12;
inline constexpr int cardPadding = 16;
inline constexpr int floatingButtonHeight = 37;
inline constexpr int pageMaxWidth = 760;
inline constexpr double unreachedOpacity = 0.5;

}  // namespace practice_theme
