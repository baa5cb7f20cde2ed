#pragma once

class Navigator;

namespace account {

// Registers the pages of sign-in, onboarding and the profile with the navigator.
void registerAccountPages(Navigator& navigator);

}  // namespace account
