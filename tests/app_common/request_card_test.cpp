/*
 * Checks how a playtest request turns into a card, first as derived data and then as drawn pixels.
 * One builder, item(), makes a filled-in request that each test adjusts before handing it to
 * deriveRequestCard or to a RequestCard widget. The model tests compare the derived flags and
 * texts, and one of them also sends clicks and a key press to live cards. The drawing tests grab
 * the shown card into an image and sample single pixels, so they depend on the exact card size.
 * The expected dates hold only where local time is far enough ahead of UTC, as at +05:30.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include "app/common/dialog_helper.h"
#include "app/common/request_card.h"
#include "app/theme/kit_theme.h"
#include "app_config/support/loopback_http_server.h"
#include "pixels.h"

namespace {

// Builds a fresh item per call, so a test can change its copy without touching other cases. An
// optional passed as std::nullopt stays absent in the item, which lets the tests tell "absent"
// apart from "false".
PlaytestItem item(std::optional<RequestType> type, std::optional<SessionType> session,
                  std::optional<PlaytestAvailabilityStatus> availability, std::optional<bool> canPlay = std::nullopt) {
  PlaytestItem it;
  it.request = PlaytestRequestDetail{};
  it.request->id = 42;
  it.request->requestType = type;
  it.request->sessionType = session;
  it.request->availabilityStatus = availability;
  it.request->projectName = "Project Nova";
  it.request->game = PlaytestGame{};
  it.request->game->name = "Star Miner";
  // Gives 45.5 minutes when read as seconds. The duration chip is expected to say "45min", so the
  // half minute is dropped, not rounded up.
  it.request->duration = 2730;
  it.request->startTime = 1709596800;  // 2024-03-05 00:00 UTC, 05:30 in Kolkata
  it.response = PlaytestResponse{};
  it.response->canPlayOnDevice = canPlay;
  return it;
}

using RT = RequestType;
using ST = SessionType;
using AS = PlaytestAvailabilityStatus;

}  // namespace

TEST(RequestCardModel, BlockedElsewhereAndWhatATapDoes) {
  struct Case {
    const char* name;
    PlaytestItem item;
    bool blocked;
  };
  // Blocking needs three things at once: canPlayOnDevice is present and false, the request is
  // active, and it is not a survey. The last two rows each break one of these conditions while
  // canPlayOnDevice stays false.
  const Case cases[] = {
      {"can play absent", item(RT::playtest, ST::longitudinal, AS::active), false},
      {"can play true", item(RT::playtest, ST::longitudinal, AS::active, true), false},
      {"false and active", item(RT::playtest, ST::longitudinal, AS::active, false), true},
      {"false and past", item(RT::playtest, ST::longitudinal, AS::past, false), false},
      {"false and survey", item(RT::survey, ST::survey, AS::active, false), false},
  };
  for (const auto& c : cases) {
    const RequestCardModel m = deriveRequestCard(c.item, 0);
    EXPECT_EQ(m.blockedElsewhere, c.blocked) << c.name;
    EXPECT_EQ(m.showDeviceStrip, c.blocked) << c.name;
  }

  // Declared before the cards because it is their parent. Locals are destroyed in reverse order,
  // so each card detaches from the host first; a host destroyed earlier would try to delete cards
  // that live on the stack.
  QWidget host;
  host.resize(800, 600);
  host.show();
  std::vector<int64_t> taps;
  RequestCard open(
      item(RT::playtest, ST::singleSession, AS::active), [&](QWidget*, int64_t id) { taps.push_back(id); }, 0, 220, 140,
      &host);
  QTest::mouseClick(&open, Qt::LeftButton);
  // An item without a request still reacts to a tap and reports id 0. Using the Return key here
  // also shows that the keyboard triggers the same callback as the mouse.
  PlaytestItem noRequest;
  RequestCard empty(
      noRequest, [&](QWidget*, int64_t id) { taps.push_back(id); }, 0, 220, 140, &host);
  QTest::keyClick(&empty, Qt::Key_Return);
  EXPECT_EQ(taps, (std::vector<int64_t>{42, 0}));

  RequestCard blocked(
      item(RT::playtest, ST::longitudinal, AS::active, false), [&](QWidget*, int64_t id) { taps.push_back(id); }, 0,
      220, 140, &host);
  QTest::mouseClick(&blocked, Qt::LeftButton);
  // The count stays at the two earlier taps: a blocked card opens a warning dialog in place of
  // running the callback.
  EXPECT_EQ(taps.size(), 2u);
  // The dialog is looked up among the host's descendants, so the cards need that parent for this
  // search to find it.
  QPointer<KitDialog> warning = host.findChild<KitDialog*>();
  ASSERT_TRUE(warning);
  EXPECT_NE(warning->findChild<PlaytestWarningDialog*>(), nullptr);
  EXPECT_FALSE(warning->isDismissible());
  warning->closeDialog();
}

TEST(RequestCardModel, ChipsTagsTitleAndBottomLinePerKind) {
  struct Case {
    const char* name;
    PlaytestItem item;
    bool newChip, durationChip;
    std::vector<std::string> tags;
    std::string title;
    RequestCardModel::Bottom bottom;
    std::string bottomText;
  };
  // The mock has three attempts and is derived below with 2 as the second argument, giving
  // "RETRIES: 2/3" in place of the start date that the other upcoming request shows.
  PlaytestItem mock = item(RT::playtest, ST::singleSession, AS::upcoming);
  mock.request->isMock = true;
  mock.request->mockRequestAttempts = 3;
  PlaytestItem past = item(RT::playtest, ST::singleSession, AS::past);
  past.response->statusToDisplay = "NOT_APPROVED";
  const Case cases[] = {
      {"mock", mock, true, true, {"Playtest"}, "Star Miner", RequestCardModel::Bottom::retries, "RETRIES: 2/3"},
      {"screener",
       item(RT::screener, ST::singleSession, AS::active),
       true,
       false,
       {"Screener Survey"},
       "Project Nova",
       RequestCardModel::Bottom::status,
       ""},
      {"concept test",
       item(RT::playtest, ST::conceptTest, AS::active),
       false,
       false,
       {"Concept Test"},
       "Star Miner",
       RequestCardModel::Bottom::startDate,
       "05 Mar ‘’24"},
      {"both",
       item(RT::both, ST::singleSession, AS::upcoming),
       true,
       true,
       {"Playtest", "", "Survey"},
       "Star Miner",
       RequestCardModel::Bottom::startDate,
       "05 Mar ‘’24"},
      {"past not approved",
       past,
       false,
       true,
       {"Playtest"},
       "Star Miner",
       RequestCardModel::Bottom::status,
       "Playtest Not approved"},
      {"survey",
       item(RT::survey, ST::survey, AS::active),
       false,
       false,
       {"Survey"},
       "Star Miner",
       RequestCardModel::Bottom::startDate,
       "05 Mar ‘’24"},
  };
  for (const auto& c : cases) {
    const RequestCardModel m = deriveRequestCard(c.item, 2);
    EXPECT_EQ(m.showNewChip, c.newChip) << c.name;
    EXPECT_EQ(m.showDurationChip, c.durationChip) << c.name;
    EXPECT_EQ(m.tags, c.tags) << c.name;
    EXPECT_EQ(m.title, c.title) << c.name;
    EXPECT_EQ(m.bottom, c.bottom) << c.name;
    EXPECT_EQ(m.bottomText, c.bottomText) << c.name;
  }
  // Tag text and tag visibility are separate: the table above expects the mock to carry a
  // "Playtest" tag, yet showTags is false. The mock also counts as active although its
  // availability is upcoming.
  const RequestCardModel m = deriveRequestCard(mock, 2);
  EXPECT_FALSE(m.showTags);
  EXPECT_TRUE(m.showActive);
  EXPECT_EQ(deriveRequestCard(past, 0).bottomColour, QColor(0xBE, 0x52, 0x4C));
  EXPECT_EQ(deriveRequestCard(item(RT::playtest, ST::singleSession, AS::active), 0).durationText, "▸ 45min");
}

TEST(RequestCardModel, RingAndRewards) {
  // The fraction is completed days over total days, held between 0 and 1: 1 of 4 gives 0.25, while
  // 9 of 4 would give 2.25 and is cut to 1.
  auto ring = [](std::optional<int64_t> days, std::optional<int64_t> done, ST session = ST::longitudinal) {
    PlaytestItem it = item(RT::playtest, session, AS::active);
    it.request->playtestDays = days;
    it.request->daysCompleted = done;
    return deriveRequestCard(it, 0);
  };
  EXPECT_DOUBLE_EQ(ring(4, 1).ringFraction, 0.25);
  EXPECT_DOUBLE_EQ(ring(4, 9).ringFraction, 1.0);  // clamped
  EXPECT_DOUBLE_EQ(ring(0, 3).ringFraction, 0.0);  // no days: empty, not infinite
  EXPECT_DOUBLE_EQ(ring(-2, 3).ringFraction, 0.0);
  EXPECT_DOUBLE_EQ(ring(4, -1).ringFraction, 0.0);
  EXPECT_DOUBLE_EQ(ring(std::nullopt, 1).ringFraction, 1.0);  // absent days count as 1
  EXPECT_EQ(ring(std::nullopt, 1).ringCentre, "0");
  EXPECT_EQ(ring(5, 1, ST::multiSession).ringLabel, "Sessions");
  EXPECT_EQ(ring(5, 1).ringLabel, "Days");
  EXPECT_TRUE(ring(5, 1).showRing);
  EXPECT_FALSE(ring(5, 1, ST::singleSession).showRing);
  // These inputs match the "false and past" row of the first test, so the card does not count as
  // blocked elsewhere. Its ring and duration chip are hidden all the same.
  PlaytestItem blocked = item(RT::playtest, ST::longitudinal, AS::past, false);
  EXPECT_FALSE(deriveRequestCard(blocked, 0).showRing);
  EXPECT_FALSE(deriveRequestCard(blocked, 0).showDurationChip);

  auto rewards = [](std::optional<double> amount, std::optional<std::string> currency) {
    PlaytestItem it = item(RT::playtest, ST::singleSession, AS::active);
    it.request->incentivePerTester = amount;
    it.request->incentiveCurrency = currency;
    return deriveRequestCard(it, 0);
  };
  // Amounts from a thousand are shortened, so 1500 becomes 1.5K. Below that the fraction is cut
  // off: 999.9 stays 999 and does not round up to 1000. A missing currency leaves the bare number,
  // and a zero or absent amount hides the rewards.
  EXPECT_EQ(rewards(1500, "$").rewardsAmount, "$1.5K");
  EXPECT_EQ(rewards(999.9, "€").rewardsAmount, "€999");
  EXPECT_EQ(rewards(25, std::nullopt).rewardsAmount, "25");
  EXPECT_FALSE(rewards(0, "$").showRewards);
  EXPECT_FALSE(rewards(std::nullopt, "$").showRewards);
}

TEST(RequestCardModel, DeviceStripWithoutADeviceName) {
  PlaytestItem it = item(RT::playtest, ST::singleSession, AS::active, false);
  EXPECT_EQ(deriveRequestCard(it, 0).deviceStripText, "Session Active on another device");
  it.response->devicePlayingOn = "DESKTOP-7";
  EXPECT_EQ(deriveRequestCard(it, 0).deviceStripText, "Session Active on DESKTOP-7");
}

TEST(RequestCardModel, DateUsesEnglishMonthsInLocalTime) {
  // Holds the current default locale, which is process-wide and must be put back for later tests.
  // The checks in between are EXPECTs, so a mismatch does not skip the restore.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(formatCardDate(1709596800), "05 Mar ‘’24");
  // 20:00 UTC on 4 March is already 5 March at +05:30.
  EXPECT_EQ(formatCardDate(1709582400), "05 Mar ‘’24");
  QLocale::setDefault(before);
}

// A cover wider than the card, as games' covers are: it shows whole, stretched into the card, its
// lower edge (where a cover carries the game's name) above the "Active" label rather than under it.
TEST(RequestCard, ShowsTheWholeCoverAboveTheActiveLabel) {
  using testing_support::nearColour;
  // Each side band is 48 of 640 columns, about 10 pixels on a 144-wide card, so x = 4 and x = 139
  // fall inside them. Scaling to fill 124 rows with the proportions kept would make the cover
  // about 198 wide and crop some 27 pixels per side, losing both bands.
  QImage cover(640, 400, QImage::Format_RGB32);
  cover.fill(QColor(0x40, 0x40, 0x40));
  {
    // The inner scope ends the painter before the image is saved.
    QPainter p(&cover);
    p.fillRect(0, 0, 48, 400, Qt::magenta);   // the left edge
    p.fillRect(592, 0, 48, 400, Qt::cyan);    // the right edge
    p.fillRect(0, 352, 640, 48, Qt::yellow);  // the bottom band
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  cover.save(&buffer, "PNG");
  testing_support::LoopbackHttpServer server;
  server.answerWith(200, png.toStdString(), "image/png");
  const QString url = QString::fromStdString(server.baseUrl()) + "/cover.png";
  NetworkImageCache images;

  struct Case {
    const char* name;
    AS availability;
    int pictureBottom;  // the lowest row the picture reaches
  };
  // With the "Active" label the last 20 of the 144 rows are taken and the picture ends at row 123.
  // A past request has no label, so the picture runs to row 143.
  for (const Case& c : {Case{"active", AS::active, 123}, Case{"past", AS::past, 143}}) {
    SCOPED_TRACE(c.name);
    PlaytestItem it = item(RT::playtest, ST::singleSession, c.availability);
    it.request->game->image = url.toStdString();
    RequestCard card(it, {}, 0, 144, 144, nullptr, &images);
    card.show();
    // Waiting runs the event loop, which lets the download proceed. The ASSERT stops the test here
    // if the image never arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !images.image(QUrl(url), QSize(4096, 4096)).isNull(); }, 10000));
    QImage shot;
    // A cached image need not be painted yet, so the card is grabbed again until the left band
    // appears. The last grab stays in shot and serves the checks below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          shot = card.grab().toImage();
          return nearColour(shot.pixelColor(4, 60), Qt::magenta, 12);
        },
        5000))
        << "the cover's left edge is cut off";
    EXPECT_TRUE(nearColour(shot.pixelColor(139, 60), Qt::cyan, 12)) << "the cover's right edge is cut off";
    EXPECT_TRUE(nearColour(shot.pixelColor(72, c.pictureBottom - 3), Qt::yellow, 12))
        << "the cover's lower edge is hidden";
    // The yellow band is 12% of the picture's height, about 15 rows of 124 or 17 of 144. Three
    // rows up is therefore inside it and twenty rows up is outside, which would fail if the
    // picture were stretched past its visible area.
    EXPECT_FALSE(nearColour(shot.pixelColor(72, c.pictureBottom - 20), Qt::yellow, 12));
    if (c.availability == AS::active) {
      EXPECT_TRUE(nearColour(shot.pixelColor(72, 126), kit::colour::green(), 12));
      EXPECT_TRUE(nearColour(shot.pixelColor(72, 141), kit::colour::green(), 12));
    }
  }
}

// The rewards corner sits above the "Active" label: the label keeps its full green along its
// whole width, and the rewards still show.
TEST(RequestCard, RewardsStayAboveTheActiveLabel) {
  using testing_support::nearColour;
  PlaytestItem it = item(RT::playtest, ST::singleSession, AS::active);
  it.request->incentivePerTester = 1500;
  it.request->incentiveCurrency = "$";
  RequestCard card(it, {}, 0, 144, 144);
  card.show();
  const QImage shot = card.grab().toImage();
  // The samples run from edge to edge and from near the label's top to near its bottom, so shading
  // that spills over from the rewards corner on the right would show up.
  for (int x : {8, 72, 120, 139})
    for (int y : {126, 133, 141})
      EXPECT_TRUE(nearColour(shot.pixelColor(x, y), kit::colour::green(), 12)) << x << "," << y;
  // The shade of the rewards corner darkens the picture's corner just above the label.
  PlaytestItem plain = it;
  // Clearing the amount is enough to hide the rewards even though the currency stays set. The two
  // cards then differ in nothing else, so a differing pixel at the same spot comes from the
  // rewards corner.
  plain.request->incentivePerTester.reset();
  RequestCard without(plain, {}, 0, 144, 144);
  without.show();
  const QImage bare = without.grab().toImage();
  EXPECT_NE(shot.pixelColor(139, 118), bare.pixelColor(139, 118));
}
