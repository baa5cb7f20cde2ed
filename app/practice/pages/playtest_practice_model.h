#pragma once

// What the practice wizard shows for a state: texts, colours and enabled flags, without widgets.

#include <QColor>
#include <QString>
#include <QStringList>
#include <chrono>
#include <vector>

#include "app/practice/playtest_practice_state.h"

struct RecordingStatusUIData {
  QString label;
  QColor colour;
};

RecordingStatusUIData getRecordingStatusInfo(ListeningState state);

namespace practice_view {

// "MM:SS".
QString clockText(std::chrono::milliseconds elapsed);

struct FloatingButton {
  QString label;
  bool enabled;
};
FloatingButton floatingButton(const PlaytestPracticeState& s);

// The test button resets a running or passed test; otherwise it starts one.
bool testButtonResets(const PlaytestPracticeState& s);
QString testButtonLabel(const PlaytestPracticeState& s);
// "Reset" or "Start recording": the analytics action of a tap.
QString testButtonAction(const PlaytestPracticeState& s);

struct TestTextBox {
  QString text;
  bool active;  // purple while listening, dark grey otherwise
};
TestTextBox testTextBox(const PlaytestPracticeState& s);

// Steps not reached yet are drawn at half strength.
bool stepReached(int step, int currentStep);

struct FeedbackExample {
  QString emoji;
  QString title;
  QString quote;
  QColor colour;
  QStringList points;
};
const std::vector<FeedbackExample>& feedbackExamples();

}  // namespace practice_view
