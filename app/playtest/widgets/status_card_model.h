#pragma once

// What the status card of the playtest details screen shows, decided from the session state
// alone: the day ring, the status line, the countdown's parameters, the days of the overview and
// which one-time message or info popup is due. No widgets: the card's views read these.

#include <QColor>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/playtest/playtest_details_state.h"
#include "app/playtest/widgets/playtest_timers.h"

namespace status_card {

// Share of the required seconds that were accepted, 0..1. A required length that is missing or
// not positive counts as one second.
double ratio(std::optional<int64_t> acceptedSeconds, std::optional<int64_t> requiredSeconds);
// `total_accepted_length` as a number; text that is not a number reads as 0.
int64_t acceptedSeconds(const PlaytestDayData& day);

struct RingModel {
  double percent = 0;
  QColor colour;
  QColor upperBar;
  QColor lowerBar;
  bool dayLabel = true;  // "Day" above the number (not for multi-session playtests)
  QString centre;
};
RingModel ring(const PlaytestDetailsState& state, const std::string& statusText, int64_t currentDay);

// The response's status as received ("NOT_APPROVED", ...), "" when none.
std::string statusText(const PlaytestDetailsState& state);
// "NOT_APPROVED" as "Not Approved".
QString displayText(const std::string& statusText);
int64_t currentDay(const PlaytestDetailsState& state);
bool showsRing(const PlaytestDetailsState& state);
bool shouldDisableTimer(int64_t breaktime, const PlaytestDetailsState& state, const std::string& statusText);

// The day a playtest with a survey goes back to when the previous day has accepted footage but
// its survey is still open; none when the card stays on `currentDay`.
std::optional<int64_t> previousOpenDay(const PlaytestDetailsState& state, int64_t currentDay);

// What the info icon beside an approved or rejected status opens.
enum class InfoAction { mockCongratulations, mockRejected, playtestRejected, acceptedPopup, rejectedPopup };
InfoAction infoAction(const PlaytestDetailsState& state, const std::string& statusText);
// The response's rejection reason, "" when none.
std::string rejectionReason(const PlaytestDetailsState& state);
inline constexpr const char* kAccepted =
    "Great news! 🎉 Your playtest has been accepted and sent to game studio for review.";

// The days the card and its overview show, in the service's order. When the playtest has at
// least as many days as are listed, the last one carries the response's outcome (rejected,
// incomplete, or fully discarded).
std::vector<PlaytestDayData> days(const PlaytestDetailsState& state, const std::string& statusText);
// `days` followed by a "To Do" day for every day of the playtest not yet listed.
std::vector<PlaytestDayData> withPlaceholders(std::vector<PlaytestDayData> days, std::optional<int64_t> playtestDays);
// A multi-session playtest whose sessions are all done.
bool completionDue(const PlaytestDetailsState& state);
// The multi-day overview may open by itself: no upload holds the screen, no overview is open and
// the game's window is not in front.
bool overviewMayOpen(const PlaytestDetailsState& state, bool dialogOpen);
inline constexpr const char* kTooltipTitle = "Your Progress!";
inline constexpr const char* kTooltipText =
    "Tap here for a quick overview of your playtest\nprogress!📊See how far you've come and what's left.";
QString discardedTitle(const PlaytestDetailsState& state);

// The card's title and status line: "SESSION" and "Break" while a break runs, else "STATUS" and
// the response's status; the info icon only beside an approval or a rejection.
struct StatusLine {
  QString title;
  QString text;
  QColor colour;
  bool infoShown = false;
  QColor infoColour;
};
StatusLine statusLine(const PlaytestDetailsState& state);

// What the card's countdown counts on `day` with the card's `progress`; none when the timer is
// off for this state (`shouldDisableTimer`).
std::optional<playtest_timers::TimerParameters> timerParameters(const PlaytestDetailsState& state, double progress,
                                                                int64_t day);

}  // namespace status_card
