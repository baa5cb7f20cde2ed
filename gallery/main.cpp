// Renders every shot of the gallery into PNG files.
//
//   app_gallery [--out DIR] [--list] [--only NAME] [--size WxH]
//
// DIR defaults to "gallery" beside the program (build/gallery). Each shot is written at
// 1280x800 (or WxH: the main window's smallest size shows what a small window cuts) as
// DIR/NAME.png and at twice the pixel density as DIR/2x/NAME.png.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cstdio>

#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

QWidget* section(const QString& caption, QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* label = new QLabel(caption, box);
  label->setFont(kit::font::text(12, 600));
  label->setStyleSheet(QString("color: %1;").arg(kit::colour::mutedText().name()));
  column->addWidget(label);
  column->addWidget(content);
  return box;
}

}  // namespace gallery

namespace {

QSize shotSize(1280, 800);

QImage render(QWidget* page, QWidget* overlay, qreal scale) {
  QImage image(shotSize * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(kit::colour::pageBackground());
  QPainter p(&image);
  page->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  if (overlay) {
    const QPoint at = overlay->mapToGlobal(QPoint()) - page->mapToGlobal(QPoint());
    overlay->render(&p, at, QRegion(), QWidget::DrawChildren);
  }
  // A list the overlay opened (a file name's suggestions) is a window of its own, above it.
  for (QWidget* popup : QApplication::topLevelWidgets())
    if (popup != overlay && popup->isVisible() && popup->windowType() == Qt::Popup)
      popup->render(&p, popup->mapToGlobal(QPoint()) - page->mapToGlobal(QPoint()), QRegion(), QWidget::DrawChildren);
  p.end();
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kit::loadFonts();
  QString out = QCoreApplication::applicationDirPath() + "/gallery";
  QString only;
  bool list = false;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size())
      out = args[++i];
    else if (args[i] == "--only" && i + 1 < args.size())
      only = args[++i];
    else if (args[i] == "--list")
      list = true;
    else if (args[i] == "--size" && i + 1 < args.size()) {
      const QStringList wh = args[++i].split('x');
      const QSize size = wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
      if (size.width() < 100 || size.height() < 100) {
        std::fprintf(stderr, "app_gallery: --size wants WxH, at least 100x100\n");
        return 2;
      }
      shotSize = size;
    } else {
      std::fprintf(stderr, "usage: app_gallery [--out DIR] [--list] [--only NAME] [--size WxH]\n");
      return 2;
    }
  }

  gallery::Shots shots;
  gallery::addFormControlShots(shots);
  gallery::addDisplayComponentShots(shots);
  gallery::addDialogShots(shots);
  gallery::addConnectivityShots(shots);
  gallery::addRequestCardShots(shots);
  gallery::addPlaytestDetailsShots(shots);
  gallery::addPracticeShots(shots);
  gallery::addAccountShots(shots);
  gallery::addShellShots(shots);
  gallery::addRecordingShots(shots);
  gallery::addHomeShots(shots);
  gallery::addPlaytestShots(shots);

  if (list) {
    QTextStream stdoutStream(stdout);
    for (const auto& shot : shots) stdoutStream << shot.name << "\n";
    return 0;
  }
  if (!QDir().mkpath(out + "/2x")) {
    std::fprintf(stderr, "app_gallery: cannot create %s\n", qPrintable(out));
    return 1;
  }
  int failures = 0;
  for (const auto& shot : shots) {
    if (!only.isEmpty() && shot.name != only) continue;
    QWidget page;
    page.setObjectName("GalleryPage");
    page.setAttribute(Qt::WA_StyledBackground, true);
    page.setStyleSheet(QString("#GalleryPage { background: %1; }").arg(kit::colour::pageBackground().name()));
    page.setFixedSize(shotSize);
    page.move(0, 0);
    QWidget* overlay = shot.build(&page);
    page.show();
    QApplication::setActiveWindow(&page);
    if (overlay) {
      overlay->show();
      overlay->raise();
      QApplication::setActiveWindow(overlay->window());
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // Entry animations (the bottom sheet sliding in) are drawn at their end.
    for (QWidget* root : {static_cast<QWidget*>(&page), overlay})
      if (root)
        for (auto* a : root->findChildren<QVariantAnimation*>())
          if (a->loopCount() == 1) a->setCurrentTime(a->duration());
    if (shot.ready) {
      QDeadlineTimer deadline(10000);
      while (!shot.ready(&page) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      if (!shot.ready(&page)) {
        std::fprintf(stderr, "app_gallery: %s did not get ready\n", qPrintable(shot.name));
        ++failures;
      }
    }
    // Widgets that take focus in `build` show their focus ring once the window is active.
    if (auto* f = page.findChild<QWidget*>("focused")) f->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // Text that does not fit its label is a fault of the screen, whatever the picture shows.
    for (QWidget* root : {static_cast<QWidget*>(&page), overlay})
      for (const QString& cut : gallery::cutTexts(root)) {
        std::fprintf(stderr, "app_gallery: cut text in %s: %s\n", qPrintable(shot.name), qPrintable(cut));
        ++failures;
      }
    for (qreal scale : {1.0, 2.0}) {
      const QString file = scale == 1.0 ? out + "/" + shot.name + ".png" : out + "/2x/" + shot.name + ".png";
      if (!render(&page, overlay, scale).save(file)) {
        std::fprintf(stderr, "app_gallery: cannot write %s\n", qPrintable(file));
        ++failures;
      }
    }
    if (overlay) overlay->deleteLater();
    QCoreApplication::processEvents();
  }
  std::fprintf(stderr, "app_gallery: %zu shot(s) in %s\n", shots.size(), qPrintable(out));
  return failures == 0 ? 0 : 1;
}
