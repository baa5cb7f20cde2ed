#pragma once

// The analytics events of the practice wizard and its dialogs.

#include <optional>
#include <string>

class PracticeAnalytics {
 public:
  virtual ~PracticeAnalytics() = default;
  // {"page": "Playtest Practice"} with the event's name.
  virtual void trackPlaytestPractice(const std::string& event) = 0;
  virtual void trackCTAClicked(const std::string& page, const std::string& targetAction,
                               const std::optional<std::string>& targetName = std::nullopt) = 0;
  virtual void trackViewedPopup(const std::string& name, const std::string& page) = 0;
};

// Sends through the run's analytics facade (nothing while none is built).
class AppPracticeAnalytics final : public PracticeAnalytics {
 public:
  void trackPlaytestPractice(const std::string& event) override;
  void trackCTAClicked(const std::string& page, const std::string& targetAction,
                       const std::optional<std::string>& targetName) override;
  void trackViewedPopup(const std::string& name, const std::string& page) override;
};
