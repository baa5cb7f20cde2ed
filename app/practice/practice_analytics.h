#pragma once

// The analytics events of the practice wizard and its dialogs.

#include <functional>
#include <optional>
#include <string>

class AnalyticsHelper;

class PracticeAnalytics {
 public:
  virtual ~PracticeAnalytics() = default;
  // {"page": "Playtest Practice"} with the event's name.
  virtual void trackPlaytestPractice(const std::string& event) = 0;
  virtual void trackCTAClicked(const std::string& page, const std::string& targetAction,
                               const std::optional<std::string>& targetName = std::nullopt) = 0;
  virtual void trackViewedPopup(const std::string& name, const std::string& page) = 0;
};

// Sends through the run's analytics facade, asked at each event (nothing while none is built).
class AppPracticeAnalytics final : public PracticeAnalytics {
 public:
  explicit AppPracticeAnalytics(std::function<AnalyticsHelper*()> analytics) : analytics_(std::move(analytics)) {}
  void trackPlaytestPractice(const std::string& event) override;
  void trackCTAClicked(const std::string& page, const std::string& targetAction,
                       const std::optional<std::string>& targetName) override;
  void trackViewedPopup(const std::string& name, const std::string& page) override;

 private:
  std::function<AnalyticsHelper*()> analytics_;
};
