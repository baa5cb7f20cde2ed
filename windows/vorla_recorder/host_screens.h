#pragma once

#include <QRect>

#include "windows/vorla_recorder/unit_rect.h"

class QScreen;

// `screen` when it is still one of the application's screens, else the primary screen (null
// when there is no screen at all).
QScreen* ScreenOrPrimary(QScreen* screen);

// The screen whose area holds the centre of `rect`, else the primary screen.
QScreen* ScreenNearest(const QRect& rect);

// A Qt rectangle (inclusive right/bottom) as a UnitRect (exclusive right/bottom), and back.
inline UnitRect ToUnitRect(const QRect& r) { return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }
inline QRect ToQRect(const UnitRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }
