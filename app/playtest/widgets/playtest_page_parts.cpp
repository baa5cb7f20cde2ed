#include "app/playtest/widgets/playtest_page_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/common/display_components.h"

namespace playtest_parts {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setWordWrap(true);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, colour);
  l->setPalette(p);
  return l;
}

QWidget* spinnerArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  auto* centred = new QVBoxLayout(area);
  centred->addStretch();
  centred->addWidget(new CustomLoadingIndicator(area), 0, Qt::AlignHCenter);
  centred->addStretch();
  return area;
}

}  // namespace playtest_parts
