/*
 * Maps tab indexes and notification type numbers to what the shell shows, through free functions
 * that share nothing but constant lists. A tab index yields a page, a rail item and an analytics
 * name, or a back action. A notification's type decides between banner and dialog and picks the
 * banner's chips, label and colours. Message text takes two steps: it is cut into styled pieces,
 * which are then escaped and joined into rich text.
 */
#include "app/home/shell_model.h"

#include <algorithm>

#include "app/theme/kit_theme.h"

namespace shell {

// Tabs share rail items, so a rail index cannot be turned back into a tab: details uses Playtests
// (1), notifications Home (0) and studios Profile (3). `home` has no case of its own and takes the
// default.
TabInfo tabInfo(int tab) {
  switch (tab) {
    case playtests:
      return {"PlaytestsPage", 1, "Playtest listing"};
    case support:
      return {"WebViewPage", 2, "GameCentral"};
    case profile:
      return {"ProfilePage", 3, "Profile"};
    case notifications:
      return {"NotificationPage", 0, "Notification"};
    case details:
      return {"PlaytestDetailsPage", 1, "HomePage"};
    case studios:
      return {"StudioPage", 3, "Studio list"};
    default:
      return {"HomePage", 0, "HomePage"};
  }
}

BackAction systemBack(int tab) { return tab == home ? BackAction::leaveScreen : BackAction::selectHome; }

BackAction detailsBackArrow(const std::string& routeFrom) {
  return routeFrom == "Notification" || routeFrom == "Survey" ? BackAction::reopenShell : BackAction::selectHome;
}

// A page id below 1 means none: (0, 7) gives 7, while (5, 7) gives 5.
int64_t detailsRequest(int64_t pageRequestId, int64_t stateRequestId) {
  return pageRequestId >= 1 ? pageRequestId : stateRequestId;
}

bool isBannerType(int64_t type) {
  static const std::vector<int64_t> types{1, 2, 3, 8, 10, 16, 17, 26, 27, 28, 40, 41, 42};
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool isDialogType(int64_t type) { return type == 4 || type == 5 || type == 11 || type == 18 || type == 35; }

// Holds exactly the 13 banner types and the 5 dialog types; a type added to either of those must
// be added here too, or isReplayedType refuses it.
const std::vector<int>& replayOrder() {
  static const std::vector<int> order{2, 8, 16, 17, 10, 5, 4, 1, 3, 11, 18, 40, 41, 42, 35, 26, 27, 28};
  return order;
}

bool isReplayedType(int64_t type) {
  const std::vector<int>& order = replayOrder();
  return std::find(order.begin(), order.end(), type) != order.end();
}

std::optional<BannerChip> bannerChip(const CustomData& data) {
  // A missing session number counts as 1, so type 8 without one reads "DAY 1".
  const QString n = QString::number(data.runningSession.value_or(1));
  const QColor pink = kit::colour::pink();
  const QColor white = kit::colour::white();
  switch (data.type) {
    case 1:
      return BannerChip{QString::fromUtf8("New Playtest 🔔"), pink, white};
    case 8:
      return BannerChip{"DAY " + n, pink, white};
    case 10:
      return BannerChip{"DAY " + n + " - Survey", kit::colour::amber(), kit::colour::yellow()};
    case 16:
    case 17:
      return BannerChip{"Session " + n, pink, white};
    default:
      return std::nullopt;
  }
}

std::optional<QString> bannerCountChip(const CustomData& data) {
  // A missing count reads as 0 and leaves here, which is what makes the dereference below valid.
  if (data.type != 1 || data.numberOfDays.value_or(0) <= 0) return std::nullopt;
  const QString n = QString::number(*data.numberOfDays);
  return data.sessionType.value_or("") == "MULTI_SESSION" ? n + " Sessions" : n + " Days";
}

std::optional<QString> bannerActionLabel(int64_t type) {
  switch (type) {
    case 2:
    case 27:
    case 28:
      return std::nullopt;
    case 40:
      return QString("Playtest Now");
    case 41:
      return QString("Continue Playtest");
    case 42:
      return QString("Finish Survey");
    default:
      return QString("View");
  }
}

bool isScreenerType(int64_t type) { return type == 26 || type == 27 || type == 28; }

// The length is counted in UTF-16 units after conversion, not in UTF-8 bytes: 25 units give 130,
// 26 give 144.
int bannerHeight(const std::string& title) { return QString::fromStdString(title).size() <= 25 ? 130 : 144; }

QColor bannerBackground(int64_t type) { return type == 3 ? kit::colour::amber() : kit::colour::fieldFill(); }

QColor bannerMessageColour(int64_t type) { return type == 3 ? kit::colour::yellow() : kit::colour::mutedText(); }

namespace {

// Cuts `rest` at the first `marker`: what comes before is added plainly, the marker in
// `style`, and `rest` becomes what lies between the first and a second occurrence.
void cutAt(QString& rest, const QString& marker, StyledPiece::Style style, std::vector<StyledPiece>& out) {
  const int at = rest.indexOf(marker);
  if (at < 0) return;
  out.push_back({rest.left(at), StyledPiece::Style::plain});
  out.push_back({marker, style});
  QString after = rest.mid(at + marker.size());
  const int second = after.indexOf(marker);
  rest = second < 0 ? after : after.left(second);
}

}  // namespace

// Each cut searches only what the one before left in `rest`. "Hi, You've made it! Accepted for X"
// becomes "Hi, " plain, "You've made it!" bold, " " plain, "Accepted" accepted and " for X" plain.
// The matching is case-sensitive, and a message without markers comes back as one plain piece.
std::vector<StyledPiece> acceptedStyledText(const QString& message) {
  std::vector<StyledPiece> out;
  QString rest = message;
  cutAt(rest, "You've made it!", StyledPiece::Style::bold, out);
  cutAt(rest, "Not this time!", StyledPiece::Style::bold, out);
  if (rest.contains("Accepted")) {
    const int at = rest.indexOf("Accepted");
    out.push_back({rest.left(at), StyledPiece::Style::plain});
    out.push_back({"Accepted", StyledPiece::Style::accepted});
    // 8 is the length of "Accepted" and must change with the word.
    QString after = rest.mid(at + 8);
    const int second = after.indexOf("Accepted");
    out.push_back({second < 0 ? after : after.left(second), StyledPiece::Style::plain});
  } else {
    out.push_back({rest, StyledPiece::Style::plain});
  }
  return out;
}

QString styledTextHtml(const std::vector<StyledPiece>& pieces, const QColor& plain) {
  QString html = QString("<span style=\"color:%1\">").arg(plain.name());
  for (const auto& p : pieces) {
    // Escaping comes before the tags are wrapped around the text; done afterwards it would turn
    // the tags themselves into visible text.
    const QString text = p.text.toHtmlEscaped();
    switch (p.style) {
      case StyledPiece::Style::plain:
        html += text;
        break;
      case StyledPiece::Style::bold:
        html += "<b>" + text + "</b>";
        break;
      case StyledPiece::Style::accepted:
        html += "<b style=\"color:#a0d49b\">" + text + "</b>";
        break;
    }
  }
  return html + "</span>";
}

}  // namespace shell
