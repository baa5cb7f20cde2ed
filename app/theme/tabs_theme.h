/*
 * Holds the colours, fonts and measures of the two tabs, grouped by tab. Colours and fonts are
 * functions that build their value at each call, so no QFont exists before the application is set
 * up; the measures are compile-time constants.
 */
#pragma once

// The look of the shell's studios and notifications tabs, beside the kit's theme.

#include <QColor>
#include <QFont>

#include "app/theme/kit_theme.h"

namespace tabs_theme {

// ---- studios ----
inline QColor bannerCard() { return kit::colour::argb(0x33FFFFFF); }   // translucent white
inline QColor countText() { return kit::colour::argb(0xFFD9D9D9); }    // light grey
inline QColor countNumber() { return kit::colour::argb(0xFFD0BCFF); }  // light violet
// Follows the kit's muted text instead of fixing its own grey.
inline QColor studioHeading() { return kit::colour::mutedText(); }
inline QColor divider() { return kit::colour::argb(0xFF2E2B33); }
inline QColor avatarBorder() { return kit::colour::argb(0xFF5A5A5A); }
inline QFont bannerTitle() { return kit::font::text(12, 700); }
inline QFont bannerCount() { return kit::font::display(20, 700); }
// Passes no weight, so the kit's default applies.
inline QFont studioHeadingFont() { return kit::font::display(22); }
inline QFont studioName() { return kit::font::text(16, 600); }
inline constexpr int studiosTop = 20;
inline constexpr int studiosSide = 16;
inline constexpr int bannerHeight = 112;
// In a banner 112 high this puts the box's lower edge at 112 - 56 = 56, the middle; a larger value
// moves the title up.
inline constexpr int bannerTitleBottom = 56;  // the title's baseline box above the banner's bottom
inline constexpr int bannerCardInset = 16;
inline constexpr int bannerCardHeight = 36;
inline constexpr int bannerCardRadius = 8;
inline constexpr int headingGap = 20;
inline constexpr int studioAvatar = 60;
inline constexpr int avatarBorderWidth = 2;
// Well under half of studioAvatar (30), so the avatar stays a rounded square and not a circle.
inline constexpr int avatarRadius = 12;
inline constexpr int studioRowPadding = 12;
inline constexpr int studioNameGap = 16;

// ---- notifications ----
inline QFont notificationMessage() { return kit::font::text(12, 700); }
inline QFont actionLabel() { return kit::font::text(12, 600); }
inline constexpr int actionWidth = 48;
inline constexpr int actionHeight = 24;
// A quarter of actionHeight; at 12 the ends would become half circles.
inline constexpr int actionRadius = 6;
inline constexpr int notificationRowRadius = 12;

}  // namespace tabs_theme
