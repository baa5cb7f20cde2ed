#pragma once

// The two-page recording tutorial: how to start recording the screen and how to end the
// playtest, one picture each, swiped or stepped through; "Got it!" on the last page closes it
// with "accepted".

#include <QWidget>

class CustomButton;
class Navigator;
class PageView;

namespace screen_record_tutorial {

struct TutorialPageData {
  const char* title;
  const char* image;
  const char* description;
  bool isLastPage;
};
inline constexpr TutorialPageData kPages[] = {
    {"How to Record your Screen", "assets/images/recording_popup_image.png",
     "Select the Vorla App, tap Start Broadcast, and turn on the microphone. Begin when the red recording indicator "
     "shows.",
     false},
    {"How to End Playtest", "assets/images/recording_stop_image.png",
     "To stop the playtest recording, tap the red indicator at the top of your screen. Alternatively, you can open "
     "the Control Centre and stop the broadcast from there.",
     true},
};
inline constexpr const char* kSlideHint = "→ Slide to see how to end playtest";
inline constexpr const char* kResult = "accepted";

}  // namespace screen_record_tutorial

class ScreenRecordTutorial : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenRecordTutorial(Navigator& navigator, QWidget* parent = nullptr);

  PageView* pager() const { return pager_; }
  int currentIndex() const;
  CustomButton* gotItButton() const { return gotIt_; }

 protected:
  // Right and Left step through the pages as a swipe does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Navigator& navigator_;
  PageView* pager_ = nullptr;
  CustomButton* gotIt_ = nullptr;
};
