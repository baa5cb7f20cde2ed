#pragma once

// "Choose Your Game Genres": in onboarding (after the profile form), when the service asks for
// updated preferences, and from the profile tab.

#include <QWidget>
#include <memory>

#include "app/account/choose_game_genre_bloc.h"

class CustomButton;
class LoadingWidget;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class RowsInView;

namespace account {

class ChooseGameGenrePage : public QWidget {
  Q_OBJECT
 public:
  ChooseGameGenrePage(AccountServices services, bool isFromEditProfile, bool isFromUpdatePreference,
                      std::shared_ptr<GenreRepository> repository = nullptr, QWidget* parent = nullptr);
  ~ChooseGameGenrePage() override;

  ChooseGameGenreBloc& bloc() { return *bloc_; }
  CustomButton* nextButton() const { return next_; }
  QLineEdit* searchBox() const { return search_; }
  // "Please select at least one genre." when nothing counts; else the update.
  void pressNext();

 private:
  void onState();
  void rebuildList(const ChooseGameGenreState& s);
  // A selection changed and nothing else: the marks of the sections built so far follow.
  void updateMarks(const ChooseGameGenreState& s);
  QWidget* buildSection(size_t genreIndex);
  void afterUpdate();

  AccountServices services_;
  bool edit_;
  bool preference_;
  std::unique_ptr<ChooseGameGenreBloc> bloc_;
  Result lastUpdating_ = Result::none;
  std::vector<Genre> shownGenres_;
  // The genres the search leaves in view, by their place in the state's list.
  std::vector<size_t> visible_;
  std::string shownQuery_;
  bool listBuilt_ = false;

  QWidget* header_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* indicator_ = nullptr;
  QWidget* errorHolder_ = nullptr;
  QLabel* count_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  RowsInView* rows_ = nullptr;
  CustomButton* next_ = nullptr;
  LoadingWidget* busy_ = nullptr;
};

}  // namespace account
