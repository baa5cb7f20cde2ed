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

PlainLabel::Measured PlainLabel::measured() const {
  return {text(), font(), contentsMargins(), margin(), indent(), minimumWidth(), maximumWidth(), alignment()};
}

void PlainLabel::keepAnswersFor(const Measured& now) const {
  if (now == measuredFor_) return;
  measuredFor_ = now;
  hint_ = QSize();
  heights_.clear();
}

QSize PlainLabel::sizeHint() const {
  if (!wordWrap()) return QLabel::sizeHint();
  ensurePolished();
  keepAnswersFor(measured());
  if (hint_.isValid()) return hint_;
  // The widest of the text's own lines, with the label's margins and indent around it.
  const QRect lines =
      fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextExpandTabs, text());
  const QMargins m = contentsMargins();
  const int around = m.left() + m.right() + 2 * margin() + std::max(indent(), 0);
  const int width = std::clamp(lines.width() + around, minimumWidth(), maximumWidth());
  hint_ = {width, QLabel::heightForWidth(width)};
  measures_ += 2;
  return hint_;
}

int PlainLabel::heightForWidth(int width) const {
  if (!wordWrap()) return QLabel::heightForWidth(width);
  // A layout that aligns the label gives it no more than its size hint's width.
  width = std::min(width, sizeHint().width());
  for (const auto& [asked, height] : heights_)
    if (asked == width) return height;
  const int height = QLabel::heightForWidth(width);
  ++measures_;
  // A few widths are enough for a layout that settles; a window being resized asks new ones.
  if (heights_.size() >= 8) heights_.erase(heights_.begin());
  heights_.emplace_back(width, height);
  return height;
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
