#pragma once

// Small pieces the playtest pages share.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace playtest_parts {

// A word-wrapped label in `font` and `colour`.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);
// A page area with the spinner in its middle.
QWidget* spinnerArea(QWidget* parent);

}  // namespace playtest_parts
