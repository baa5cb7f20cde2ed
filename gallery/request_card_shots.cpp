/*
 * Builds one picture that lays out request cards in captioned cells, so that kinds and states of
 * requests can be compared side by side. A common sample supplies the fields, each case then
 * changes only what sets it apart, and a loop at the end turns the collected pairs into cards on a
 * grid. Changes to a sample must come before it is pushed, as the list keeps a copy.
 */
#include <QGridLayout>
#include <QLabel>

#include "app/common/request_card.h"
#include "app/theme/kit_theme.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

PlaytestItem sample(const char* name, RequestType type, SessionType session, PlaytestAvailabilityStatus availability) {
  PlaytestItem it;
  it.request = PlaytestRequestDetail{};
  it.request->id = 7;
  it.request->requestType = type;
  it.request->sessionType = session;
  it.request->availabilityStatus = availability;
  it.request->game = PlaytestGame{};
  it.request->game->name = name;
  it.request->duration = 2730;
  it.request->startTime = 1709596800;
  // Created for every sample, so the cases below can write through response without checking it.
  it.response = PlaytestResponse{};
  return it;
}

QWidget* cards(QWidget* page) {
  using RT = RequestType;
  using ST = SessionType;
  using AS = PlaytestAvailabilityStatus;
  std::vector<std::pair<QString, PlaytestItem>> items;

  auto rewards = sample("Star Miner", RT::playtest, ST::singleSession, AS::upcoming);
  rewards.request->incentivePerTester = 1500;
  rewards.request->incentiveCurrency = "$";
  items.push_back({"Upcoming, rewards", rewards});

  auto ring = sample("Harbor Lights: A Long Voyage Across Seven Seas", RT::both, ST::longitudinal, AS::active);
  ring.request->playtestDays = 5;
  ring.request->daysCompleted = 2;
  items.push_back({"Longitudinal, active, long title", ring});

  auto sessions = sample("Pixel Drift", RT::playtest, ST::multiSession, AS::inProgress);
  sessions.request->playtestDays = 4;
  sessions.request->daysCompleted = 3;
  sessions.response->status = PlaytestResponseStatus::rejected;
  items.push_back({"Multi-session, rejected", sessions});

  auto mock = sample("Practice Run", RT::playtest, ST::singleSession, AS::active);
  mock.request->isMock = true;
  mock.request->mockRequestAttempts = 3;
  items.push_back({"Mock", mock});

  // The only sample with no game name; its text is in projectName instead.
  auto screener = sample("", RT::screener, ST::singleSession, AS::active);
  screener.request->projectName = "Racing Habits Survey";
  items.push_back({"Screener", screener});

  auto blocked = sample("Cave Runner", RT::playtest, ST::longitudinal, AS::active);
  blocked.response->canPlayOnDevice = false;
  blocked.response->devicePlayingOn = "DESKTOP-7F3K";
  items.push_back({"Running on another device", blocked});

  auto past = sample("Moon Garden", RT::playtest, ST::singleSession, AS::past);
  past.response->statusToDisplay = "NOT_APPROVED";
  items.push_back({"Past, not approved", past});

  items.push_back({"Concept test", sample("Skyline Tactics", RT::playtest, ST::conceptTest, AS::active)});

  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(48, 40, 48, 40);
  grid->setHorizontalSpacing(40);
  grid->setVerticalSpacing(28);
  // Four cards to a row: item 5 goes to row 1, column 1.
  for (size_t i = 0; i < items.size(); ++i) {
    auto* card = new RequestCard(items[i].second, {}, 2, 250, 150);
    // Chosen by position: item 1 is the long title, and a case inserted before it would move the
    // mark.
    if (i == 1) card->setObjectName("focused");
    grid->addWidget(section(items[i].first, card), int(i / 4), int(i % 4), Qt::AlignTop | Qt::AlignLeft);
  }
  // Eight cards fill rows 0 and 1, so the empty row 2 takes the spare height and keeps them at the
  // top; a ninth card would land in it.
  grid->setRowStretch(2, 1);
  return nullptr;
}

}  // namespace

void addRequestCardShots(Shots& shots) { shots.push_back({"request_cards", cards}); }

}  // namespace gallery
