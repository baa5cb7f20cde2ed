#pragma once

#include <memory>

class Navigator;
class BottomNavBloc;

namespace home {

// Registers the signed-in shell ("BottomNavPage") and its own tab pages with `navigator`, and
// builds the shell's app-wide controller at its first use. Called once at start-up.
void registerPages(Navigator& navigator);

// The shell controller of this run (built at the first shell).
BottomNavBloc& bottomNavBloc();

}  // namespace home
