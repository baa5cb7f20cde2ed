#pragma once

// The look of the shared widget kit (app/common): every colour, font and size the kit paints
// with. Widgets read these by name and hold no literals of their own, so a change of look
// lands here.

#include <QColor>
#include <QFont>
#include <QString>

#include "app/theme/app_theme.h"

namespace kit {

// ---- colours ----
namespace colour {
inline QColor argb(unsigned int v) { return QColor::fromRgba(v); }

inline QColor white() { return argb(0xFFFFFFFF); }
inline QColor black() { return argb(0xFF000000); }
inline QColor transparent() { return argb(0x00000000); }

inline QColor purple() { return argb(0xFF9061FF); }      // brand accent, spinner, default button
inline QColor deepPurple() { return argb(0xFF4E1CA1); }  // gradient end, chips, dialog buttons
inline QColor pink() { return argb(0xFFF33190); }        // "Playtesting", "New"
inline QColor paleLilac() { return argb(0xFFC6C0FF); }   // titles, tags
inline QColor lilac() { return argb(0xFFE499FE); }       // dates
inline QColor red() { return argb(0xFFBE524C); }
inline QColor redTop() { return argb(0xFFBE524C); }
inline QColor redBottom() { return argb(0xFF98332E); }
inline QColor yellow() { return argb(0xFFFFE17B); }
inline QColor amber() { return argb(0xFF564500); }
inline QColor green() { return argb(0xFF3E9B4F); }
inline QColor grey() { return argb(0xFF6D6D6D); }
inline QColor lightGrey() { return argb(0xFF999999); }
inline QColor labelGrey() { return argb(0xFF747474); }
inline QColor mutedText() { return argb(0xFFB4ACB6); }
inline QColor nearWhite() { return argb(0xFFF1F0FD); }
inline QColor buttonText() { return argb(0xFFFEF7FF); }
inline QColor entryText() { return argb(0xFFF7EDFF); }
inline QColor hint() { return argb(0x25FFFFFF); }
inline QColor textSoft() { return argb(0xB3FFFFFF); }  // white at 70 %
inline QColor veil38() { return argb(0x61000000); }    // black at 38 %
inline QColor veil50() { return argb(0x80000000); }
inline QColor durationChip() { return argb(0x6B000000); }  // black at 107/255

inline QColor lightBorder() { return argb(0xFFDADCE0); }  // outline of white buttons
inline QColor fieldFill() { return argb(0xFF231E35); }
inline QColor fieldBorder() { return argb(0xFF3A3350); }
inline QColor fieldFocusBorder() { return argb(0xFF2D283F); }
inline QColor dropdownList() { return argb(0xFF4C425E); }
inline QColor backButton() { return argb(0xFF3E3E3E); }
inline QColor tickFill() { return argb(0xFF927599); }
inline QColor tickBorder() { return argb(0xFF624669); }
inline QColor focusRing() { return argb(0xFFC6C0FF); }         // keyboard focus on dark fills
inline QColor focusRingOnLight() { return argb(0xFF7A4BE8); }  // on white: 3:1 also to the dark page
inline QColor errorText() { return argb(0xFFFF6B6B); }

inline QColor tabStrip() { return argb(0xFF1D1B1E); }
inline QColor tabSelected() { return argb(0xFF323033); }
inline QColor tabLabel() { return argb(0xFF7D7291); }
inline QColor tagFill() { return argb(0xFF3C3649); }
inline QColor inviteCard() { return argb(0xFF1D1234); }

inline QColor pageBackground() { return argb(0xFF0E0C12); }
inline QColor dialogCard() { return argb(0xFF1B1B1E); }
inline QColor dialogCardPurple() { return argb(0xFF201731); }
inline QColor dialogCardGrey() { return argb(0xFF353535); }
inline QColor dialogCardDarkRed() { return argb(0xFF2A1414); }
inline QColor issueCard() { return argb(0xFF1E1E1E); }
inline QColor dialogBorder() { return argb(0x33FFFFFF); }
inline QColor sheetEdge() { return argb(0x30FFFFFF); }
inline QColor backdrop() { return argb(0x99000000); }
inline QColor validationButton() { return argb(0x50FFFFFF); }

inline QColor ringTrack() { return argb(0xFF5A5A5A); }
inline QColor ringFaded() { return argb(0x50999999); }   // a day that has not come yet
inline QColor ringNumber() { return argb(0xFFFFFFE5); }  // the day's number inside a ring
inline QColor bannerRed() { return argb(0xFFD32F2F); }
// A deep orange: the banner's white 10-pixel text needs 4.5:1 against it.
inline QColor bannerOrange() { return argb(0xFFB85A00); }
inline QColor videoBackground() { return argb(0xFF000000); }
}  // namespace colour

// ---- fonts ----
namespace font {
// A font of the theme's families. `family` "Rift" is the condensed display face, "FiraSans"
// the text face (both registered by AppTheme::loadFonts).
QFont make(const QString& family, int pixelSize, int weight = 400, bool italic = false);
inline QFont text(int px, int weight = 400, bool italic = false) { return make("FiraSans", px, weight, italic); }
inline QFont display(int px, int weight = 700, bool italic = false) { return make("Rift", px, weight, italic); }

QFont mediumTitle();  // buttons, hints
QFont largeBody();    // text in fields
QFont smallTitle();   // form labels
QFont smallBody();    // tags
QFont headline();     // "Playtesting"
}  // namespace font

// ---- sizes ----
namespace size {
inline constexpr int buttonPaddingV = 8;
inline constexpr int buttonRadius = 4;
inline constexpr int buttonIconGap = 10;  // between a button's icon and its label
inline constexpr int backButtonHeight = 42;
inline constexpr int fieldHeight = 48;
inline constexpr int fieldRadius = 4;
inline constexpr int cursorWidth = 2;
inline constexpr int tickBox = 27;  // 18 at 1.5 times
inline constexpr int tickRadius = 4;
inline constexpr int focusRingWidth = 2;
inline constexpr int yesNoGap = 20;
inline constexpr int tabStripHeight = 48;
inline constexpr int tabRadius = 10;
inline constexpr int tabInset = 4;
inline constexpr int tabAnimationMs = 250;
inline constexpr int tagHeight = 16;
inline constexpr int tagPadding = 6;
inline constexpr int tagRadius = 6;
inline constexpr int spinner = 36;
inline constexpr int dialogButtonHeight = 38;
inline constexpr int dialogRadius = 12;
inline constexpr int dialogWidth = 420;
inline constexpr int warningDialogRadius = 28;
inline constexpr int warningDialogMaxWidth = 480;
inline constexpr int issueDialogRadius = 20;
inline constexpr int dayRingRadius = 32;
inline constexpr int dayRingWidth = 7;
inline constexpr int dayBarWidth = 2;
inline constexpr int dayBarHeight = 12;
}  // namespace size

// The style sheet of a thin vertical scroll bar on the dark pages: a rounded handle of
// `handle` on a clear track, no arrows. Set it on the scroll bar itself.
QString verticalScrollBarStyle(const QColor& handle = colour::fieldBorder());
// The same for a horizontal scroll bar (rows of cards that scroll sideways).
QString horizontalScrollBarStyle(const QColor& handle = colour::fieldBorder());

// Where the bundled assets are: an asset name such as "assets/images/x.svg" maps to the
// resource compiled into the program.
QString assetPath(const QString& assetName);

// Registers the bundled fonts and the colour emoji fallback for the kit's families.
void loadFonts();

}  // namespace kit
