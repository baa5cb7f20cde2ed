#pragma once

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QString>
#include <utility>
#include <vector>

class QBoxLayout;
class QWidget;

// A label of plain text that gets the height its lines need at the width it is given.
//
// QLabel guesses a word-wrapped text's width on its own: it prefers a narrow, squarish block
// (half or a quarter of eighty characters) whatever room there is. A layout that centres such a
// label gives it that guessed width but asks the height for the whole column's width, so the
// lines that do not fit are cut off at the top and bottom. This label asks for its text's own
// width (up to its maximum width) and answers every height for the width it will really have.
// A layout asks a label its hint and its heights many times over while it settles, mostly the
// same questions: the answers are kept until the text, its font or its margins change, so that
// a text of a thousand characters is laid out once per width rather than at every question.
class PlainLabel : public QLabel {
 public:
  explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

  // How many times plain labels have laid their text out since the start, so that a page's
  // tests can see its texts laid out a bounded number of times.
  static int measures() { return measures_; }

 private:
  static inline int measures_ = 0;

  // What the answers depend on besides the width asked.
  struct Measured {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    int minWidth = 0;
    int maxWidth = 0;
    Qt::Alignment alignment;
    bool operator==(const Measured&) const = default;
  };
  Measured measured() const;
  // Forgets the kept answers when what they were measured for has changed.
  void keepAnswersFor(const Measured& now) const;

  mutable Measured measuredFor_;
  mutable QSize hint_;                                // invalid until measured
  mutable std::vector<std::pair<int, int>> heights_;  // (width asked, height) as measured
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
