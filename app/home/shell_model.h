#pragma once

// The decisions of the signed-in shell that need no widget: which page, rail item and
// analytics name belong to a tab, what the back key and the back arrow do, when a lifecycle
// change counts as a resume, and everything the notification banner shows for a notification.

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/model/notification_model.h"

namespace shell {

// The shell's tabs.
enum Tab : int { home = 0, playtests = 1, support = 2, profile = 3, notifications = 4, details = 5, studios = 6 };

struct TabInfo {
  std::string page;           // the page shown
  int railItem = 0;           // 0 Home, 1 Playtests, 2 Support, 3 Profile
  std::string analyticsName;  // for "Link Clicked"
};
// Tab 0 for any index outside the table.
TabInfo tabInfo(int tab);

inline const std::vector<QString> kRailLabels{"Home", "Playtests", "Support", "Profile"};

// What the system back key does on `tab`.
enum class BackAction { leaveScreen, selectHome, reopenShell };
BackAction systemBack(int tab);
// The back arrow of the details tab, by where the tester came from.
BackAction detailsBackArrow(const std::string& routeFrom);

// The request the details tab shows: the page's own when it has one, else the controller's.
int64_t detailsRequest(int64_t pageRequestId, int64_t stateRequestId);

// ---- the banner ----

bool isBannerType(int64_t type);
bool isDialogType(int64_t type);  // 4, 5, 11, 18, 35
// The order in which stored notifications are offered again.
const std::vector<int>& replayOrder();
bool isReplayedType(int64_t type);

struct BannerChip {
  QString text;
  QColor fill;
  QColor label;
};
// The tag chip of types 1, 8, 10, 16 and 17.
std::optional<BannerChip> bannerChip(const CustomData& data);
// The grey count chip of type 1 ("4 Sessions", "3 Days").
std::optional<QString> bannerCountChip(const CustomData& data);
// The action button's label; none for types without an action.
std::optional<QString> bannerActionLabel(int64_t type);
bool isScreenerType(int64_t type);
int bannerHeight(const std::string& title);
QColor bannerBackground(int64_t type);
QColor bannerMessageColour(int64_t type);

// One piece of the banner message.
struct StyledPiece {
  enum class Style { plain, bold, accepted };
  QString text;
  Style style = Style::plain;
  bool operator==(const StyledPiece&) const = default;
};
std::vector<StyledPiece> acceptedStyledText(const QString& message);
// The pieces as rich text, each piece escaped: the service's words never become markup.
QString styledTextHtml(const std::vector<StyledPiece>& pieces, const QColor& plain);

}  // namespace shell
