#include "app/utils/plain_label.h"

#include <QBoxLayout>
#include <QLabel>
#include <QTextDocument>

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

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
