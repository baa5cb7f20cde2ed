#pragma once

// The look of the sign-in, intro and profile screens, beside the kit's theme.

#include <QColor>
#include <QFont>

#include "app/theme/kit_theme.h"

namespace account_theme {

// ---- login ----
inline QFont headline() { return kit::font::display(45, 700, true); }
inline QFont tagline() { return kit::font::text(18, 600); }
inline QFont privacy() { return kit::font::text(12); }
inline QColor privacyLink() { return kit::colour::argb(0xFFD0BCFF); }
inline constexpr int loginSide = 16;  // the welcome column's side margins
inline constexpr int loginTop = 140;  // above the logo
inline constexpr int logoWidth = 160;
inline constexpr int logoHeight = 50;
inline constexpr int logoRingRadius = 6;    // the logo's focus ring
inline constexpr int logoGap = 20;          // logo to headline
inline constexpr int taglineGap = 30;       // headline to "THERE'S MORE IN VORLA"
inline constexpr int loginBottomSide = 24;  // the sign-in block's side margins
inline constexpr int loginBottom = 60;      // the sign-in block above the bottom
inline constexpr int backgroundStrip = 50;  // left black under the background picture
inline constexpr int googleHeight = 44;
inline constexpr int googleRadius = 8;
inline constexpr int googleIcon = 17;
inline constexpr int privacyGap = 16;       // the Google button to the privacy line
inline constexpr int testLoginGap = 6;      // the test e-mail to "Test Login"
inline constexpr int testLoginBottom = 42;  // "Test Login" to the Google button

// ---- intro ----
inline QFont introTitle() { return kit::font::display(40); }
inline QFont introText() { return kit::font::text(18); }
inline QFont introSkip() { return kit::font::text(16, 600); }
inline QColor dotIdle() { return kit::colour::argb(0xFFD9D9D9); }
inline constexpr int introSide = 24;
inline constexpr int introTextBottom = 190;  // the title and text above the bottom
inline constexpr int introTitleGap = 10;
inline constexpr int dotsBottom = 150;  // the page dots above the bottom
inline constexpr int dotCurrent = 12;
inline constexpr int dotIdleSize = 8;
inline constexpr int dotMargin = 4;
inline constexpr int dotAnimationMs = 150;
inline constexpr int introButtonsBottom = 30;  // "Skip" above the bottom
inline constexpr int skipGap = 20;             // "NEXT" to "Skip"

// ---- profile form ----
inline QFont formTitle() { return kit::font::display(20); }
inline QColor progressFill() { return kit::colour::pink(); }
inline QColor progressTrack() { return kit::colour::argb(0xFF515151); }
inline QColor pictureHint() { return kit::colour::textSoft(); }
inline constexpr int formMargin = 16;
inline constexpr int formTop = 16;
inline constexpr double backgroundFadeFrom = 0.45;  // of the top picture's height: where it starts to fade
inline constexpr int headerGap = 10;
inline constexpr int progressGap = 10;
inline constexpr int progressHeight = 4;
inline constexpr int formGap = 20;   // the title block to the form
inline constexpr int nextGap = 32;   // the form to "NEXT"
inline constexpr int fieldGap = 16;  // between two questions
inline constexpr int labelGap = 8;   // a question's label to its control
inline constexpr int picture = 96;
inline constexpr int pictureGap = 20;
inline constexpr int pictureChooserWidth = 820;  // the chooser's details without a cut column
inline constexpr int pictureChooserHeight = 500;
inline constexpr int pictureChooserInset = 24;  // at least this far inside the application's window
inline constexpr int uploadGap = 8;
inline constexpr int backArrow = 24;
inline constexpr int devicesHeight = 40;
inline constexpr int hoursHeight = 140;

}  // namespace account_theme
