#pragma once

// Texts from the service shown as rich text: only what a screen needs of HTML is kept, and
// only as much text as a screen shows. Qt lays out nested tables in time that grows
// exponentially with their depth, and any rich text in time that grows with its length, all on
// the GUI thread: a short hostile text could freeze the window for good.

#include <QString>

namespace rich_text {

// The most characters of text a screen shows of one text; the rest is one click away.
inline constexpr int kScreenChars = 6000;
// The deepest nesting of lists and inline styles kept; deeper tags are dropped, their text kept.
inline constexpr int kMaxNesting = 6;
// What each line break, paragraph, heading or list item costs of the characters a screen shows:
// a screen shows only so many lines, however short, and each one costs its own layout.
inline constexpr int kLineChars = 40;

struct ScreenText {
  QString html;      // safe to lay out on the GUI thread
  bool cut = false;  // the text went on beyond what is shown
};

// The HTML with only paragraphs, line breaks, headings, lists (nested up to kMaxNesting),
// bold, italic and underline kept, each without attributes; tables are flattened (a row per
// line, cells apart), scripts, styles and comments dropped, every other tag dropped with its
// text kept. At most `maxChars` characters of text are kept (each line counted as kLineChars),
// at a word's end where one is near, followed by "…".
ScreenText screenHtml(const QString& html, int maxChars = kScreenChars);

// The same text as plain text (what screenHtml keeps, without a bound): line breaks for
// paragraphs, rows and list items.
QString plainText(const QString& html);

// At most `maxChars` characters of plain text, at a word's end where one is near, and "…".
ScreenText screenPlain(const QString& text, int maxChars = kScreenChars);

// Plain text in lines of at most a thousand characters, broken at a space where one is near:
// a plain-text viewer lays out only the lines in sight, but each of them whole.
QString inShortLines(const QString& text);

}  // namespace rich_text
