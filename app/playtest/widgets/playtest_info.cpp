/*
 * Works out what the tab shows as a plain Content value, then paints that value as one column of
 * widgets. playtestInfo() takes every decision about rows, headings and texts from the session
 * state, and the constructor reads the state through it alone, so those decisions can be compared
 * without building a widget. A row appears in the column in the order it was pushed. The widget
 * keeps no copy of the state or the content, so it shows what was true when it was made.
 */
#include "app/playtest/widgets/playtest_info.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace playtest_info {

namespace {

// No playtest lives before 2000 or after 2100: a time outside is a broken value, shown as such
// rather than as a date of 1969.
constexpr int64_t kEarliest = 946684800;  // 2000-01-01
// The limit itself is already outside: date() accepts kEarliest but not kLatest.
constexpr int64_t kLatest = 4102444800;   // 2100-01-01

// The range also catches a time given in milliseconds: 1700000000000 lies far above kLatest and
// gives "Unknown", while 1700000000 is formatted as a date.
QString date(int64_t seconds) {
  if (seconds < kEarliest || seconds >= kLatest) return QStringLiteral("Unknown");
  return QString::fromStdString(common_utils::formatDateFromEpoch(seconds));
}

// Only a negative length is unknown. Zero goes to the formatter like any other length, and that is
// also what a missing break arrives as.
QString sessionBreak(int64_t seconds) {
  if (seconds < 0) return QStringLiteral("Unknown");
  return QString::fromStdString(common_utils::formatSessionBreak(seconds));
}

}  // namespace

// Works with any state, even one without a response: fields that are absent drop their rows
// instead of failing.
Content playtestInfo(const PlaytestDetailsState& state) {
  Content c;
  // Empty objects for a missing request or response, so the code below reads fields without
  // testing the whole chain each time. They are static because the references bound to them must
  // stay valid for the whole call.
  static const PlaytestRequestDetail noRequest;
  static const PlaytestResponse noResponse;
  const PlaytestRequestDetail& request =
      state.response && state.response->request ? *state.response->request : noRequest;
  const PlaytestResponse& response =
      state.response && state.response->response ? *state.response->response : noResponse;
  // An absent session type equals neither value, so both flags are false and the playtest is
  // treated as an ordinary one counted in days.
  const bool longitudinal = request.sessionType == SessionType::longitudinal;
  const bool multi = request.sessionType == SessionType::multiSession;

  // An absent request type also differs from screener, so the divider is shown for it.
  c.topDivider = request.requestType != RequestType::screener;
  if (request.isMock == true) {
    c.heading = "Best Practices";
    // The external link wins over the stub, and an empty string is the last resort. A mock
    // playtest therefore has a video value in every case, and the constructor builds the player
    // even without an address.
    c.video = request.bestPracticesVideoExtLink.value_or(request.bestPracticesVideoStub.value_or(""));
  } else if (request.isMock == false) {
    // Tested against false instead of a bare else: a flag that is not set leaves the heading out.
    c.heading = "Playtest Details";
  }
  if (request.playtestDays) {
    // The same number is worded by session type: 5 gives "5 Sessions " for a multi-session
    // playtest and "5 Days " otherwise. The space at the end does not shift the right-aligned
    // value, since serviceLabel() leaves trailing spaces out of its lines.
    const QString n = QString::number(*request.playtestDays);
    c.rows.push_back(multi ? Row{"Playtest Sessions", n + " Sessions "} : Row{"Playtest Days", n + " Days "});
  }
  // This row is present for every multi-session playtest; a missing break is formatted as zero
  // seconds.
  if (multi) c.rows.push_back({"Break after each session", sessionBreak(request.sessionBreak.value_or(0))});
  if (longitudinal && request.playtestDaysWithBuffer)
    c.rows.push_back({"Playtest Window", QString::number(*request.playtestDaysWithBuffer) + " Days"});
  // A time the service did not send is unknown, not the epoch: its row is left out.
  if (longitudinal) {
    // A longitudinal playtest takes its start from the tester's own response, not from the
    // request. The assigned time is used only while there is no start time, so at most one of the
    // two rows appears.
    if (response.startedAt)
      c.rows.push_back({"Start time", date(*response.startedAt)});
    else if (response.assignedAt)
      c.rows.push_back({"Assigned time", date(*response.assignedAt)});
  } else if (request.isMock == false && request.startTime) {
    // For the other session types the start is the request's, and a mock playtest shows none.
    c.rows.push_back({"Start time", date(*request.startTime)});
  }
  // A longitudinal playtest without its own end date falls back to the general end time, which the
  // other types use directly.
  const std::optional<int64_t> end =
      longitudinal && request.longitudinalEndDate ? request.longitudinalEndDate : request.endTime;
  if (end) c.rows.push_back({"End time", date(*end)});
  if (request.incentivePerTester && *request.incentivePerTester > 0)
    c.rows.push_back(
        {"Rewards", QString::fromStdString(request.incentiveCurrency.value_or("") + " " +
                                           common_utils::formatNumber(int64_t(*request.incentivePerTester)))});
  if (request.instructions) {
    // The points to consider are decided only together with instructions, as the view paints them
    // inside the instructions block. A survey gets the instructions without the points.
    c.instructions = request.instructions;
    c.pointsToConsider = request.requestType != RequestType::survey;
  }
  return c;
}

}  // namespace playtest_info

namespace {

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // HexArgb keeps the colour's alpha in the style sheet; the default name() format would drop it
  // and paint the line opaque.
  line->setStyleSheet(QString("background: %1;").arg(kit::colour::sheetEdge().name(QColor::HexArgb)));
  return line;
}

QLabel* heading(const QString& text, QWidget* parent) {
  return playtest_parts::label(text, kit::font::text(18, 700), kit::colour::white(), parent);
}

}  // namespace

PlaytestInfo::PlaytestInfo(const PlaytestDetailsState& state, YouTubeHosts youtube, QWidget* parent,
                           NetworkImageCache* images)
    : QWidget(parent) {
  using namespace playtest_info;
  const Content c = playtestInfo(state);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  if (c.topDivider) column->addWidget(divider(this));
  if (c.heading) column->addWidget(heading(*c.heading, this));
  // Tests for presence, not for text: an empty address still gets its player, and only a playtest
  // that is not a mock goes without.
  if (c.video) {
    auto* video = new VideoPlayerComponent(*c.video, std::move(youtube), this, images);
    video->setFixedHeight(200);
    column->addWidget(video);
  }
  for (const Row& row : c.rows) {
    auto* line = new QHBoxLayout;
    auto* label = playtest_parts::label(row.label, kit::font::text(14), kit::colour::lightGrey(), this);
    // The value can carry text from the service, such as the reward's currency, so it must not
    // force the column wider. The label beside it is one of this code's fixed texts and needs no
    // such care.
    auto* value = playtest_parts::serviceLabel(row.value, kit::font::text(14, 700), kit::colour::paleLilac(), this);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Equal stretch splits the row into halves, so values line up at the right edge however long
    // their labels are.
    line->addWidget(label, 1);
    line->addWidget(value, 1);
    column->addLayout(line);
  }
  if (c.instructions) {
    column->addWidget(divider(this));
    column->addWidget(heading("Playtest Instructions:", this));
    column->addWidget(instructionWidget(c.instructions, this));
    column->addWidget(divider(this));
    if (c.pointsToConsider) {
      column->addWidget(heading("Points to consider:", this));
      for (const char* point : kPointsToConsider)
        column->addWidget(playtest_parts::label(QString::fromUtf8("•  ") + point, kit::font::text(14),
                                                kit::colour::lightGrey(), this));
    }
  }
  // Takes the spare height, which would otherwise be spread between the rows.
  column->addStretch(1);
}
