/*
 * Derives the wizard's texts, colours and enabled flags from the state passed in, without changing
 * it. The test button's label, its analytics action and the choice between start and reset share
 * one test, so they cannot disagree.
 */
#include "app/practice/pages/playtest_practice_model.h"

#include "app/theme/practice_theme.h"

RecordingStatusUIData getRecordingStatusInfo(ListeningState state) {
  switch (state) {
    case ListeningState::listening:
      return {"Recording", practice_theme::statusRecording()};
    case ListeningState::completed:
      return {"Complete", practice_theme::statusComplete()};
    case ListeningState::idle:
      break;
  }
  return {"Ready to Record", practice_theme::statusIdle()};
}

namespace practice_view {

// Whole seconds only, rounded down: 61,900 ms is 61 seconds and gives "01:01". Two digits are a
// minimum width, so an hour reads "60:00" and 100 minutes "100:00".
QString clockText(std::chrono::milliseconds elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return QString("%1:%2").arg(seconds / 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
}

// Step 0 needs both checks and step 1 a completed test; a later step has no condition.
FloatingButton floatingButton(const PlaytestPracticeState& s) {
  switch (s.currentStep) {
    case 0:
      return {"Next Step", s.headphonesConnected && s.quietSpaceFound};
    case 1:
      return {"Next Step", s.listeningState == ListeningState::completed};
    default:
      return {"Start Playtesting", true};
  }
}

bool testButtonResets(const PlaytestPracticeState& s) {
  return s.listeningState == ListeningState::listening || s.listeningState == ListeningState::completed;
}

QString testButtonLabel(const PlaytestPracticeState& s) { return testButtonResets(s) ? "Reset" : "Start Recording"; }

QString testButtonAction(const PlaytestPracticeState& s) { return testButtonResets(s) ? "Reset" : "Start recording"; }

// Recognized words are shown only while the test is listening and isAvailable is set; a completed
// test goes back to the hint.
TestTextBox testTextBox(const PlaytestPracticeState& s) {
  if (s.isAvailable && s.listeningState == ListeningState::listening)
    return {s.recognizedWords.empty() ? QString("Speak now...") : QString::fromStdString(s.recognizedWords), true};
  return {"This helps test microphone clarity and audio quality", false};
}

// With currentStep 1, steps 0 and 1 count as reached and step 2 does not.
bool stepReached(int step, int currentStep) { return step <= currentStep; }

const std::vector<FeedbackExample>& feedbackExamples() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const std::vector<FeedbackExample> examples = {
      {QString::fromUtf8("👍"),
       "Positive Reaction",
       QString::fromUtf8("“This is Fun!” “I like this Mechanic!”"),
       practice_theme::positive(),
       {"It was an exciting moment for you", "You felt satisfied with the experience",
        "Nothing confused you and the instruction were clear"}},
      {QString::fromUtf8("😕"),
       "Confusion Points",
       QString::fromUtf8("“I’m not sure what to do here”"),
       practice_theme::confusion(),
       {"You think the UI elements are unclear", "You found the mechanics complex", "If you wanted some guidance"}},
      {QString::fromUtf8("💡"),
       "Improvement Ideas",
       QString::fromUtf8("“Maybe add a tutorial here”"),
       practice_theme::improvement(),
       {"If you have a feature suggestions", "Suggestions for improving interaction"}},
  };
  return examples;
}

}  // namespace practice_view
