#pragma once

#include <QLabel>
#include <QString>

class QBoxLayout;
class QWidget;

// A label of plain text that gets the height its lines need at the width it is given.
//
// QLabel guesses a word-wrapped text's width on its own: it prefers a narrow, squarish block
// (half or a quarter of eighty characters) whatever room there is. A layout that centres such a
// label gives it that guessed width but asks the height for the whole column's width, so the
// lines that do not fit are cut off at the top and bottom. This label asks for its text's own
// width (up to its maximum width) and answers every height for the width it will really have.
class PlainLabel : public QLabel {
 public:
  explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  int heightForWidth(int width) const override;
};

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
