#include "app/main/screen_frame.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/theme/app_theme.h"

namespace main {

ScreenFrame::ScreenFrame(QWidget* parent) : QWidget(parent), host_(new QWidget(this)) {
  setPalette(AppTheme::lightTheme().palette());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  host_->setObjectName("NavigatorHost");
  host_->setMaximumWidth(kMaxWidth);
  host_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // The screen takes all the width up to the cap; only what is left goes to the margins.
  row->addStretch(0);
  row->addWidget(host_, 1);
  row->addStretch(0);
}

void ScreenFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  painter.fillRect(host_->geometry(), palette().color(QPalette::Window));
}

}  // namespace main
