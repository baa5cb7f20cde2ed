#pragma once

// "Take Survey": the confirmation dialog, the day's survey in the web view page, and what the
// tester is told once the page reports the submission (the next day or session, the end of the
// playtest, or the screener result) before the shell takes over again.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/playtest/playtest_details_state.h"

class KitDialog;
class Navigator;
class QWidget;

namespace survey_flow {

inline constexpr const char* kSurveyNotFound = "Survey not found";
inline constexpr unsigned kCompletionHeadingColour = 0xFFC6C0FF;

// The texts of the confirmation dialog for day or session `day`.
struct ConfirmationTexts {
  QString title;
  QString text;
  QString warning;
};
ConfirmationTexts confirmationTexts(const PlaytestRequestDetail& request, int64_t day);

// The survey address of day 1 to 7; none for other days or without a form.
std::optional<std::string> getSurveyId(const PlaytestDetailsState& state, int64_t day);

// What follows the web view page's result.
enum class Next { nothing, screenerDialog, dayDone, nextDay, allDone, home };
Next nextStep(const QVariant& result, const PlaytestDetailsState& state, int64_t day, bool actionRowShown);

struct CompletionTexts {
  QString heading;
  QString title;
  QString body;
  QString button;
};
// The completion dialog of `next` (dayDone, nextDay or allDone); `now` gives the next day's date.
CompletionTexts completionTexts(Next next, const PlaytestDetailsState& state, int64_t day, const QDateTime& now);

// The shell's arguments after `next`: the request's details tab, or the home tab.
QVariantMap homeArguments(Next next, const PlaytestDetailsState& state);

}  // namespace survey_flow

struct SurveyFlowServices {
  Navigator& navigator;
  std::function<void(const std::string& event, nlohmann::ordered_json properties)> track;
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
};

// Belongs to the action row: it lives while the row is shown, and what comes after the survey
// is shown only while it does.
class SurveyFlow : public QObject {
  Q_OBJECT
 public:
  SurveyFlow(SurveyFlowServices services, QWidget* actionRow);

  // Opens the confirmation dialog for the state's current day; returns at once.
  KitDialog* showSurveyDialog(const PlaytestDetailsState& state);

 private:
  void goToSurvey(const PlaytestDetailsState& state, int64_t day);
  static void onResult(const SurveyFlowServices& services, bool actionRowShown, const QVariant& result,
                       const PlaytestDetailsState& state, int64_t day);

  SurveyFlowServices services_;
  QPointer<QWidget> actionRow_;
};
