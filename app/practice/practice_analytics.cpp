#include "app/practice/practice_analytics.h"

#include "app/services/analytics_helper.h"
#include "app/utils/process_wide.h"

void AppPracticeAnalytics::trackPlaytestPractice(const std::string& event) {
  if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackPlaytestPractice(event);
}

void AppPracticeAnalytics::trackCTAClicked(const std::string& page, const std::string& targetAction,
                                           const std::optional<std::string>& targetName) {
  if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackCTAClicked(page, targetAction, std::nullopt, targetName);
}

void AppPracticeAnalytics::trackViewedPopup(const std::string& name, const std::string& page) {
  if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackViewedPopup(name, page);
}
