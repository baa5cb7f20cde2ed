#pragma once

#include <memory>

class Navigator;
class BottomNavBloc;

namespace home {

// Registers the signed-in shell ("BottomNavPage") and its own tab pages with `navigator`, and
// builds the shell's controller at its first use; both live as long as `navigator`.
void registerPages(Navigator& navigator);

// The shell controller of this run (built at the first shell).
BottomNavBloc& bottomNavBloc();

}  // namespace home
