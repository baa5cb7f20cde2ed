#pragma once

#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

// Labels of text that comes from outside: names and messages of the service, settings, what
// the tester typed. QLabel's default format renders anything that looks like HTML, and an
// <img> in it makes the GUI thread open the file it names (a FIFO there blocks the window for
// good): such text is always shown as the characters it holds.
QLabel* plainLabel(const QString& text, QWidget* parent);

// A tooltip of outside text. Qt shows a tooltip as rich text when it looks like HTML; this one
// is escaped so that it reads as written.
QString plainToolTip(const QString& text);

// Adds a wrapping `label` to the vertical `column`, centred and at most `maxWidth` wide. Aligned
// in the column itself, a wrapping label is laid out at its hint's width and its height is taken
// for the column's width, which cuts its last lines; in a row between two stretches it is as
// high as its text needs at the width it gets.
void addCentredText(QBoxLayout* column, QLabel* label, int maxWidth);
