/*
 * Tests the genre and played-game choices at three levels: the pure functions on a genre list, the
 * two blocs, and the pages inside a navigator. Fake repositories record the calls and payloads
 * they get and fail on request, and a manual clock drives the search delay and the pause after
 * finishing. Blocs answer events later, so the tests add an event and then wait for a state that
 * only the wanted outcome can produce. The page tests register their own builders with the
 * navigator, which puts the fakes into the pages it opens.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/account/account_pages.h"
#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/account/preference_widgets.h"
#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/clock.h"
#include "app/utils/toast_overlay.h"
#include "app_account/support/account_fixture.h"

using namespace account;
using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

SubGenre sub(int64_t id, const std::string& name, int64_t parent, bool on = false) { return {id, name, parent, on}; }

// Action (1, no sub-genres), Shooter (2: FPS 21, Tactical 22), Puzzle (3: Match-3 31).
std::vector<Genre> taxonomy() {
  return {Genre{1, "Action", std::nullopt, {}, false},
          Genre{2, "Shooter", std::nullopt, {sub(21, "FPS", 2), sub(22, "Tactical", 2)}, false},
          Genre{3, "Puzzle", std::nullopt, {sub(31, "Match-3", 3)}, false}};
}

// Answers the fixed taxonomy and keeps each payload sent to it. Tests hold it by shared pointer,
// so they can change `fail` while a bloc or page is using it.
class FakeGenres : public GenreRepository {
 public:
  std::vector<Genre> genres = taxonomy();
  // While set, both loading and updating throw this text, which the blocs are expected to show as
  // it is.
  std::optional<std::string> fail;
  std::vector<Json> updates;
  QCoro::Task<std::vector<Genre>> fetchGenres() override {
    // The function is a coroutine, so the exception reaches the caller when it awaits the task, as
    // a failed request would.
    if (fail) throw std::runtime_error(*fail);
    // A copy: every load answers the whole taxonomy.
    std::vector<Genre> answer = genres;
    co_return answer;
  }
  QCoro::Task<Json> updateGenre(Json payload) override {
    // Recorded before the failure check, so a refused update is in the list too.
    updates.push_back(payload);
    if (fail) throw std::runtime_error(*fail);
    co_return Json::object();
  }
};

// Tells a search from a plain load by whether a name is given, and can fail either one without the
// other.
class FakeGames : public GamePlayedRepository {
 public:
  struct Call {
    std::optional<std::vector<int64_t>> ids;
    std::optional<std::string> name;
  };
  // Calls are logged before the failure checks, so a failing search or load counts as a call too.
  std::vector<Call> calls;
  std::vector<Json> updates;
  bool failSearch = false;
  bool failLoad = false;
  QCoro::Task<PopularGamesResponse> fetchPopularGames(std::optional<std::vector<int64_t>> ids,
                                                      std::optional<std::string> name) override {
    calls.push_back({ids, name});
    if (failSearch && name) throw std::runtime_error("search is down");
    if (failLoad && !name) throw std::runtime_error("games are down");
    PopularGamesResponse r;
    // The item names show which request produced them: a search for "hal" gives "hal seven" and
    // "hal eight", a plain load "pop seven" and "pop eight". The ids stay 7 and 8, so a choice can
    // be matched across both lists.
    const std::string prefix = name.value_or("pop");
    r.items = {Game{"7", prefix + " seven"}, Game{"8", prefix + " eight"}};
    co_return r;
  }
  QCoro::Task<Json> updateSelectedGames(Json payload) override {
    updates.push_back(payload);
    co_return Json::object();
  }
};

// Runs the event loop until the state satisfies `pred`, for at most two seconds. A timeout records
// a fatal failure but returns only from this helper, so the calling test goes on to its next line.
template <typename Bloc, typename Pred>
void waitState(Bloc& bloc, Pred pred) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(pred(bloc.state())); }, 2000));
}

TEST(GenreChoice, CountsIdsBodyAndFilter) {
  std::vector<Genre> g = taxonomy();
  g[0] = g[0].copyWith(true);                                                                // Action ticked
  g[1] = g[1].copyWith(true, std::vector{sub(21, "FPS", 2, true), sub(22, "Tactical", 2)});  // one of two
  g[2] = g[2].copyWith(true);  // marked by the service, but no sub-genre chosen
  ChooseGameGenreState s;
  s.genres = g;
  EXPECT_EQ(s.selectedCount(), 2);  // Action + FPS; Puzzle's own flag does not count
  // Action has no sub-genres and stands for itself with 1. Shooter is represented by its chosen
  // sub-genre 21 instead of its own id, and Puzzle adds nothing because none of its sub-genres is
  // chosen.
  EXPECT_EQ(s.genreSubGenreIds(), (std::vector<int64_t>{1, 21}));
  // The body goes by the genre's flag, unlike the id list above: Puzzle is sent with an empty
  // sub-genre list, and Shooter lists just the chosen 21.
  EXPECT_EQ(
      genreUpdateBody(g, false).dump(),
      R"({"genresList":[{"id":1,"subgenres":[]},{"id":2,"subgenres":[{"id":21}]},{"id":3,"subgenres":[]}],"isOnboarding":true})");
  // The second argument says the choice comes from editing the profile, which is the opposite of
  // onboarding.
  EXPECT_EQ(genreUpdateBody(g, true)["isOnboarding"], false);

  struct Case {
    std::string query;
    std::vector<bool> visible;
    std::vector<size_t> shownSubs;
  } cases[] = {
      {"", {true, true, true}, {0, 2, 1}},
      {"shoot", {false, true, false}, {0, 2, 0}},  // a genre's name shows all its sub-genres
      {"TAC", {false, true, false}, {0, 1, 0}},    // only the matching sub-genre
      {"a", {true, true, true}, {0, 1, 1}},
  };
  // Matching ignores case and looks at genre names first, then sub-genre names. For "a", Action
  // matches by its own name, Shooter only through Tactical and Puzzle only through Match-3, so the
  // last two show one sub-genre each.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (size_t i = 0; i < g.size(); ++i) {
      const GenreVisibility v = filterGenre(g[i], c.query);
      EXPECT_EQ(v.visible, c.visible[i]) << i;
      // The sub-genre count matters only for a visible genre; the zeros given for hidden ones are
      // not compared.
      if (v.visible) {
        EXPECT_EQ(v.subgenres.size(), c.shownSubs[i]) << i;
      }
    }
  }
}

// Gives the page tests a window with a navigator host in it, and gives all tests the fakes and the
// clock to pass on to blocs and pages.
class PreferencesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    window.resize(1280, 800);
    // As in the application: the pages live in a host inside the window, and dialogs over them
    // belong to the window.
    (new QHBoxLayout(&window))->addWidget(host);
    nav().attach(host);
    // The application's own pages are registered first; a test then registers a name again to have
    // its page built with the fakes.
    registerAccountPages(nav(), [this] { return accountServices(); });
  }
  Navigator& nav() { return graph().services().navigator(); }
  std::vector<std::string> stack() { return nav().pages(); }

  QWidget window;
  // A child of the window, which deletes it. It must be declared after `window`, whose address it
  // takes.
  QWidget* host = new QWidget(&window);
  // Time stands still until a test advances it, so delays can be checked to the millisecond
  // without waiting.
  ManualClock clock;
  std::shared_ptr<FakeGenres> genres = std::make_shared<FakeGenres>();
  std::shared_ptr<FakeGames> games = std::make_shared<FakeGames>();
};

TEST_F(PreferencesTest, GenreTogglesAndTheOnboardingStep) {
  ChooseGameGenreBloc bloc(accountServices(), genres);
  bloc.add(FetchGenres{});
  waitState(bloc, [](const auto& s) { return !s.fetching && s.genres.size() == 3; });
  bloc.add(ToggleSubGenreSelection{2, 21});
  // Ticking one of two sub-genres leaves the genre partly selected but already sets its own flag.
  waitState(bloc, [](const auto& s) { return s.genres[1].isPartiallySelected() && s.genres[1].isGenreSelected; });
  bloc.add(ToggleGenreSelection{2});  // partial -> all
  waitState(bloc, [](const auto& s) { return s.genres[1].isFullySelected(); });
  bloc.add(ToggleGenreSelection{2});  // all -> none, and the genre's flag with them
  waitState(bloc, [](const auto& s) { return s.selectedCount() == 0 && !s.genres[1].isGenreSelected; });
  bloc.add(ToggleGenreSelection{1});
  waitState(bloc, [](const auto& s) { return s.selectedCount() == 1; });

  // The stored step moves to "genres_played" only when the update comes from neither the profile
  // nor the preferences; in the other cases it stays at "basic".
  struct Case {
    bool edit, preference;
    std::optional<std::string> step;
  } cases[] = {{true, true, "basic"}, {false, true, "basic"}, {false, false, "genres_played"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.edit << c.preference);
    // Put back before each case, so a step stored by an earlier case cannot pass for this one's.
    testing_support::waitFor(prefs().setOnboardingStep("basic"));
    bloc.add(UpdateGenre{c.edit, c.preference});
    waitState(bloc, [](const auto& s) { return s.updating == Result::success; });
    EXPECT_EQ(testing_support::waitFor(prefs().getOnboardingStep()), c.step);
    // Depends on the edit flag alone: the second case comes from the preferences, yet still sends
    // true.
    EXPECT_EQ(genres->updates.back()["isOnboarding"], !c.edit);
    bloc.add(ToggleGenreSelection{3});  // leaves "success" behind for the next case
    bloc.add(ToggleGenreSelection{3});
  }

  // From here the repository refuses. The exception's text must arrive in the state unchanged.
  genres->fail = "Service unavailable";
  bloc.add(UpdateGenre{false, false});
  waitState(bloc, [](const auto& s) { return s.updating == Result::error; });
  EXPECT_EQ(bloc.state().updateError, "Service unavailable");
  bloc.add(ToggleGenreSelection{1});  // the error lives for one state only
  waitState(bloc, [](const auto& s) { return !s.updateError && s.updating == Result::error; });
}

TEST_F(PreferencesTest, GameSearchIsDebouncedAndSelectionKeepsOrder) {
  OnResponseCurrentUser record;
  record.user.id = 1;
  // Stored as the number 8, while the list from the repository carries ids as text.
  record.user.gamesPlayedList = {GamesPlayedItem{8, "pop eight"}};
  testing_support::waitFor(prefs().saveUser(record));
  GamePlayedBloc bloc(accountServices(), {games, &clock});
  bloc.add(FetchPopularGames{std::vector<int64_t>{}});
  bloc.add(LoadSavedSelectedGames{});
  waitState(bloc, [](const auto& s) { return s.filteredGames.size() == 2 && s.selectedGames.size() == 1; });
  EXPECT_FALSE(games->calls.at(0).ids);     // no ids: no "genres" parameter
  EXPECT_TRUE(bloc.state().isChosen("8"));  // the stored numeric id matches the listed text id

  // Three quick keystrokes ask for one search, for the last text. Each new one starts the delay
  // again.
  for (const char* text : {"h", "ha", "hal"}) bloc.add(SearchGames{text, std::vector<int64_t>{21}, false});
  // One millisecond short of the delay. Events are processed next, so a search started too early
  // would show up in the call count, which still holds just the first load.
  clock.advance(std::chrono::milliseconds(399));
  QCoreApplication::processEvents();
  EXPECT_EQ(games->calls.size(), 1u);
  clock.advance(std::chrono::milliseconds(1));
  waitState(bloc, [](const auto& s) { return s.isSearching == true; });
  ASSERT_EQ(games->calls.size(), 2u);
  EXPECT_EQ(games->calls[1].name, "hal");
  EXPECT_EQ(games->calls[1].ids, (std::vector<int64_t>{21}));

  // Starting from the stored 8, the choice becomes 8,7, then 7, then 7,8. The wait below looks at
  // the second entry because the first step also has two games, but with 7 in that place.
  bloc.add(SelectGame{Game{"7", "hal seven"}});
  bloc.add(SelectGame{Game{"8", "x"}});  // already chosen: removed
  bloc.add(SelectGame{Game{"8", "x"}});  // again: appended at the end
  waitState(bloc, [](const auto& s) { return s.selectedGames.size() == 2 && s.selectedGames[1].id == "8"; });
  EXPECT_FALSE(bloc.state().isSearching);  // a selection leaves the label empty
  bloc.add(UpdateGames{false});
  waitState(bloc, [](const auto& s) { return s.updating == Result::success; });
  // The ids go out as text in the order of choosing, not in the order of the list.
  EXPECT_EQ(games->updates.back().dump(), R"({"gamesPlayed":["7","8"],"isOnboarding":true,"platform":"PC"})");
  EXPECT_EQ(testing_support::waitFor(prefs().getOnboardingStep()), "games_played");
}

TEST_F(PreferencesTest, AFailedSearchShowsRetryAndTheNextStateClearsIt) {
  games->failSearch = true;
  GamePlayedBloc bloc(accountServices(), {games, &clock});
  // No earlier load is needed: the search alone, once its delay has passed, brings the error into
  // the state.
  bloc.add(SearchGames{"zz", std::nullopt, true});
  clock.advance(GamePlayedBloc::kSearchDebounce);
  waitState(bloc, [](const auto& s) { return s.updating == Result::error && s.error == "search is down"; });
  bloc.add(SelectGame{Game{"7", "a"}});
  waitState(bloc, [](const auto& s) { return !s.error && s.selectedGames.size() == 1; });
}

// A failed load shows its message with "Retry" right under it, and it stays while the stored
// choice arrives after it; only the tester's step or a load that answers takes it away.
TEST_F(PreferencesTest, FailedLoadsShowTheirMessageWithRetryUntilTheTesterActs) {
  // The distance in pixels from the bottom of the message to the top of "Retry", both in page
  // coordinates. It is -1 while either is missing or hidden, so waiting for zero or more also
  // waits for both to show.
  auto gap = [](QWidget* page) {
    auto* message = page->findChild<QLabel*>("ErrorMessage");
    auto* retry = page->findChild<QWidget*>("RetryButton");
    if (!message || !retry || !message->isVisible() || !retry->isVisible()) return -1;
    return retry->mapTo(page, QPoint(0, 0)).y() - message->mapTo(page, QPoint(0, message->height())).y();
  };
  {
    SCOPED_TRACE("genres");
    genres->fail = "Service unavailable";
    ChooseGameGenrePage page(accountServices(), false, false, genres);
    page.resize(1280, 800);
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gap(&page) >= 0; }, 2000));
    EXPECT_LE(gap(&page), 24);
    EXPECT_EQ(page.findChild<QLabel*>("ErrorMessage")->text(), "Service unavailable");
  }
  {
    SCOPED_TRACE("games");
    OnResponseCurrentUser record;
    record.user.id = 1;
    record.user.gamesPlayedList = {GamesPlayedItem{8, "pop eight"}};
    // Saved before the page is made, so the page finds a stored choice to load after its game list
    // has failed.
    testing_support::waitFor(prefs().saveUser(record));
    games->failLoad = true;
    GamePlayedPage page(accountServices(), false, false, std::nullopt, GamePlayedBloc::Deps{games, &clock});
    page.resize(1280, 800);
    page.show();
    // The failed load, then the stored choice: the message is still there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.bloc().state().selectedGames.size() == 1; }, 2000));
    QCoreApplication::processEvents();
    // Checked before the upper bound, because the -1 for a missing message would pass a test for
    // at most 24.
    ASSERT_GE(gap(&page), 0);
    EXPECT_LE(gap(&page), 24);
    EXPECT_EQ(page.findChild<QLabel*>("ErrorMessage")->text(), "games are down");
    // The flag is cleared before the click, so the load behind "Retry" gets an answer.
    games->failLoad = false;
    QTest::mouseClick(page.findChild<QAbstractButton*>("RetryButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.findChild<QWidget*>("game-7") != nullptr; }, 2000));
    // The message must be gone from the page's widgets, not just hidden.
    EXPECT_EQ(page.findChild<QLabel*>("ErrorMessage"), nullptr);
  }
}

// A failed genre load keeps the page's header over its message and "Retry": the title with the
// back arrow (onboarding) or the close icon (preferences), which still leave the page; "Retry"
// brings the genres under the same header.
TEST_F(PreferencesTest, AFailedGenreLoadKeepsTheHeaderAndItsWayOut) {
  // Lies below the chooser, so the back arrow and the close icon have a page to return to.
  nav().pushNamed("LoginPage");
  for (const bool preference : {false, true}) {
    SCOPED_TRACE(preference ? "preferences" : "onboarding");
    genres->fail = "Service unavailable";
    ChooseGameGenrePage* page = nullptr;
    // Registered again in each round, so the builder uses this round's `preference` and leaves the
    // new page in `page`.
    nav().registerPage("ChooseGameGenrePage", [&](const QVariantMap&) {
      return page = new ChooseGameGenrePage(accountServices(), false, preference, genres);
    });
    // Filled by the callback when the page is popped; it stays invalid if the page leaves without
    // a result.
    QVariant popped;
    nav().pushNamed("ChooseGameGenrePage",
                    QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", preference}},
                    [&popped](const QVariant& result) { popped = result; });
    window.show();
    ASSERT_TRUE(page);
    // Asks about visibility relative to the page, so it does not depend on whether the window
    // itself is on the screen.
    auto shown = [page](const char* name) {
      auto* w = page->findChild<QWidget*>(name);
      return w && w->isVisibleTo(page);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("RetryButton"); }, 2000));
    EXPECT_TRUE(shown("ErrorMessage"));
    EXPECT_TRUE(shown("PageTitle"));
    EXPECT_EQ(page->findChild<QLabel*>("PageTitle")->text(), "Choose Your Game Genres");
    const char* wayOut = preference ? "CloseButton" : "BackButton";
    EXPECT_TRUE(shown(wayOut));
    EXPECT_FALSE(shown(preference ? "BackButton" : "CloseButton"));
    // Nothing of the list shows with the message.
    EXPECT_FALSE(shown("NextButton"));

    genres->fail.reset();
    QTest::mouseClick(page->findChild<QAbstractButton*>("RetryButton"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->findChild<QWidget*>("genre-1") != nullptr && shown("NextButton"); }, 2000));
    EXPECT_FALSE(shown("ErrorMessage"));
    EXPECT_TRUE(shown("PageTitle"));

    // A second failure after a good load: the page must return to its message and still offer the
    // way out, which is tried from this state.
    genres->fail = "Service unavailable";
    page->bloc().add(FetchGenres{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("RetryButton"); }, 2000));
    QTest::mouseClick(page->findChild<QAbstractButton*>(wayOut), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack() == std::vector<std::string>{"LoginPage"}; }, 2000));
    // The close icon closes with the result true; the back arrow without one.
    EXPECT_EQ(popped.isValid() && popped.toBool(), preference);
    genres->fail.reset();
  }
}

TEST_F(PreferencesTest, GenrePageRefusesAnEmptyChoiceThenPushesThePicker) {
  // Gives the stack a bottom page, so the chooser and then the picker make it two and three deep.
  nav().pushNamed("LoginPage");
  ChooseGameGenrePage* page = nullptr;
  nav().registerPage("ChooseGameGenrePage", [&](const QVariantMap&) {
    return page = new ChooseGameGenrePage(accountServices(), false, false, genres);
  });
  nav().pushNamed("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}});
  nav().registerPage("GamePlayedPage", [this](const QVariantMap& a) {
    std::vector<int64_t> ids;
    // Route arguments travel as a variant list, so the ids are turned back into 64-bit numbers for
    // the picker.
    for (const QVariant& v : a.value("genreSubGenreIds").toList()) ids.push_back(v.toLongLong());
    return new GamePlayedPage(accountServices(), false, false, ids, GamePlayedBloc::Deps{games, &clock});
  });
  // The shell stands in for itself: its tabs would ask a service this test does not run.
  nav().registerPage("BottomNavPage", [](const QVariantMap&) { return new QWidget; });
  window.show();
  ASSERT_TRUE(page);
  waitState(page->bloc(), [](const auto& s) { return s.genres.size() == 3; });

  // Nothing is chosen yet, so this press must not reach the repository.
  QTest::mouseClick(page->nextButton(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(genres->updates.empty());  // "Please select at least one genre."

  // The keyboard reaches a sub-genre chip and ticks it; focus stays on it after the redraw.
  auto* chip = page->findChild<QAbstractButton*>("subgenre-2-22");
  ASSERT_TRUE(chip);
  // The chip is looked up again by name through the focus widget below, because choosing may
  // replace the widget that had the focus.
  chip->setFocus();
  QTest::keyClick(chip, Qt::Key_Space);
  waitState(page->bloc(), [](const auto& s) { return s.selectedCount() == 1; });
  ASSERT_TRUE(QApplication::focusWidget());
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "subgenre-2-22");

  QTest::mouseClick(page->nextButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stack().back() == std::string("GamePlayedPage"); }, 2000));
  EXPECT_EQ(stack().size(), 3u);  // the chooser stays below the picker
  // Exactly one update: the press with an empty choice sent none.
  ASSERT_EQ(genres->updates.size(), 1u);
  auto* picker = qobject_cast<GamePlayedPage*>(nav().currentPage());
  ASSERT_TRUE(picker);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!games->calls.empty()); }, 2000));
  EXPECT_EQ(games->calls[0].ids, (std::vector<int64_t>{22}));  // the sub-genre, never its genre's id

  // Finish: the completion dialog, then only the home shell is left.
  QTest::mouseClick(picker->finishButton(), Qt::LeftButton);
  QTest::mouseClick(picker->finishButton(), Qt::LeftButton);  // busy: no second update
  waitState(picker->bloc(), [](const auto& s) { return s.updating == Result::success; });
  EXPECT_EQ(games->updates.size(), 1u);
  EXPECT_FALSE(picker->finishButton()->isEnabled());
  EXPECT_EQ(stack().back(), "GamePlayedPage");
  // Finds the dialog that is visible now and passes over hidden ones. The cast gives both returns
  // the same type, which the lambda needs to deduce its own.
  const auto completion = [this] {
    for (auto* d : window.findChildren<KitDialog*>())
      if (d->isVisible()) return d;
    return static_cast<KitDialog*>(nullptr);
  };
  ASSERT_NE(completion(), nullptr) << "no \"Lets Go!\" dialog";
  // The pause before leaving runs on the manual clock, so the dialog stays up until this line.
  clock.advance(GamePlayedPage::kCompletionPause);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stack() == std::vector<std::string>{"BottomNavPage"}; }, 2000));
  // The dialog closes with the picker: it must not stay over the shell.
  EXPECT_TRUE(QTest::qWaitFor([&] { return completion() == nullptr; }, 2000));
  const QVariantMap args = nav().currentRoute()->arguments();
  EXPECT_EQ(args.value("routeFrom").toString(), "Create profile");
  EXPECT_EQ(args.value("requestId").toInt(), 0);
  // Login, chooser and picker have all left the stack, so there is no way back from the shell into
  // the onboarding.
  EXPECT_FALSE(nav().canPop());
}

TEST_F(PreferencesTest, UpdatePreferencesReplacesTheChooserWithThePicker) {
  // The page under the chooser must still be there at the end, which shows that just the chooser
  // was replaced.
  nav().pushNamed("LoginPage");
  ChooseGameGenrePage* page = nullptr;
  nav().registerPage("ChooseGameGenrePage", [&](const QVariantMap&) {
    return page = new ChooseGameGenrePage(accountServices(), false, true, genres);
  });
  nav().registerPage("GamePlayedPage", [this](const QVariantMap&) {
    return new GamePlayedPage(accountServices(), false, true, std::nullopt, GamePlayedBloc::Deps{games, &clock});
  });
  nav().pushNamed("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", true}});
  window.show();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->nextButton()->text(), "Next");
  waitState(page->bloc(), [](const auto& s) { return s.genres.size() == 3; });
  page->bloc().add(ToggleGenreSelection{1});
  waitState(page->bloc(), [](const auto& s) { return s.selectedCount() == 1; });
  page->pressNext();
  // In onboarding the chooser stays below the picker; here the picker takes its place, so going
  // back from it leads straight to the page underneath.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return stack() == (std::vector<std::string>{"LoginPage", "GamePlayedPage"});
      },
      2000));
  // Changing preferences later must not touch the progress of the onboarding.
  EXPECT_NE(testing_support::waitFor(prefs().getOnboardingStep()), "genres_played");
}

// Saving from the profile tab confirms with the preferences dialog (green tick, "Done"); "Done"
// closes it and the page goes back to the profile.
TEST_F(PreferencesTest, SavingFromTheProfileConfirmsWithDone) {
  nav().pushNamed("LoginPage");
  // Saved before a page is pushed; each round must end with exactly this stack.
  const std::vector<std::string> below = stack();
  for (const bool gamesPage : {false, true}) {
    SCOPED_TRACE(gamesPage ? "played games" : "genres");
    nav().registerPage("ChooseGameGenrePage", [this](const QVariantMap&) {
      return new ChooseGameGenrePage(accountServices(), true, true, genres);
    });
    nav().registerPage("GamePlayedPage", [this](const QVariantMap&) {
      return new GamePlayedPage(accountServices(), true, true, std::nullopt, GamePlayedBloc::Deps{games, &clock});
    });
    // A fresh variable in each round, so a result from the first page cannot count for the second.
    QVariant popped;
    nav().pushNamed(gamesPage ? "GamePlayedPage" : "ChooseGameGenrePage",
                    QVariantMap{{"isFromEditProfile", true}, {"isFromUpdatePreference", true}},
                    [&popped](const QVariant& result) { popped = result; });
    window.show();
    QAbstractButton* save = nullptr;
    if (gamesPage) {
      auto* page = qobject_cast<GamePlayedPage*>(nav().currentPage());
      ASSERT_TRUE(page);
      save = page->finishButton();
    } else {
      auto* page = qobject_cast<ChooseGameGenrePage*>(nav().currentPage());
      ASSERT_TRUE(page);
      waitState(page->bloc(), [](const auto& s) { return s.genres.size() == 3; });
      // The genre page refuses an empty choice, so a genre is ticked before saving. The games page
      // needs no such step.
      page->bloc().add(ToggleGenreSelection{1});
      waitState(page->bloc(), [](const auto& s) { return s.selectedCount() == 1; });
      save = page->nextButton();
    }
    QTest::mouseClick(save, Qt::LeftButton);
    // Looked up inside the wait and kept afterwards, because the dialog only appears once the
    // update has succeeded.
    KitDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          dialog = window.findChild<KitDialog*>("UpdateGenreRecentGamesDialog");
          return dialog && dialog->isVisible();
        },
        2000));
    // The image is recognised by its asset reference, so the check does not depend on how it is
    // drawn.
    bool tick = false;
    for (auto* image : dialog->findChildren<NetworkImageView*>())
      tick = tick || image->source().ref == "assets/images/green_tick.svg";
    EXPECT_TRUE(tick);
    QStringList texts;
    for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Profile Updated!")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains(kPreferencesSavedMessage));
    auto* done = dialog->findChild<QAbstractButton*>("PreferencesButton");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text(), "Done");
    EXPECT_EQ(stack().back(), gamesPage ? "GamePlayedPage" : "ChooseGameGenrePage");  // stays until Done
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stack() == below; }, 2000));
    // The page hands true back to whoever pushed it, which tells the profile that something was
    // saved.
    EXPECT_EQ(popped, QVariant(true));
    // "Done" must remove the dialog itself, not only the page under it.
    EXPECT_EQ(window.findChild<KitDialog*>("UpdateGenreRecentGamesDialog"), nullptr);
  }
}

}  // namespace

namespace {

// The widget's rectangle in window coordinates, so widgets with different parents can be compared.
QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint()), w->size()); }

// Tabs on from `from` until `until` takes the focus; the names of the stops on the way.
QStringList tabStops(QWidget* from, QWidget* until) {
  from->setFocus(Qt::TabFocusReason);
  QStringList stops;
  // Sixty presses at most, so a button that cannot be reached ends the loop instead of hanging the
  // test. The list leaves out `from` and ends with `until` if that was reached.
  for (int i = 0; i < 60 && QApplication::focusWidget() != until; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    stops << QApplication::focusWidget()->objectName();
  }
  return stops;
}

// Checks the look of the button and that it is as wide as the search field, by comparing their
// left and right edges in the window.
void expectKitButtonAcross(CustomButton* button, QWidget* search) {
  EXPECT_EQ(button->decoration().fill, kit::colour::purple());
  // An invalid second colour means a plain fill with no gradient.
  EXPECT_FALSE(button->decoration().gradientBottom.isValid());
  EXPECT_EQ(button->decoration().radius, kit::size::buttonRadius);
  // Button and search field span the same column.
  EXPECT_EQ(inWindow(button).left(), inWindow(search).left());
  EXPECT_EQ(inWindow(button).right(), inWindow(search).right());
}

}  // namespace

// Both pages read downwards from the keyboard, also after their lists were rebuilt: search, every
// row, then the button, which is the kit's purple one across the column. The toast a press
// brings stands clear of the button.
TEST_F(PreferencesTest, PagesReadDownToTheirButtonAndToastsLeaveItInSight) {
  // The window has to be on the screen before keys are sent, since the Tab walk relies on real
  // keyboard focus.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  nav().registerPage("ChooseGameGenrePage", [this](const QVariantMap&) {
    return new ChooseGameGenrePage(accountServices(), false, false, genres);
  });
  nav().pushNamed("ChooseGameGenrePage", QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}});
  auto* genrePage = qobject_cast<ChooseGameGenrePage*>(nav().currentPage());
  waitState(genrePage->bloc(), [](const auto& s) { return s.genres.size() == 3; });
  QCoreApplication::processEvents();
  QTest::keyClicks(genrePage->searchBox(), "s");               // the list is rebuilt: Shooter and Puzzle
  QTest::keyClick(genrePage->searchBox(), Qt::Key_Backspace);  // and again: all three
  QCoreApplication::processEvents();
  // Each genre is followed by its own sub-genres, so a row built again must also take its old
  // place in the tab order. Action has none and leads straight to genre 2.
  EXPECT_EQ(
      tabStops(genrePage->searchBox(), genrePage->nextButton()),
      (QStringList{"genre-1", "genre-2", "subgenre-2-21", "subgenre-2-22", "genre-3", "subgenre-3-31", "NextButton"}));
  expectKitButtonAcross(genrePage->nextButton(), genrePage->searchBox());

  QTest::mouseClick(genrePage->nextButton(), Qt::LeftButton);  // nothing chosen: a toast
  // The overlay belongs to the window and not to a page, so the same one serves the games page
  // further down.
  ToastOverlay* toasts = ToastOverlay::of(&window);
  ASSERT_EQ(toasts->toasts().size(), 1u);
  EXPECT_EQ(toasts->toasts()[0].text, "Please select at least one genre.");
  // An empty area intersects nothing, so without this check the next one would pass with no toast
  // placed at all.
  EXPECT_FALSE(toasts->toastArea().isEmpty());
  EXPECT_FALSE(toasts->toastArea().intersects(inWindow(genrePage->nextButton())));

  // Only calls with a name fail, so the games page still gets its list and the error comes later
  // from the search.
  games->failSearch = true;
  nav().registerPage("GamePlayedPage", [this](const QVariantMap&) {
    return new GamePlayedPage(accountServices(), false, false, std::nullopt, GamePlayedBloc::Deps{games, &clock});
  });
  nav().pushNamed("GamePlayedPage", QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", false}});
  auto* gamesPage = qobject_cast<GamePlayedPage*>(nav().currentPage());
  waitState(gamesPage->bloc(), [](const auto& s) { return s.filteredGames.size() == 2; });
  // The chip is created after the rest of the page, yet it must come before the search field in
  // the tab order.
  gamesPage->bloc().add(SelectGame{Game{"7", "pop seven"}});  // a chosen chip, rebuilt after the page
  waitState(gamesPage->bloc(), [](const auto& s) { return s.selectedGames.size() == 1; });
  QCoreApplication::processEvents();
  // Starts at the back arrow, above the chips, so the walk passes them on its way to the search
  // field.
  const QStringList stops = tabStops(gamesPage->findChild<QAbstractButton*>("BackButton"), gamesPage->finishButton());
  const auto at = [&](const QString& name) { return stops.indexOf(name); };
  // indexOf gives -1 for a name that is not there, so the search field must be found before its
  // place is compared with others.
  ASSERT_GE(at("SearchBox"), 0) << stops.join(' ').toStdString();
  EXPECT_LT(at(gamesPage->findChild<RemovableChip*>()->closeButton()->objectName()), at("SearchBox"));
  EXPECT_LT(at("SearchBox"), at("game-7"));
  EXPECT_LT(at("game-7"), at("game-8"));
  EXPECT_EQ(stops.back(), "FinishButton");
  expectKitButtonAcross(gamesPage->finishButton(), gamesPage->searchBox());
  QTest::keyClicks(gamesPage->searchBox(), "zz");
  // Moves the clock by the whole delay at once, which lets the typed search go out and fail.
  clock.advance(GamePlayedBloc::kSearchDebounce);
  waitState(gamesPage->bloc(), [](const auto& s) { return s.updating == Result::error; });
  QCoreApplication::processEvents();
  // The toast from the genre page is still in the overlay, since the clock there was not waited
  // out, so the new one is the second.
  ASSERT_EQ(toasts->toasts().size(), 2u);
  EXPECT_EQ(toasts->toasts()[1].text, "search is down");
  EXPECT_FALSE(toasts->toastArea().intersects(inWindow(gamesPage->finishButton())));
}
