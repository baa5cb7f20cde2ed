/*
 * Both lookups fall back to the primary screen; a stale pointer is only compared with the live
 * list, never dereferenced.
 */
#include "windows/vorla_recorder/host_screens.h"

#include <QGuiApplication>
#include <QScreen>

QScreen* ScreenOrPrimary(QScreen* screen) {
  if (screen && QGuiApplication::screens().contains(screen)) return screen;
  return QGuiApplication::primaryScreen();
}

QScreen* ScreenNearest(const QRect& rect) {
  if (QScreen* s = QGuiApplication::screenAt(rect.center())) return s;
  return QGuiApplication::primaryScreen();
}
