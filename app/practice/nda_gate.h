#pragma once

// The way from a playtest's preparation pages to its NDA: straight back with "accepted" when the
// tester already accepted it for this response, else through the NDA page and back with what it
// returned.

#include <QCoroTask>
#include <QVariant>
#include <optional>

#include "app/model/get_all_playtest_for_user_response.h"

class Navigator;
class SharedPrefsHelper;

// Whether `item` holds what the NDA page needs (the response id and the request).
bool canProceedToNda(const std::optional<PlaytestItem>& item);

// "accepted" when the NDA flag of the response is stored; otherwise the NDA page's result (an
// invalid value when it closes without one). Nothing when `item` lacks what the NDA page needs.
// `navigator` shows the NDA page; `prefs` holds the accepted flags.
QCoro::Task<std::optional<QVariant>> proceedToNda(Navigator& navigator, SharedPrefsHelper& prefs,
                                                  std::optional<PlaytestItem> item);
