#pragma once

// Registers the practice feature's pages with the navigator: the practice wizard and the
// connect-headphones page.

#include "app/practice/playtest_practice_bloc.h"

class Navigator;

void registerPracticePages(Navigator& navigator, PracticeServices services);
