#pragma once

// Registers the practice feature's pages with the navigator: the practice wizard and the
// connect-headphones page.

#include <functional>

#include "app/practice/playtest_practice_bloc.h"

class Navigator;

// `services` is asked each time a page is built: the pages come after the store is open, the
// registration before.
void registerPracticePages(Navigator& navigator, std::function<PracticeServices()> services);
