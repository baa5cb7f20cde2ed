#include "app/utils/plain_label.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <algorithm>

PlainLabel::PlainLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

QSize PlainLabel::sizeHint() const {
  if (!wordWrap()) return QLabel::sizeHint();
  ensurePolished();
  // The widest of the text's own lines, with the label's margins and indent around it.
  const QRect lines =
      fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextExpandTabs, text());
  const QMargins m = contentsMargins();
  const int around = m.left() + m.right() + 2 * margin() + std::max(indent(), 0);
  const int width = std::clamp(lines.width() + around, minimumWidth(), maximumWidth());
  return {width, QLabel::heightForWidth(width)};
}

int PlainLabel::heightForWidth(int width) const {
  if (!wordWrap()) return QLabel::heightForWidth(width);
  // A layout that aligns the label gives it no more than its size hint's width.
  return QLabel::heightForWidth(std::min(width, sizeHint().width()));
}

QLabel* plainLabel(const QString& text, QWidget* parent) { return new PlainLabel(text, parent); }

QString plainToolTip(const QString& text) {
  return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void addCentredText(QBoxLayout* column, QLabel* label, int maxWidth) {
  label->setWordWrap(true);
  label->setMaximumWidth(maxWidth);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(label, 100);
  row->addStretch(1);
  column->addLayout(row);
}
