/*
 * Turns a PlaytestDetailsState into what the card shows, through free functions that keep nothing
 * between calls. Branches compare the raw text from statusText(), while displayText() serves the
 * screen only. acceptedSeconds() feeds both ring() and previousOpenDay(), so the two read accepted
 * footage alike. For the overview, days() has to run before withPlaceholders(), because it writes
 * the response's outcome on the last entry of the list.
 */
#include "app/playtest/widgets/status_card_model.h"

#include <algorithm>

#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace status_card {

using playtest_parts::dayData;
using playtest_parts::request;
using playtest_parts::sessionIs;
using playtest_parts::surveyId;

// Outer spaces are dropped, so " 120 " gives 120, while "12.5" and a number too large for 64 bits
// give 0. A negative number passes through; ratio() lifts it to 0.
int64_t acceptedSeconds(const PlaytestDayData& day) {
  bool ok = false;
  const qlonglong v = QString::fromStdString(day.totalAcceptedLength.value_or("0")).trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

// 450 of 600 seconds give 0.75, and 700 of 600 stop at 1. Without a required length the divisor is
// 1, so one accepted second already gives 1.
double ratio(std::optional<int64_t> accepted, std::optional<int64_t> required) {
  const int64_t d = required && *required > 0 ? *required : 1;
  const int64_t a = std::clamp<int64_t>(accepted.value_or(0), 0, d);
  return static_cast<double>(a) / static_cast<double>(d);
}

RingModel ring(const PlaytestDetailsState& s, const std::string& statusText, int64_t currentDay) {
  RingModel m;
  const auto* r = request(s);
  const PlaytestDayData* day = dayData(s, currentDay);
  const double x = ratio(day ? std::optional(acceptedSeconds(*day)) : std::nullopt, r ? r->duration : std::nullopt);
  const bool both = r && r->requestType && r->requestType->value == RequestType::both;
  m.percent = x;
  // For RequestType::both, footage alone fills at most three quarters: x of 0.5 gives 0.375 and x
  // of 1 gives 0.75. A survey id longer than 5 or the INCOMPLETE status fills the ring.
  if (both) m.percent = surveyId(s, currentDay).size() > 5 || statusText == "INCOMPLETE" ? 1.0 : 0.75 * x;
  const bool rejected = statusText == "NOT_APPROVED", incomplete = statusText == "INCOMPLETE";
  m.colour = rejected ? kit::colour::red() : incomplete ? kit::colour::yellow() : kit::colour::purple();
  auto bar = [&](bool reached) {
    if (rejected) return kit::colour::red();
    if (incomplete) return kit::colour::yellow();
    return reached ? kit::colour::purple() : kit::colour::lightGrey();
  };
  // The bars follow x, not percent: at 0.5 the upper one is purple and the lower one grey, and at
  // 1 both are purple even if the ring stands at 0.75.
  m.upperBar = bar(x > 0);
  m.lowerBar = bar(x >= 1);
  m.dayLabel = !sessionIs(s, SessionType::multiSession);
  m.centre = QString::number(currentDay);
  return m;
}

std::string statusText(const PlaytestDetailsState& s) {
  return s.response && s.response->response ? s.response->response->statusToDisplay.value_or("") : "";
}

QString displayText(const std::string& statusText) {
  if (statusText.empty()) return "";
  std::string spaced = statusText;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return QString::fromStdString(common_utils::formatString(spaced));
}

int64_t currentDay(const PlaytestDetailsState& s) {
  return s.graphResponse ? s.graphResponse->ongoingDay.value_or(1) : 1;
}

bool showsRing(const PlaytestDetailsState& s) {
  return sessionIs(s, SessionType::longitudinal) || sessionIs(s, SessionType::multiSession);
}

// Multi-session playtests and concept tests count down only during a break, so a breaktime of 0
// turns their timer off. An APPROVED longitudinal playtest keeps its timer at 0 unless it is past.
bool shouldDisableTimer(int64_t breaktime, const PlaytestDetailsState& s, const std::string& statusText) {
  const auto* r = request(s);
  if (r && r->availabilityStatus && r->availabilityStatus->value == PlaytestAvailabilityStatus::past) return true;
  if (statusText == "NOT_APPROVED" || statusText == "PENDING" || statusText == "INCOMPLETE") return true;
  return (sessionIs(s, SessionType::multiSession) || sessionIs(s, SessionType::conceptTest)) && breaktime == 0;
}

std::optional<int64_t> previousOpenDay(const PlaytestDetailsState& s, int64_t currentDay) {
  const int64_t previous = std::max<int64_t>(currentDay - 1, 1);
  const PlaytestDayData* d = dayData(s, previous);
  const auto* r = request(s);
  if (!d || !r || !r->requestType || r->requestType->value != RequestType::both) return std::nullopt;
  if (acceptedSeconds(*d) <= 0 || surveyId(s, previous).size() >= 5) return std::nullopt;
  return previous;
}

// A mock request is decided before the session type. Any status but NOT_APPROVED takes the
// accepted side, which fits because statusLine() shows the icon for APPROVED and NOT_APPROVED
// alone.
InfoAction infoAction(const PlaytestDetailsState& s, const std::string& statusText) {
  const bool rejected = statusText == "NOT_APPROVED";
  const auto* r = request(s);
  if (r && r->isMock.value_or(false)) return rejected ? InfoAction::mockRejected : InfoAction::mockCongratulations;
  if (sessionIs(s, SessionType::longitudinal) || sessionIs(s, SessionType::multiSession))
    return rejected ? InfoAction::playtestRejected : InfoAction::acceptedPopup;
  return rejected ? InfoAction::rejectedPopup : InfoAction::acceptedPopup;
}

std::string rejectionReason(const PlaytestDetailsState& s) {
  if (!s.response || !s.response->response) return "";
  const auto& r = *s.response->response;
  return r.rejectReasonToDisplay.value_or(r.rejectReason.value_or(""));
}

std::vector<PlaytestDayData> days(const PlaytestDetailsState& s, const std::string& statusText) {
  std::vector<PlaytestDayData> list;
  if (s.graphResponse && s.graphResponse->dayWiseList) {
    list = *s.graphResponse->dayWiseList;
  } else if (s.graphResponse && s.graphResponse->dayWise) {
    for (const auto& [key, day] : *s.graphResponse->dayWise) {
      list.push_back(day);
      list.back().key = key;
    }
  }
  const auto* r = request(s);
  // With 5 planned days and 3 listed, the third takes the outcome; with 3 planned and 4 listed,
  // nothing is marked.
  if (!list.empty() && r && r->playtestDays && *r->playtestDays >= static_cast<int64_t>(list.size())) {
    PlaytestDayData& last = list.back();
    last.isNotApproved = statusText == "NOT_APPROVED";
    last.isIncomplete = statusText == "INCOMPLETE";
    // An accepted length for which parseLength() gives no value is not equal to 0, so such a day
    // is not marked as fully discarded.
    last.isFullyDiscarded = multi_session::parseLength(last.totalDiscardedLength).value_or(0) > 0 &&
                            multi_session::parseLength(last.totalAcceptedLength) == 0;
  }
  return list;
}

// Two listed days out of 4 gain the keys "3" and "4". An unknown number of days adds nothing, and
// a longer list is not cut.
std::vector<PlaytestDayData> withPlaceholders(std::vector<PlaytestDayData> list, std::optional<int64_t> playtestDays) {
  for (int64_t n = static_cast<int64_t>(list.size()) + 1; n <= playtestDays.value_or(0); ++n) {
    PlaytestDayData placeholder;
    placeholder.key = std::to_string(n);
    placeholder.status = "To Do";
    list.push_back(std::move(placeholder));
  }
  return list;
}

bool completionDue(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  // The id test is needed because checkAndShowCompletionDialog() dereferences the id once this
  // returns true.
  return r && r->id && sessionIs(s, SessionType::multiSession) && r->requestType &&
         r->requestType->value == RequestType::playtest && r->daysCompleted == r->playtestDays;
}

bool overviewMayOpen(const PlaytestDetailsState& s, bool dialogOpen) {
  // Uploads count for multi-session playtests alone; a longitudinal one may open its overview
  // during an upload.
  const bool uploadsPending = sessionIs(s, SessionType::multiSession) && s.isUploadInProgress();
  return !uploadsPending && !dialogOpen && !s.isGameWindowOpen;
}

QString discardedTitle(const PlaytestDetailsState& s) {
  return QString(
             "Looks like you didn't hit the minimum playtest time for Day %1. Your last playtest video is "
             "discarded. Why not give it another shot to meet the requirement?")
      .arg(s.onGoingDay.value_or(1));
}

StatusLine statusLine(const PlaytestDetailsState& s) {
  const std::string text = statusText(s);
  // A running break hides the review status: with breaktime 90 and APPROVED the card reads
  // "SESSION" and "Break", without the icon.
  const bool onBreak = s.breaktime != 0;
  StatusLine line;
  line.title = onBreak ? "SESSION" : "STATUS";
  line.text = onBreak ? "Break" : displayText(text);
  line.colour = onBreak ? kit::colour::paleLilac() : common_utils::getStatusColor(text);
  line.infoShown = !onBreak && (text == "APPROVED" || text == "NOT_APPROVED");
  line.infoColour = text == "NOT_APPROVED" ? kit::colour::red() : kit::colour::argb(0xFFA0D49B);
  return line;
}

std::optional<playtest_timers::TimerParameters> timerParameters(const PlaytestDetailsState& s, double progress,
                                                                int64_t day) {
  if (shouldDisableTimer(s.breaktime, s, statusText(s))) return std::nullopt;
  const auto* r = request(s);
  // A missing request or end time does not suppress the countdown; the fields concerned are passed
  // on empty.
  playtest_timers::TimerParameters t;
  t.sessionType = r ? r->sessionType : std::nullopt;
  t.endTime = r ? r->endTime : std::nullopt;
  t.progress = progress;
  t.day = day;
  t.isBreak = s.breaktime != 0;
  t.breakSeconds = s.breaktime;
  t.timeZone = s.response && s.response->response ? s.response->response->userTimezone : std::nullopt;
  return t;
}

}  // namespace status_card
