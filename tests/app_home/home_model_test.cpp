/*
 * Checks the functions that turn playtest, studio and notification records into what the home
 * screens show, then the layout of the real banner widget. The HomeModel and ShellModel tests feed
 * small hand-built records to free functions and compare the values returned, so they need neither
 * a service nor a window. The banner tests create widgets, so a QApplication must exist before
 * they run. They present a notification and read the result back from the banner's labels, found
 * by object name.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTextDocumentFragment>

#include "app/home/home_bloc.h"
#include "app/home/shell_model.h"
#include "app/home/widgets/notification_banner.h"

namespace {

// Without `created` the request has no creation date, which is how the sorting test gets an
// undated entry.
PlaytestItem item(int64_t id, PlaytestAvailabilityStatus a, std::optional<std::string> created = std::nullopt) {
  PlaytestItem i;
  i.request = PlaytestRequestDetail{};
  i.request->id = id;
  i.request->availabilityStatus = a;
  i.request->createdAt = created;
  return i;
}

// Keeps the order of the items, so a comparison checks sorting as well as membership. Both the
// request and its id are dereferenced unchecked, so each item must have them, as those from item()
// do.
std::vector<int64_t> ids(const std::vector<PlaytestItem>& items) {
  std::vector<int64_t> out;
  for (const auto& i : items) out.push_back(*i.request->id);
  return out;
}

}  // namespace

TEST(HomeModel, RequestListSectionsAndOrder) {
  using A = PlaytestAvailabilityStatus;
  // With nothing active or in progress the heading falls back to "NEW" and the upcoming requests
  // are listed, newest first: 3 (March) before 1 (January). The past request 2 is dropped.
  PlaytestRequestData upcomingOnly;
  upcomingOnly.playtestRequests = {item(1, A::upcoming, "2026-01-01"), item(2, A::past),
                                   item(3, A::upcoming, "2026-03-01")};
  auto list = homeRequestList(upcomingOnly);
  EXPECT_EQ(list.heading, "NEW");
  EXPECT_EQ(ids(list.items), (std::vector<int64_t>{3, 1}));

  // One active or in-progress request is enough to switch the list to "ACTIVE", and the upcoming
  // request 5 is then left out. Active and in-progress entries share a single order by date.
  PlaytestRequestData mixed;
  mixed.playtestRequests = {item(4, A::active), item(5, A::upcoming), item(6, A::inProgress, "2026-02-01"),
                            item(7, A::active, "2026-05-01")};
  list = homeRequestList(mixed);
  EXPECT_EQ(list.heading, "ACTIVE");
  EXPECT_EQ(ids(list.items), (std::vector<int64_t>{7, 6, 4}));  // no created_at goes last
}

TEST(HomeModel, MockRetries) {
  // A rejection counts only on the last day: on day 3 of 3 it raises the retries from 2 to 3 and
  // blocks, while on day 2 of 3 the count stays at 1. The text "null" is treated like no reason at
  // all.
  struct Case {
    std::optional<int64_t> attempts;
    std::optional<int64_t> ongoing;
    std::optional<std::string> reason;
    int64_t retries;
    bool blocked;
  } cases[] = {
      {3, 3, "Muted microphone", 3, true},
      {3, 3, std::nullopt, 2, false},
      {3, 3, "null", 2, false},
      {std::nullopt, std::nullopt, std::nullopt, 0, true},  // unknown attempts are used up
      {3, 2, "x", 1, false},
  };
  for (const auto& c : cases) {
    PlaytestItem mock = item(9, PlaytestAvailabilityStatus::active);
    mock.request->mockRequestAttempts = c.attempts;
    // Stays empty when the case has no ongoing day, so mockRetries also meets a missing status.
    std::optional<PlaytestStatusResponse> graph;
    if (c.ongoing) {
      graph.emplace();
      graph->ongoingDay = c.ongoing;
      PlaytestDayData day;
      day.rejectionReason = c.reason;
      // The day is keyed by the ongoing day's number as text, so the rejection belongs to the
      // current day and not to an earlier one.
      graph->dayWise = std::vector<std::pair<std::string, PlaytestDayData>>{{std::to_string(*c.ongoing), day}};
    }
    const MockRetries r = mockRetries(mock, graph);
    EXPECT_EQ(r.retries, c.retries);
    EXPECT_EQ(r.blocked, c.blocked);
  }
}

TEST(HomeModel, PlaytestTabsAndGrid) {
  using A = PlaytestAvailabilityStatus;
  // With nothing active or upcoming the page opens on tab 1. Request 3, of unknown status, appears
  // under neither "in progress" nor "past".
  auto tabs = classifyPlaytests({item(1, A::past), item(2, A::inProgress), item(3, A::unknown)});
  EXPECT_EQ(tabs.initialIndex, 1);
  EXPECT_EQ(ids(tabs.inProgress), (std::vector<int64_t>{2}));
  EXPECT_EQ(ids(tabs.past), (std::vector<int64_t>{1}));
  // Upcoming requests are filed with the active ones, in the order given and not by date.
  tabs = classifyPlaytests({item(4, A::upcoming), item(5, A::active)});
  EXPECT_EQ(tabs.initialIndex, 0);
  EXPECT_EQ(ids(tabs.active), (std::vector<int64_t>{4, 5}));
  // For a width of 800 the card is 384 wide and 0.9 times that high, 345.6. The aspect ratio is
  // not the card's own: it is that of a 400 by 435.6 cell, half the width by the card height plus
  // 90.
  const GridGeometry g = playtestGrid(800);
  EXPECT_DOUBLE_EQ(g.cardWidth, 384);
  EXPECT_DOUBLE_EQ(g.cardHeight, 345.6);
  EXPECT_DOUBLE_EQ(g.aspectRatio, 400 / 435.6);
}

TEST(HomeModel, StudiosAndNotificationRows) {
  StudioData blank, blocked, open;
  // A name of blanks counts as missing, so the display name falls back to the email, trimmed of
  // its spaces. With neither name nor email it is empty.
  blank.userOwnerName = "   ";
  blank.userOwnerEmail = " owner@studio.test ";
  blank.isUserBlocked = false;
  blocked.isUserBlocked = true;
  EXPECT_EQ(visibleStudios({blank, blocked, open}).size(), 1u);
  EXPECT_EQ(studioDisplayName(blank), "owner@studio.test");
  EXPECT_EQ(studioDisplayName(open), "");

  using K = NotificationRowAction::Kind;
  struct Case {
    // Json rather than a number because the kind matters: the number 35 gives an update, while the
    // string "35" is handled as an ordinary view of id 5.
    Json type;
    // Zero and a missing id both give the default action for type 1. Types 4 and 5 give a view
    // whose id is 0 although the entry carries 5.
    std::optional<int64_t> id;
    NotificationRowAction expected;
  } cases[] = {
      {27, 5, {}},
      {28, 5, {}},
      {1, 0, {}},
      {1, std::nullopt, {}},
      {35, 5, {K::update, 0}},
      {"35", 5, {K::view, 5}},
      {4, 5, {K::view, 0}},
      {5, 5, {K::view, 0}},
      {8, 5, {K::view, 5}},
  };
  for (const auto& c : cases) {
    NotificationResponse n;
    n.extraData = ExtraData{};
    n.extraData->type = c.type;
    n.extraData->id = c.id;
    EXPECT_EQ(notificationRowAction(n), c.expected) << c.type.dump();
  }
}

TEST(ShellModel, TabsBackRulesAndBanner) {
  EXPECT_EQ(shell::tabInfo(5).railItem, 1);
  EXPECT_EQ(shell::tabInfo(6).analyticsName, "Studio list");
  // An index that is no tab falls back to the home page.
  EXPECT_EQ(shell::tabInfo(42).page, "HomePage");
  EXPECT_EQ(shell::systemBack(3), shell::BackAction::selectHome);
  EXPECT_EQ(shell::systemBack(0), shell::BackAction::leaveScreen);
  EXPECT_EQ(shell::detailsBackArrow("Notification"), shell::BackAction::reopenShell);
  EXPECT_EQ(shell::detailsBackArrow("Homepage"), shell::BackAction::selectHome);

  // The same record is changed step by step, so fields set for one check are still there in the
  // next ones. At type 10 no session has been set yet, and the chip reads day 1.
  CustomData d;
  d.type = 10;
  EXPECT_EQ(shell::bannerChip(d)->text, "DAY 1 - Survey");
  d.type = 8;
  d.runningSession = 3;
  EXPECT_EQ(shell::bannerChip(d)->text, "DAY 3");
  d.type = 1;
  d.numberOfDays = 0;
  EXPECT_FALSE(shell::bannerCountChip(d));
  d.numberOfDays = 4;
  d.sessionType = "MULTI_SESSION";
  EXPECT_EQ(*shell::bannerCountChip(d), "4 Sessions");
  EXPECT_FALSE(shell::bannerActionLabel(2));
  EXPECT_EQ(*shell::bannerActionLabel(41), "Continue Playtest");
  EXPECT_EQ(shell::bannerHeight(std::string(25, 'x')), 130);
  EXPECT_EQ(shell::bannerHeight(std::string(26, 'x')), 144);

  using S = shell::StyledPiece::Style;
  // The pieces joined together give back the whole input: the spaces around a styled phrase stay
  // with the plain pieces.
  const auto pieces = shell::acceptedStyledText("Hi You've made it! Day 2 Accepted now");
  EXPECT_EQ(pieces, (std::vector<shell::StyledPiece>{{"Hi ", S::plain},
                                                     {"You've made it!", S::bold},
                                                     {" Day 2 ", S::plain},
                                                     {"Accepted", S::accepted},
                                                     {" now", S::plain}}));
  // The service's words never become markup.
  EXPECT_FALSE(shell::styledTextHtml({{"<img src=x>", S::plain}}, Qt::white).contains("<img"));
}

// The banner lays its texts out on the GUI thread: a megabyte of title or message, as one word
// or as words, comes from the socket cut to what a banner can show, and still ends in an
// ellipsis where the banner clamps it.
TEST(NotificationBannerView, LongTextsAreCutBeforeLayout) {
  QWidget host;
  host.resize(720, 300);
  host.show();
  std::string words;
  while (words.size() < 1000 * 1000) words += "harbour ";
  const std::string word(1000 * 1000, 'h');
  for (const std::string* text : std::initializer_list<const std::string*>{&words, &word}) {
    NotificationBanner banner({}, {}, &host);
    banner.setFixedWidth(720);
    NotificationData n;
    n.customData.type = 1;
    n.title = *text;
    n.message = *text;
    n.body = *text;
    // The trip through JSON matters: fromJson is the way a server message comes in, whereas `n`
    // itself still holds the full texts.
    banner.present(NotificationData::fromJson(n.toJson()), true);
    for (const char* name : {"BannerMessage", "BannerTitle"}) {
      SCOPED_TRACE(name);
      auto* label = banner.findChild<QLabel*>(name);
      ASSERT_TRUE(label);
      // The accessible name may be as long as the limit plus one character for the ellipsis; the
      // visible text checked below is clamped further.
      EXPECT_EQ(label->accessibleName().size(), qsizetype(json_read::kMaxShownChars) + 1);
      // A rich-text label's text() includes its markup, so it is reduced to plain text before its
      // characters are counted.
      const QString shown = label->textFormat() == Qt::RichText
                                ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                : label->text();
      EXPECT_LT(shown.size(), 1000);
      EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    }
  }
}

// The banner's card is 130 high, 144 for a title of more than 25 characters, and every text in it
// reads whole or ends in an ellipsis: the message at three lines, the title at two.
TEST(NotificationBannerView, CardHeightAndTextsThatEndInAnEllipsis) {
  QWidget host;
  host.resize(720, 300);
  host.show();
  // Counts the line breaks written into the label's text, not those a layout would add by
  // wrapping. U+2028 is turned into a newline first so that either separator splits.
  auto lines = [](const QLabel* l) {
    QString plain =
        l->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(l->text()).toPlainText() : l->text();
    plain.replace(QChar(0x2028), '\n');
    return plain.split('\n');
  };
  const std::string longMessage =
      "You've made it! Your recording of day two was Accepted and the studio thanks you for the clear comments you "
      "gave about the harbour level, the boats, the music and the lighthouse puzzle that took a while to solve, and "
      "it would like to hear more about the night levels tomorrow when the next day opens.";
  // The height follows the title's character count, not its lines: the second title has 26
  // characters and fits on one line, yet its card is already 144 high.
  struct Case {
    std::string title;
    int card;
    int titleLines;
    bool titleCut;
  } cases[] = {
      {std::string(25, 'x'), 130, 1, false},
      {"Harbor Lights: day 2 is in", 144, 1, false},
      {"Harbor Lights: the first chapter playtest of the long winter campaign, day two of three, with the night "
       "levels, the tide that changes the paths and the lighthouse puzzle",
       144, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    NotificationBanner banner({}, {}, &host);
    banner.setFixedWidth(720);
    NotificationData n;
    n.customData.type = 8;
    n.customData.icon = "";
    n.title = c.title;
    n.message = longMessage;
    banner.present(n, true);
    // Jumps the slide-in to its end, so the geometry below is the final one without waiting for
    // the animation.
    banner.slide()->setCurrentTime(banner.slide()->duration());
    QApplication::processEvents();
    EXPECT_EQ(banner.cardRect().height(), c.card);
    auto* message = banner.findChild<QLabel*>("BannerMessage");
    auto* title = banner.findChild<QLabel*>("BannerTitle");
    ASSERT_TRUE(message && title);
    const QStringList said = lines(message);
    EXPECT_EQ(said.size(), 3);
    EXPECT_TRUE(said.back().endsWith(QString::fromUtf8("\u2026"))) << said.back().toStdString();
    EXPECT_TRUE(said.front().startsWith("You've made it!"));
    const QStringList named = lines(title);
    EXPECT_EQ(named.size(), c.titleLines);
    // Compared both ways: a title that fits must not end in an ellipsis either.
    EXPECT_EQ(named.back().endsWith(QString::fromUtf8("\u2026")), c.titleCut);
    // Nothing is cut at its edges: each label is as high as its lines and inside the card.
    const QRect card = banner.cardRect();
    for (QLabel* l : banner.findChildren<QLabel*>()) {
      if (!l->isVisible()) continue;
      SCOPED_TRACE(l->objectName().toStdString());
      // Only a wrapping label needs a height that depends on its width.
      if (l->wordWrap()) {
        EXPECT_GE(l->height(), l->heightForWidth(l->width()));
      }
      // Mapped to the banner's coordinates, the ones cardRect() is compared in, since a label's
      // own position is relative to its parent.
      const QRect at(l->mapTo(&banner, QPoint()), l->size());
      EXPECT_TRUE(card.contains(at)) << at.y() << "+" << at.height();
    }
  }
}
