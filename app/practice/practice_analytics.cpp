/*
 * Passes each event to the helper that analytics_ returns at that moment, and drops it when the
 * function is empty or returns null.
 */
#include "app/practice/practice_analytics.h"

#include "app/services/analytics_helper.h"

void AppPracticeAnalytics::trackPlaytestPractice(const std::string& event) {
  if (auto* a = analytics_ ? analytics_() : nullptr) a->trackPlaytestPractice(event);
}

void AppPracticeAnalytics::trackCTAClicked(const std::string& page, const std::string& targetAction,
                                           const std::optional<std::string>& targetName) {
  // The helper's third argument has no counterpart here, so it gets nullopt and targetName goes
  // fourth.
  if (auto* a = analytics_ ? analytics_() : nullptr) a->trackCTAClicked(page, targetAction, std::nullopt, targetName);
}

void AppPracticeAnalytics::trackViewedPopup(const std::string& name, const std::string& page) {
  if (auto* a = analytics_ ? analytics_() : nullptr) a->trackViewedPopup(name, page);
}
