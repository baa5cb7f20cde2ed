#pragma once

#include <functional>

#include "app/account/account_services.h"

class Navigator;

namespace account {

// Registers the pages of sign-in, onboarding and the profile with the navigator. `services` is
// asked each time a page is built: the pages come after the store is open, the registration
// before.
void registerAccountPages(Navigator& navigator, std::function<AccountServices()> services);

}  // namespace account
