#include <QLabel>

#include "gallery/gallery.h"

namespace gallery {

namespace {

QString describe(const QLabel* label) {
  QString name = label->objectName();
  for (const QObject* o = label->parent(); name.isEmpty() && o; o = o->parent()) name = o->objectName();
  QString text = label->text().simplified();
  if (text.size() > 60) text = text.left(57) + "...";
  return QString("%1 \"%2\"").arg(name.isEmpty() ? QString("QLabel") : name, text);
}

}  // namespace

QStringList cutTexts(const QWidget* root) {
  QStringList found;
  if (!root) return found;
  for (const QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
    // A container folded to nothing (a tab strip's pages kept at the strip's height) shows none
    // of its labels: nothing of them is cut.
    bool folded = false;
    for (const QWidget* w = label->parentWidget(); w && w != root && !folded; w = w->parentWidget())
      folded = w->width() <= 0 || w->height() <= 0;
    if (folded) continue;
    const QSize has = label->size();
    // A wrapped text needs its lines' height at the label's width. A text that does not wrap
    // needs its whole width: a label never adds an ellipsis of its own, so a narrower one cuts
    // its text off in the middle of a word.
    const QSize needs = label->wordWrap() ? QSize(0, label->heightForWidth(has.width())) : label->sizeHint();
    if (needs.height() > has.height() || needs.width() > has.width())
      found << QString("%1 needs %2x%3, has %4x%5")
                   .arg(describe(label))
                   .arg(needs.width())
                   .arg(needs.height())
                   .arg(has.width())
                   .arg(has.height());
  }
  return found;
}

}  // namespace gallery
