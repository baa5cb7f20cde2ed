#pragma once

#include <QWidget>
#include <functional>

namespace engine {

// Calls `then` once, from the first paint event of any widget in `widget`'s window, before that
// paint is flushed to the screen (queue work from `then` to run after it). Watches from the
// application's event filter; the watch ends with `widget` if no paint ever comes.
void onFirstPaint(QWidget* widget, std::function<void()> then);

}  // namespace engine
