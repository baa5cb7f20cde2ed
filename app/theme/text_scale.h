#pragma once

// How much larger than its size in the theme every text is drawn: the desktop's text scale,
// which the root view clamps and sets before the first page is built. 1 until then; fonts made
// before a change keep their size.
namespace text_scale {

double current();
void set(double scale);
// `size` logical pixels at the current scale, at least 1.
int scaled(int size);

}  // namespace text_scale
