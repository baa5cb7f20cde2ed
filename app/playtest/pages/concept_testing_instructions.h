#pragma once

// The page that explains a concept test before it starts: the request, its instructions, what
// to keep in mind and what the tester will do; "Next" leads through the NDA.

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <memory>

#include "app/playtest/playtest_details_state.h"

class CustomButton;
class Navigator;
class NetworkImageCache;
class SharedPrefsHelper;

namespace concept_testing {

inline constexpr const char* kPointsToConsider[] = {
    "Play in a quiet environment. It will help if you have clear audio.",
    "Use headphones to enjoy the music and the gameplay experience.",
    "Make sure your phone has enough battery and storage.",
};
inline constexpr const char* kAboutConceptTests =
    "Before a game is fully built, developers want to know if the idea works—this could be a story, characters, "
    "visuals, or a short concept video.";
inline constexpr const char* kWhatYouNeedToDo[] = {
    "Watch the presentation carefully.",
    "Answer a few simple questions honestly.",
    "When you’re ready, tap Playtest Now – this will start your recorded session where you’ll speak your thoughts "
    "aloud as you go through the questions.",
};

struct Sections {
  bool pointsToConsider = false;  // not for surveys
  bool whatYouNeedToDo = false;   // concept tests only
  bool operator==(const Sections&) const = default;
};
Sections sections(const PlaytestDetailsState& state);

}  // namespace concept_testing

class ConceptTestingInstructions : public QWidget {
  Q_OBJECT
 public:
  // The page pops itself through `navigator` with "accepted" once the NDA is (or was) accepted.
  // The request's picture comes from `images` (the default game picture without one).
  ConceptTestingInstructions(PlaytestDetailsState state, Navigator& navigator, SharedPrefsHelper& prefs,
                             QWidget* parent = nullptr, NetworkImageCache* images = nullptr);
  ~ConceptTestingInstructions() override;

  CustomButton* nextButton() const { return next_; }

 private:
  QCoro::Task<> next();

  PlaytestDetailsState state_;
  Navigator& navigator_;
  SharedPrefsHelper& prefs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool proceeding_ = false;
  CustomButton* next_;
};
