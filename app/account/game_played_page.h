#pragma once

// "Games You’ve Played": the last step of onboarding, the second step of updated preferences,
// and the played games of the profile tab.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/account/game_played_bloc.h"

class CustomButton;
class LoadingWidget;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace account {

class FlowWidget;

class GamePlayedPage : public QWidget {
  Q_OBJECT
 public:
  GamePlayedPage(AccountServices services, bool isFromEditProfile, bool isFromUpdatePreference,
                 std::optional<std::vector<int64_t>> genreSubGenreIds, GamePlayedBloc::Deps deps = {},
                 QWidget* parent = nullptr);
  ~GamePlayedPage() override;

  GamePlayedBloc& bloc() { return *bloc_; }
  CustomButton* finishButton() const { return finish_; }
  QLineEdit* searchBox() const { return search_; }
  // How long the completion dialog stays before the shell replaces onboarding.
  static constexpr std::chrono::milliseconds kCompletionPause{300};

 private:
  void onState();
  void rebuildChosen(const GamePlayedState& s);
  // A choice that only lost some games, or only gained some at its end, changes the chips it
  // concerns and leaves the others standing. False for any other change.
  bool updateChips(const std::vector<Game>& chosen);
  // Chips of the chosen games up to the `upTo`-th, built where none stands yet.
  void addChips(size_t upTo);
  // A slice more chips when the view nears the end of those built, and a look again once they
  // are laid out.
  void chipsInView();
  void rebuildList(const GamePlayedState& s);
  void afterUpdate();
  void pressFinish();
  // The tester's own step (a pick, a removal, a search, "Retry"): the failure shown goes.
  template <class Event>
  void byTester(Event event) {
    error_.reset();
    bloc_->add(std::move(event));
  }

  AccountServices services_;
  bool edit_;
  bool preference_;
  std::optional<std::vector<int64_t>> ids_;
  Clock* clock_;
  std::unique_ptr<GamePlayedBloc> bloc_;
  std::unique_ptr<Clock::Timer> completion_;
  Result lastUpdating_ = Result::none;
  std::optional<GamePlayedState> shown_;
  // The failure the list shows in place of the games: kept over states that are no answer to a
  // load and no step of the tester (the stored choice arriving after a failed load), so it is
  // not gone before anyone could read it.
  std::optional<std::string> error_;
  std::optional<std::string> listError_;

  QWidget* indicator_ = nullptr;
  QWidget* content_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* chosen_ = nullptr;
  // The chosen games' chips are built as they come into view: a stored profile may list
  // thousands of games, and a chip for each would hold the page for seconds.
  static constexpr size_t kChipSlice = 40;
  FlowWidget* chips_ = nullptr;
  QLabel* chosenCount_ = nullptr;
  std::vector<Game> chipGames_;
  size_t chipsBuilt_ = 0;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* chosenLayout_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* label_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  CustomButton* finish_ = nullptr;
  LoadingWidget* busy_ = nullptr;
};

}  // namespace account
