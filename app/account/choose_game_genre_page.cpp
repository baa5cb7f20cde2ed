/*
 * Draws the genre chooser from the bloc's state and sends clicks and keystrokes back to it as
 * events. onState picks the stack page, then either rebuilds the list, when sections or query
 * changed, or only updates the marks. shownGenres_ and shownQuery_ record what was last drawn and
 * are the basis of that choice. Sections are built lazily through buildSection, so code that looks
 * up a section's widgets has to cope with finding none. Once an update succeeds, afterUpdate
 * leaves the page by a route that depends on edit_ and preference_.
 */
#include "app/account/choose_game_genre_page.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/account/preference_widgets.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/rows_in_view.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"
#include "app/utils/plain_label.h"

namespace account {

namespace {

// A genre section's widgets are named after their ids so keyboard focus survives a redraw.
QString genreName(int64_t id) { return QStringLiteral("genre-%1").arg(id); }
QString subGenreName(int64_t genreId, int64_t id) { return QStringLiteral("subgenre-%1-%2").arg(genreId).arg(id); }

// The same sections in the same order: only selections differ.
bool sameSections(const std::vector<Genre>& a, const std::vector<Genre>& b) {
  // Sizes are compared first, here and for sub-genres, so the indexing stays in range. A tick
  // changes no id or name and gives true; a renamed or reordered genre gives false and leads to a
  // full rebuild.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Genre& x = a[i];
    const Genre& y = b[i];
    if (x.id != y.id || x.name != y.name || x.subgenres.size() != y.subgenres.size()) return false;
    for (size_t k = 0; k < x.subgenres.size(); ++k)
      if (x.subgenres[k].id != y.subgenres[k].id || x.subgenres[k].name != y.subgenres[k].name) return false;
  }
  return true;
}

TickRow::Mark markOf(const Genre& g) {
  if (g.subgenres.empty()) return g.isGenreSelected ? TickRow::Mark::ticked : TickRow::Mark::empty;
  if (g.isFullySelected()) return TickRow::Mark::ticked;
  return g.isPartiallySelected() ? TickRow::Mark::partial : TickRow::Mark::empty;
}

}  // namespace

ChooseGameGenrePage::ChooseGameGenrePage(AccountServices services, bool isFromEditProfile, bool isFromUpdatePreference,
                                         std::shared_ptr<GenreRepository> repository, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), edit_(isFromEditProfile), preference_(isFromUpdatePreference) {
  setObjectName("ChooseGameGenrePage");
  bloc_ = std::make_unique<ChooseGameGenreBloc>(services_, std::move(repository));
  usePageBackground(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(48, 24, 48, 24);
  outer->setSpacing(12);
  // The header stays over a failed load too: its back arrow or close icon is the way out of a
  // page whose taxonomy cannot be had.
  const bool closeIcon = preference_;  // the onboarding chain has the back arrow
  header_ = preferencePageHeader(
      "Choose Your Game Genres", "Pick the genres you enjoy to receive relevant playtests.", closeIcon,
      [this] { services_.navigator.pop(); }, [this] { services_.navigator.pop(true); }, this);
  outer->addWidget(header_);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_, 1);

  indicator_ = new QWidget(stack_);
  auto* indicatorLayout = new QVBoxLayout(indicator_);
  indicatorLayout->addWidget(new CustomLoadingIndicator(indicator_), 0, Qt::AlignCenter);
  stack_->addWidget(indicator_);

  errorHolder_ = new QWidget(stack_);
  new QVBoxLayout(errorHolder_);
  stack_->addWidget(errorHolder_);

  // Third in the stack, so onState selects it as index 2; a page added ahead of it would shift
  // that number.
  auto* content = new QWidget(stack_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  count_ = plainLabel(QString(), content);
  count_->setObjectName("SelectedCount");
  count_->setFont(kit::font::text(15, 600));
  count_->setStyleSheet("color: #9061FF;");
  column->addWidget(count_);
  search_ = preferenceSearchBox("Search genres", content);
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
    bloc_->add(UpdateSearchQuery{t.toStdString(), edit_});
  });
  column->addWidget(search_);
  list_ = new QWidget;
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 4, 8, 4);
  listLayout_->setSpacing(10);
  scroll_ = transparentScrollArea(list_, content);
  column->addWidget(scroll_, 1);
  rows_ = new RowsInView(this);
  // The kit's button: purple, across the column.
  next_ =
      new CustomButton([this] { pressNext(); }, edit_ && preference_ ? "Update" : "Next", {}, std::nullopt, content);
  next_->setObjectName("NextButton");
  column->addWidget(next_);
  stack_->addWidget(content);

  busy_ = new LoadingWidget(this);
  busy_->hide();

  // Connected before the fetch is added so that its states reach onState; the call at the end
  // draws the current state without waiting for a signal.
  connect(bloc_.get(), &BlocSignals::stateChanged, this, &ChooseGameGenrePage::onState);
  bloc_->add(FetchGenres{});
  onState();
}

// The child widgets are still alive here, as QWidget deletes them only after this body and the
// members are done, so the bloc is closed before the widgets its states would touch go away.
ChooseGameGenrePage::~ChooseGameGenrePage() { bloc_->close(); }

void ChooseGameGenrePage::pressNext() {
  const ChooseGameGenreState& s = bloc_->state();
  // One update at a time: a second press while it runs would push the next page twice.
  if (s.updating == Result::loading) return;
  if (s.selectedCount() < 1) {
    common_utils::showErrorToast(this, std::string("Please select at least one genre."));
    return;
  }
  bloc_->add(UpdateGenre{edit_, preference_});
}

void ChooseGameGenrePage::onState() {
  const ChooseGameGenreState& s = bloc_->state();
  // The loading indicator stands alone; the list and a failed load sit under the header.
  header_->setVisible(!s.fetching);
  if (s.fetching) {
    stack_->setCurrentWidget(indicator_);
  } else if (s.fetchError) {
    auto* layout = static_cast<QVBoxLayout*>(errorHolder_->layout());
    // takeAt hands over the item, and deleting that does not delete its widget, so both are
    // deleted; otherwise each failed load would stack another retry view. A press on Retry leads
    // to a fetching state first, which leaves this layout alone.
    while (auto* item = layout->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // The message with "Retry" right under it, as one block in the middle of the page.
    layout->addWidget(retryView(
                          QString::fromStdString(*s.fetchError), [this] { bloc_->add(FetchGenres{}); }, errorHolder_),
                      0, Qt::AlignVCenter);
    stack_->setCurrentWidget(errorHolder_);
  } else {
    stack_->setCurrentIndex(2);
    // listBuilt_ covers the first pass, where an empty genre list would equal the empty
    // shownGenres_ and nothing would be built. After that a typed letter or a changed tree
    // rebuilds, while a tick only moves marks.
    if (!listBuilt_ || s.searchQuery != shownQuery_ || !sameSections(s.genres, shownGenres_))
      rebuildList(s);
    else if (s.genres != shownGenres_)
      updateMarks(s);
  }
  const int count = s.selectedCount();
  count_->setText(QStringLiteral("Selected Genre(%1)").arg(count));
  count_->setVisible(count > 0);
  busy_->setVisible(s.updating == Result::loading);
  if (busy_->isVisible()) busy_->raise();
  next_->setEnabled(s.updating != Result::loading);

  // Toggles and typing also arrive here with updating unchanged, so only a change of it may act:
  // after an error, ticking a genre shows no second toast. A new attempt passes through loading,
  // so a repeated failure is shown again.
  if (s.updating == lastUpdating_) return;
  lastUpdating_ = s.updating;
  if (s.updating == Result::error) common_utils::showErrorToast(this, s.updateError);
  if (s.updating == Result::success) afterUpdate();
}

void ChooseGameGenrePage::afterUpdate() {
  const ChooseGameGenreState& s = bloc_->state();
  QVariantList ids;
  // The ids are stored as qlonglong whatever type int64_t is on the platform; the GamePlayedPage
  // builder reads them back with toLongLong.
  for (int64_t id : s.genreSubGenreIds()) ids.append(QVariant::fromValue<qlonglong>(id));
  Navigator& nav = services_.navigator;
  // edit_ wins when both flags are set. It pops with true as the result, the preference flow
  // replaces this page so that back does not lead to it, and onboarding keeps it underneath.
  if (edit_) {
    showPreferencesSaved(services_, this, [&nav] { nav.pop(true); });
  } else if (preference_) {
    nav.pushReplacementNamed(
        "GamePlayedPage",
        QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", true}, {"genreSubGenreIds", ids}});
  } else {
    nav.pushNamed(
        "GamePlayedPage",
        QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}, {"genreSubGenreIds", ids}});
  }
}

void ChooseGameGenrePage::rebuildList(const ChooseGameGenreState& s) {
  QWidget* focused = QApplication::focusWidget();
  // Read before the old sections are deleted; focus outside the list, such as in the search box,
  // needs no restoring.
  const QString focusName = focused && list_->isAncestorOf(focused) ? focused->objectName() : QString();
  list_->setUpdatesEnabled(false);
  // rows_ was given the old sections' layout and a builder that indexes visible_, so it is cleared
  // before either is replaced.
  rows_->clear();
  while (auto* item = listLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  visible_.clear();
  for (size_t i = 0; i < s.genres.size(); ++i)
    if (filterGenre(s.genres[i], s.searchQuery).visible) visible_.push_back(i);
  // A taxonomy of thousands of genres shows at once: the sections in view are built, and the
  // rest as the tester scrolls down to them.
  auto* holder = new QWidget(list_);
  auto* sections = new QVBoxLayout(holder);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(listLayout_->spacing());
  listLayout_->addWidget(holder);
  listLayout_->addStretch(1);
  // Row i of the view is not genre i of the state: if the search leaves genres 0, 3 and 7, row 1
  // builds genre 3.
  rows_->add(sections, scroll_, visible_.size(),
             [this](QBoxLayout* slice, size_t i) { slice->addWidget(buildSection(visible_[i])); });
  list_->setUpdatesEnabled(true);
  tabInReadingOrder(this);
  shownGenres_ = s.genres;
  shownQuery_ = s.searchQuery;
  listBuilt_ = true;
  if (!focusName.isEmpty()) {
    // Nothing is found when the section is filtered out or not built yet; no focus is set then.
    if (auto* again = list_->findChild<QWidget*>(focusName)) again->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* ChooseGameGenrePage::buildSection(size_t genreIndex) {
  // Built from the state of the moment: a section built after a selection changed shows it.
  const ChooseGameGenreState& s = bloc_->state();
  const Genre& g = s.genres[genreIndex];
  const GenreVisibility v = filterGenre(g, s.searchQuery);
  auto* section = new QWidget;
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* tick = new TickRow(QString::fromStdString(g.name), markOf(g), kit::font::text(17, 600), section);
  tick->setObjectName(genreName(g.id));
  // The closures take ids by value, because g refers into a state that the next event replaces.
  const int64_t genreId = g.id;
  connect(tick, &QAbstractButton::clicked, this, [this, genreId] { bloc_->add(ToggleGenreSelection{genreId}); });
  column->addWidget(tick);
  if (!v.subgenres.empty()) {
    auto* chips = new FlowWidget(8, section);
    chips->setContentsMargins(0, 0, 0, 0);
    for (const SubGenre& sub : v.subgenres) {
      auto* chip = new OptionChip(QString::fromStdString(sub.name), sub.isGenreSelected);
      chip->setObjectName(subGenreName(g.id, sub.id));
      const int64_t subId = sub.id;
      connect(chip, &QAbstractButton::clicked, this, [this, genreId, subId] {
        bloc_->add(ToggleSubGenreSelection{genreId, subId});
      });
      chips->addItem(chip);
    }
    auto* indent = new QHBoxLayout;
    indent->addSpacing(40);
    indent->addWidget(chips, 1);
    column->addLayout(indent);
  }
  return section;
}

// Relies on sameSections having held, so index i is the same genre in both lists.
void ChooseGameGenrePage::updateMarks(const ChooseGameGenreState& s) {
  for (size_t i = 0; i < s.genres.size(); ++i) {
    const Genre& g = s.genres[i];
    if (g == shownGenres_[i]) continue;
    // Not built yet: it is built from the state when it comes into view.
    auto* tick = list_->findChild<TickRow*>(genreName(g.id));
    if (!tick) continue;
    tick->setMark(markOf(g));
    auto* chips = tick->parentWidget()->findChild<FlowWidget*>();
    if (!chips) continue;
    // Sub-genres that the search hides have no chip and are skipped.
    for (const SubGenre& sub : g.subgenres)
      if (auto* chip = chips->findChild<OptionChip*>(subGenreName(g.id, sub.id)))
        chip->setSelected(sub.isGenreSelected);
    chips->relayout();
  }
  shownGenres_ = s.genres;
}

}  // namespace account
