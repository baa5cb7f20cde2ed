#pragma once

// The overview of a multi-day playtest (which days or sessions are done, rejected or still to
// do, with the break between sessions) and the generic completion dialog of the playtest
// screens.

#include <QColor>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/graph_response.h"
#include "app/model/upload_response.h"

class KitDialog;
class QWidget;

namespace multi_session {

inline constexpr unsigned kRejectedColour = 0xFFBE524C;
inline constexpr unsigned kDoneColour = 0xFFA0D49B;
inline constexpr unsigned kPendingColour = 0xFF999999;
inline constexpr unsigned kPartialColour = 0xFFFFE17B;

// A length of whole seconds sent as text; anything that is not an integer counts as missing.
std::optional<int64_t> parseLength(const std::optional<std::string>& text);

// One row of the overview.
struct DaySection {
  QString playtestHeading;  // "Playtest", or "Playtest /" when a survey part follows
  QColor playtestColour;
  std::optional<QString> surveyHeading;  // " Survey" for playtests that also ask a survey
  QColor surveyColour;
  QString status;
  QColor statusColour;
  QString firstIcon;  // asset, empty for none
  bool timerIcon = false;
  // Multi-session rows other than the last: the break line's text.
  std::optional<QString> breakLine;
};

DaySection daySection(const PlaytestDayData& day, const SurveyData* survey, std::optional<int64_t> minLength,
                      std::optional<RequestType> requestType, std::optional<int64_t> sessionBreak,
                      std::optional<SessionType> sessionType, bool isLast);

QString overviewTitle(std::optional<SessionType> sessionType);

struct OverviewInput {
  std::optional<int64_t> minLength;
  int64_t ongoingDay = 1;
  std::vector<PlaytestDayData> days;
  std::optional<RequestType> requestType;
  std::optional<int64_t> sessionBreak;
  std::optional<SessionType> sessionType;
  std::optional<SurveyResponse> surveyRecords;
};

}  // namespace multi_session

// The overview as a modal dialog that a tap outside or Escape closes.
KitDialog* showLongitudinalDialog(QWidget* context, multi_session::OverviewInput input);

// The completion dialog: it does not close by itself (nor by a tap outside); `action` decides.
// Returns at once with the dialog.
KitDialog* showYouDidItDialog(QWidget* context, const QString& buttonLabel, const QString& title, const QString& body,
                              const QColor& headingColour, std::function<void()> action, const QString& heading);
