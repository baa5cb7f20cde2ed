// The preference pages against a fake service that answers thousands of entries: the page shows
// at once with what is in view, is never wider than its window, builds the rest as the tester
// scrolls with the wheel, and takes memory for what it shows, not for all of the answer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "app/account/choose_game_genre_page.h"
#include "app/account/game_played_page.h"
#include "app/account/preference_widgets.h"
#include "app_remote/support/fake_service.h"
#include "streaming_server.h"

using namespace account;
using namespace testing_support;

namespace {

class LongPreferenceLists : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
  }
  static void showIn(QWidget& page) {
    page.resize(1184, 740);
    page.show();
  }
  // One notch of the wheel down over the middle of `area`.
  static void wheelDown(QScrollArea* area) {
    QWidget* viewport = area->viewport();
    const QPointF at(viewport->width() / 2, viewport->height() / 2);
    QWheelEvent e(at, viewport->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(viewport, &e);
  }
  // Nothing of the page lies beyond its window: no sideways scrolling, no widget wider than it.
  static void expectWithinWindow(QWidget& page) {
    for (auto* area : page.findChildren<QScrollArea*>()) {
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
      if (area->widget()) {
        EXPECT_LE(area->widget()->width(), area->viewport()->width());
      }
    }
    EXPECT_LE(page.width(), 1184);
  }
};

// 1 500 genres of 4 sub-genres each: the sections in view are built, the wheel builds the rest
// down to the last one, a choice made far down shows on its chip and in the count, and the page
// holds a small part of the memory the whole tree of widgets would take.
TEST_F(LongPreferenceLists, GenrePageBuildsTheSectionsInViewAndTheRestAsTheWheelGoesDown) {
  constexpr int kGenres = 1500;
  Json genres = Json::array();
  for (int g = 0; g < kGenres; ++g) {
    Json subs = Json::array();
    for (int k = 0; k < 4; ++k)
      subs.push_back({{"id", 100000 + g * 10 + k},
                      {"name", "Sub " + std::to_string(g) + "." + std::to_string(k)},
                      {"parentId", g + 1}});
    genres.push_back({{"id", g + 1}, {"name", "Genre " + std::to_string(g)}, {"displayOrder", g}, {"subgenres", subs}});
  }
  // One name of 3.5 MB (the answer stays within the 4 MiB an answer may take): cut where the
  // model reads it, and elided on its one line.
  genres[1]["name"] = std::string(3500 * 1000, 'w');
  service().setState({{"genres", genres}});

  const int64_t before = residentBytes();
  ChooseGameGenrePage page(services().accountServices(), false, false);
  showIn(page);
  auto ticks = [&] { return page.findChildren<TickRow*>(); };
  ASSERT_TRUE(pumpUntil([&] { return !ticks().isEmpty(); }, std::chrono::seconds(30)));
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  const qsizetype first = ticks().size();
  EXPECT_GT(first, 3);
  EXPECT_LT(first, 100);
  EXPECT_LT(residentBytes() - before, 60 << 20);
  expectWithinWindow(page);

  auto* area = page.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  // The wheel, a notch at a time, builds more sections as the view nears their end.
  qsizetype seen = first;
  int grew = 0;
  for (int i = 0; i < 400 && grew < 3; ++i) {
    wheelDown(area);
    pumpUntil([] { return false; }, std::chrono::milliseconds(1));
    const qsizetype now = ticks().size();
    grew += now > seen;
    seen = now;
  }
  EXPECT_EQ(grew, 3);
  // End, again and again, reaches the last genre, slice by slice.
  for (int i = 0; i < 5000 && !page.findChild<TickRow*>("genre-1500"); ++i) {
    QTest::keyClick(area->verticalScrollBar(), Qt::Key_End);
    pumpUntil([] { return false; }, std::chrono::milliseconds(1));
  }
  ASSERT_NE(page.findChild<TickRow*>("genre-1500"), nullptr) << "the list never reached the last genre";
  EXPECT_EQ(ticks().size(), kGenres);
  expectWithinWindow(page);

  // A sub-genre of the last genre, chosen where it is: its chip fills and the count says so.
  auto* chip = page.findChild<OptionChip*>("subgenre-1500-114992");
  ASSERT_NE(chip, nullptr);
  // A chosen chip is filled and its label bold.
  EXPECT_FALSE(chip->font().bold());
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return page.findChild<OptionChip*>("subgenre-1500-114992")->font().bold(); }));
  EXPECT_EQ(page.findChild<TickRow*>("genre-1500")->mark(), TickRow::Mark::partial);
  EXPECT_EQ(ticks().size(), kGenres) << "a choice built the list again";
  auto* count = page.findChild<QLabel*>("SelectedCount");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "Selected Genre(1)");
  // A search keeps to the sections in view too.
  page.searchBox()->setText("Sub 14");
  ASSERT_TRUE(pumpUntil([&] { return page.findChild<TickRow*>("genre-15") != nullptr; }));
  pumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_LT(ticks().size(), 100);
}

// The picker asks for ten games: an answer of 3 000, for the popular games and for a search,
// shows ten rows.
TEST_F(LongPreferenceLists, GamePickerShowsTheTenGamesItAskedForWhateverTheAnswerHolds) {
  Json items = Json::array();
  for (int i = 0; i < 3000; ++i)
    items.push_back({{"id", std::to_string(5000 + i)}, {"name", "Game " + std::to_string(i)}});
  service().rules(
      Json::array({{{"path", "playtest/api/game/v1/games"},
                    {"times", -1},
                    {"status", 200},
                    {"body", {{"success", true}, {"data", {{"items", items}, {"page", 1}, {"total", 3000}}}}}}}));
  const int64_t before = residentBytes();
  GamePlayedPage page(services().accountServices(), false, false, std::nullopt, {});
  showIn(page);
  auto rows = [&] { return page.findChildren<TickRow*>().size(); };
  ASSERT_TRUE(pumpUntil([&] { return rows() > 0; }, std::chrono::seconds(30)));
  pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(rows(), 10);
  EXPECT_NE(page.findChild<TickRow*>("game-5009"), nullptr);
  EXPECT_EQ(page.findChild<TickRow*>("game-5010"), nullptr);
  EXPECT_LT(residentBytes() - before, 60 << 20);

  page.findChild<QLineEdit*>("SearchBox")->setText("Game");
  ASSERT_TRUE(pumpUntil([&] { return service().count("playtest/api/game/v1/games") >= 2; }, std::chrono::seconds(5)));
  ASSERT_TRUE(pumpUntil([&] {
    auto* label = page.findChild<QLabel*>("ListLabel");
    return label && label->text() == "Search Results";
  }));
  EXPECT_EQ(rows(), 10);
  expectWithinWindow(page);
}

}  // namespace

namespace {

// A stored profile that lists 3 000 played games: the picker counts them all, builds the chips
// in view and the rest as the tester goes down, and a chip removed far down leaves the chips
// the tester went through standing.
TEST_F(LongPreferenceLists, PlayedGameChipsAreBuiltAsTheyComeIntoView) {
  constexpr int kGames = 3000;
  OnResponseCurrentUser user;
  user.user.id = 4217;
  user.user.username = "ada_plays";
  for (int i = 0; i < kGames; ++i) user.user.gamesPlayedList.push_back({9000 + i, "Game " + std::to_string(i)});
  testing_support::waitFor(prefs().saveUser(user));

  GamePlayedPage page(services().accountServices(), true, true, std::nullopt, {});
  showIn(page);
  // The chips standing on the page (a removed one may wait a turn to be deleted).
  auto shownChips = [&] {
    QList<RemovableChip*> shown;
    for (auto* chip : page.findChildren<RemovableChip*>())
      if (chip->isVisibleTo(&page)) shown.push_back(chip);
    return shown;
  };
  auto chips = [&] { return shownChips().size(); };
  auto count = [&] {
    auto* label = page.findChild<QLabel*>("SelectedCount");
    return label ? label->text() : QString();
  };
  ASSERT_TRUE(pumpUntil([&] { return count() == "Selected Games(3000)"; }, std::chrono::seconds(30)));
  ASSERT_TRUE(pumpUntil([&] { return page.findChildren<TickRow*>().size() > 0; }));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  const qsizetype first = chips();
  EXPECT_GT(first, 10);
  EXPECT_LT(first, 400);
  expectWithinWindow(page);

  auto* area = page.findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  auto chipOf = [&](const QString& name) -> RemovableChip* {
    for (auto* chip : shownChips())
      if (chip->closeButton()->accessibleName() == "Remove " + name) return chip;
    return nullptr;
  };
  for (int i = 0; i < 5000 && !chipOf("Game 2999"); ++i) {
    QTest::keyClick(area->verticalScrollBar(), Qt::Key_End);
    QCoreApplication::processEvents();
  }
  ASSERT_NE(chipOf("Game 2999"), nullptr) << "the chips never reached the last game";
  EXPECT_EQ(chips(), kGames);

  QTest::mouseClick(chipOf("Game 2990")->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return count() == "Selected Games(2999)"; }));
  EXPECT_EQ(chipOf("Game 2990"), nullptr);
  EXPECT_NE(chipOf("Game 2999"), nullptr);
  EXPECT_EQ(chips(), kGames - 1);

  // A game ticked in the list joins the chips at their end, the others left standing.
  QPointer<RemovableChip> standing = chipOf("Game 0");
  TickRow* listed = page.findChildren<TickRow*>().front();
  const QString name = listed->text();
  QTest::mouseClick(listed, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return count() == "Selected Games(3000)"; }));
  ASSERT_NE(chipOf(name), nullptr);
  EXPECT_EQ(shownChips().back(), chipOf(name));
  EXPECT_FALSE(standing.isNull());
}

}  // namespace
