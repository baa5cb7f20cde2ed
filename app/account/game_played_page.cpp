/*
 * Builds the page where the tester picks played games, and keeps its widgets in step with the
 * bloc. The tester's steps go out as events through byTester and pressFinish; state changes come
 * back through onState, which compares them with the last state drawn and rebuilds the chips or
 * the rows only where something differs. Chips are built in slices, chipsInView adding more as the
 * view nears the end of those standing. A successful update ends in afterUpdate, which leaves the
 * page by the saved notice or by a short dialog and the home page.
 */
#include "app/account/game_played_page.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/account/preference_widgets.h"
#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/rows_in_view.h"
#include "app/common/form_controls.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

namespace account {

namespace {

// The name a row carries so that rebuildList can find it again after a rebuild and give the focus
// back; id "42" becomes "game-42".
QString gameRowName(const std::string& id) { return QStringLiteral("game-%1").arg(QString::fromStdString(id)); }

// takeAt hands over the item but not its widget, so both are deleted here; it returns null once
// the layout is empty, which ends the loop. The widgets go at once, so a later findChild cannot
// meet an old row of the same name. A nested layout's widgets would be left standing, so the
// layouts cleared this way must hold widgets directly.
void clearLayout(QLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

}  // namespace

GamePlayedPage::GamePlayedPage(AccountServices services, bool isFromEditProfile, bool isFromUpdatePreference,
                               std::optional<std::vector<int64_t>> genreSubGenreIds, GamePlayedBloc::Deps deps,
                               QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      edit_(isFromEditProfile),
      preference_(isFromUpdatePreference),
      ids_(std::move(genreSubGenreIds)),
      clock_(deps.clock ? deps.clock : &Clock::system()) {
  setObjectName("GamePlayedPage");
  // The services are copied because the page navigates with its own. deps is moved from here and
  // must not be read below; clock_ was taken from it in the initialiser list.
  bloc_ = std::make_unique<GamePlayedBloc>(services_, std::move(deps));
  usePageBackground(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(48, 24, 48, 24);
  auto* pages = new QStackedWidget(this);
  outer->addWidget(pages);
  indicator_ = new QWidget(pages);
  (new QVBoxLayout(indicator_))->addWidget(new CustomLoadingIndicator(indicator_), 0, Qt::AlignCenter);
  pages->addWidget(indicator_);
  content_ = new QWidget(pages);
  pages->addWidget(content_);
  stack_ = pages;

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* header = new QVBoxLayout;
  column->addLayout(header);
  header->addWidget(preferencePageHeader(
      "Games You’ve Played", "Select games you have played", preference_, [this] { services_.navigator.pop(); },
      [this] { services_.navigator.pop(true); }, content_));

  auto* body = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(12);
  chosen_ = new QWidget(body);
  chosenLayout_ = new QVBoxLayout(chosen_);
  chosenLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout->addWidget(chosen_);
  search_ = preferenceSearchBox("Search by game name", body);
  // Sent at each change of the text, an emptied field included; the waiting is left to the bloc.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
    byTester(SearchGames{t.toStdString(), ids_, edit_});
  });
  bodyLayout->addWidget(search_);
  label_ = plainLabel(QString(), body);
  label_->setObjectName("ListLabel");
  label_->setFont(kit::font::text(16, 600));
  label_->setStyleSheet("color: #C6C0FF;");
  bodyLayout->addWidget(label_);
  list_ = new QWidget(body);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(2);
  bodyLayout->addWidget(list_);
  bodyLayout->addStretch(1);
  // The scroll bar stands in the page's right margin, so the search field and the rows are as
  // wide as the header and the button.
  auto* scroll = static_cast<ScrollPane*>(transparentScrollArea(body, content_));
  scroll_ = scroll;
  // The value changes when the tester scrolls; the range changes when the content or the window
  // changes size without any scrolling. Either can bring the end of the built chips near the view.
  connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &GamePlayedPage::chipsInView);
  connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &GamePlayedPage::chipsInView);
  scroll->keepScrollBarRoom(kit::colour::fieldBorder());
  // The bar's width is read next, and it has to be the width the style gives it.
  scroll->verticalScrollBar()->ensurePolished();
  const int gutter = scroll->verticalScrollBar()->sizeHint().width();
  // The page's right margin gives up the bar's width, and header and foot take it back as their
  // own margin. With a bar 10 wide the outer margin is 38, and the header still ends 48 from the
  // edge.
  outer->setContentsMargins(48, 24, 48 - gutter, 24);
  header->setContentsMargins(0, 0, gutter, 0);
  column->addWidget(scroll, 1);

  // The kit's button: purple, across the column.
  finish_ = new CustomButton([this] { pressFinish(); }, edit_ && preference_ ? "Update" : "Finish", {}, std::nullopt,
                             content_);
  finish_->setObjectName("FinishButton");
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(0, 0, gutter, 0);
  foot->addWidget(finish_);
  column->addLayout(foot);

  // A child of the page outside its layouts, so it can lie over the content; onState raises it
  // when it shows.
  busy_ = new LoadingWidget(this);
  busy_->hide();

  // Connected before the first events are added, so no change they cause is missed. The direct
  // onState call at the end draws the starting state, for which no signal need have come.
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &GamePlayedPage::onState);
  bloc_->add(FetchPopularGames{ids_});
  bloc_->add(LoadSavedSelectedGames{});
  onState();
}

// Closed while the child widgets still stand, as QWidget deletes them only after this body has
// run.
GamePlayedPage::~GamePlayedPage() { bloc_->close(); }

// completion_ is set in afterUpdate and not cleared again, so after a finished onboarding the
// button stays dead for the rest of the page's life.
void GamePlayedPage::pressFinish() {
  // One update at a time: the end of onboarding must not run twice.
  if (bloc_->state().updating == Result::loading || completion_) return;
  bloc_->add(UpdateGames{edit_});
}

void GamePlayedPage::onState() {
  const GamePlayedState& s = bloc_->state();
  stack_->setCurrentWidget(s.isLoading ? indicator_ : content_);
  // shown_ is absent on the first call, which makes both parts build once whatever the state
  // holds.
  if (!shown_ || shown_->selectedGames != s.selectedGames) rebuildChosen(s);
  if (s.error)
    error_ = s.error;
  else if (s.isSearching)
    error_.reset();  // a load or search came back with its games
  // The choice counts too, because the ticks are drawn from it. listError_ is the failure last
  // drawn and error_ the current one: byTester clears error_ without drawing, and the difference
  // found here brings the games back with the next state.
  if (!shown_ || shown_->filteredGames != s.filteredGames || shown_->selectedGames != s.selectedGames ||
      listError_ != error_)
    rebuildList(s);
  // Must follow both comparisons, or they would compare the state with itself.
  shown_ = s;
  // Three cases: no flag hides the label, true means search results, false the popular games.
  label_->setText(!s.isSearching ? QString() : *s.isSearching ? "Search Results" : "Popular Games");
  label_->setVisible(!label_->text().isEmpty());
  busy_->setVisible(s.updating == Result::loading);
  if (busy_->isVisible()) busy_->raise();
  finish_->setEnabled(s.updating != Result::loading && !completion_);

  // States also arrive for other reasons while the result stays the same. Toast and navigation
  // belong to the change alone, so a later state that still carries the error does not toast
  // again.
  if (s.updating == lastUpdating_) return;
  lastUpdating_ = s.updating;
  if (s.updating == Result::error) common_utils::showErrorToast(this, s.error);
  if (s.updating == Result::success) afterUpdate();
}

void GamePlayedPage::afterUpdate() {
  Navigator& nav = services_.navigator;
  if (preference_) {
    // The callback holds the navigator, not the page, so it does not depend on the page still
    // being there.
    showPreferencesSaved(services_, this, [&nav] { nav.pop(true); });
    return;
  }
  QWidget* context = nav.context() ? nav.context() : window();
  showCustomDialog(context);
  // The dialog is built before the call first waits: it is the newest one on the context's
  // window, which dialogs belong to (the navigator's context is a host inside that window).
  const auto dialogs = context->window()->findChildren<KitDialog*>(Qt::FindDirectChildrenOnly);
  // Becomes null if the dialog is destroyed during the pause, and the timer then skips closing it.
  QPointer<KitDialog> dialog = dialogs.isEmpty() ? nullptr : dialogs.back();
  // onState has just enabled the button, since completion_ was still empty at that point.
  finish_->setEnabled(false);
  completion_ = clock_->singleShot(kCompletionPause, [dialog, &nav] {
    // Runs only while the page lives: the timer goes with it.
    if (dialog) dialog->closeDialog();
    // An exception must not travel out into Qt's event loop, so a failed route is logged.
    try {
      // Onboarding is over: back must never return into it.
      nav.pushNamedAndRemoveAll("HomePage", QVariantMap{{"routeFrom", "Create profile"}, {"requestId", 0}});
    } catch (const std::exception& e) {
      common_utils::logger().e(std::string("The home page could not be shown: ") + e.what());
    }
  });
}

// Tries the small change first. Otherwise everything is built anew, which also covers the first
// build, an emptied choice and a changed order.
void GamePlayedPage::rebuildChosen(const GamePlayedState& s) {
  if (updateChips(s.selectedGames)) return;
  // As many chips as stood before, so a change far down the chips keeps the tester's place.
  const size_t before = chipsBuilt_;
  // This deletes the title and the chips, so chips_ has to be nulled with it. chosenCount_ may
  // keep its old value because updateChips uses it only when chips_ is set.
  clearLayout(chosenLayout_);
  chips_ = nullptr;
  chipsBuilt_ = 0;
  chipGames_ = s.selectedGames;
  if (s.selectedGames.empty()) return;
  auto* title = plainLabel(QStringLiteral("Selected Games(%1)").arg(s.selectedGames.size()), chosen_);
  title->setObjectName("SelectedCount");
  title->setFont(kit::font::text(15, 600));
  title->setStyleSheet("color: #9061FF;");
  chosenLayout_->addWidget(title);
  chosenCount_ = title;
  chips_ = new FlowWidget(8, chosen_);
  chosenLayout_->addWidget(chips_);
  // 120 chips standing before gives 120 again, none gives the first 40; addChips stops at the
  // number of games.
  addChips(std::max(before, kChipSlice));
  tabInReadingOrder(this);
  // Asked from the event loop, once the layout has had a chance to place the new chips.
  QTimer::singleShot(0, this, &GamePlayedPage::chipsInView);
}

// The paths that return false change nothing, so rebuildChosen can still start from what stands.
// An equal count means a swap or a new order and is refused at once.
bool GamePlayedPage::updateChips(const std::vector<Game>& chosen) {
  if (!chips_ || chosen.empty() || chosen.size() == chipGames_.size()) return false;
  if (chosen.size() > chipGames_.size()) {
    // The old games must be the start of the new list: A, B to A, B, C passes, while A, B to C, A,
    // B does not.
    if (!std::equal(chipGames_.begin(), chipGames_.end(), chosen.begin())) return false;
    // Chips for the games added at the end, once the chips reach that far.
    const bool allBuilt = chipsBuilt_ == chipGames_.size();
    // allBuilt had to be worked out before the list grows here. With 40 of 100 chips standing, the
    // new game waits for chipsInView; building it now would put it in the wrong place.
    chipGames_ = chosen;
    if (allBuilt) addChips(chipGames_.size());
  } else {
    // The games gone, where the chips for them stand.
    std::vector<size_t> gone;
    size_t kept = 0;
    // Walks both lists in step. From A, B, C, D to A, C, the games A and C raise kept to 2 and
    // gone becomes 1, 3.
    for (size_t i = 0; i < chipGames_.size(); ++i) {
      if (kept < chosen.size() && chipGames_[i] == chosen[kept])
        ++kept;
      else
        gone.push_back(i);
    }
    // Some chosen game was not met in order, so this is more than a removal.
    if (kept != chosen.size()) return false;
    // From the back, so a removal does not shift the positions still to come. With 40 chips built
    // and 3, 39, 70 gone, 70 has no chip and is skipped, then 39 and 3 are removed and 38 remain.
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      if (*it >= chipsBuilt_) continue;
      chips_->removeItem(qsizetype(*it));
      --chipsBuilt_;
    }
    chipGames_ = chosen;
  }
  chosenCount_->setText(QStringLiteral("Selected Games(%1)").arg(chipGames_.size()));
  tabInReadingOrder(this);
  QTimer::singleShot(0, this, &GamePlayedPage::chipsInView);
  return true;
}

// chipsBuilt_ is both the number of chips and the index of the next game, so chip i always belongs
// to chipGames_[i]. Calling it again with a smaller or equal count does nothing.
void GamePlayedPage::addChips(size_t upTo) {
  for (const size_t end = std::min(upTo, chipGames_.size()); chipsBuilt_ < end; ++chipsBuilt_) {
    const Game& g = chipGames_[chipsBuilt_];
    // Copied for the chip's callback, because chipGames_ is replaced while chips live on.
    const std::string id = g.id;
    chips_->addItem(
        new RemovableChip(QString::fromStdString(g.name), 220, [this, id] { byTester(RemoveSelectedGame{id}); }));
  }
}

void GamePlayedPage::chipsInView() {
  if (!chips_ || chipsBuilt_ >= chipGames_.size() || !chips_->isVisible()) return;
  // The chips' place may not have followed the last slice yet; their own measure has.
  QRect placed = chips_->geometry();
  // Too small a height would make the end seem near and build slices nobody sees: if the geometry
  // says 100 and the measure 180, 180 counts.
  placed.setHeight(std::max(placed.height(), chips_->heightForWidth(chips_->width())));
  if (!RowsInView::endNearsView(chosen_, placed, scroll_, false)) return;
  addChips(chipsBuilt_ + kChipSlice);
  tabInReadingOrder(this);
  // Repeats until the end lies far enough from the view or all chips stand; 100 games take slices
  // to 40, 80 and 100.
  QTimer::singleShot(0, this, &GamePlayedPage::chipsInView);
}

// The rows are deleted and made anew, so the focus is remembered by object name and only when it
// was inside the list.
void GamePlayedPage::rebuildList(const GamePlayedState& s) {
  QWidget* focused = QApplication::focusWidget();
  const QString focusName = focused && list_->isAncestorOf(focused) ? focused->objectName() : QString();
  clearLayout(listLayout_);
  // Recorded before either branch, so onState can tell which failure, if any, is on show.
  listError_ = error_;
  if (error_) {
    listLayout_->addWidget(retryView(
        QString::fromStdString(*error_), [this] { byTester(FetchPopularGames{ids_}); }, list_));
    tabInReadingOrder(this);
    return;
  }
  for (const Game& g : s.filteredGames) {
    auto* row =
        new TickRow(QString::fromStdString(g.name), s.isChosen(g.id) ? TickRow::Mark::ticked : TickRow::Mark::empty,
                    kit::font::text(16), list_);
    row->setObjectName(gameRowName(g.id));
    // The callback needs its own copy, since the state this refers to will be replaced.
    const Game game = g;
    connect(row, &QAbstractButton::clicked, this, [this, game] { byTester(SelectGame{game}); });
    listLayout_->addWidget(row);
  }
  // New widgets join the end of Qt's focus chain, so the tab order is set again after each
  // rebuild.
  tabInReadingOrder(this);
  if (!focusName.isEmpty()) {
    // A game that is not in the new list has no row, and the focus is then left alone.
    if (auto* again = list_->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace account
