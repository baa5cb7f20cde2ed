#pragma once

// The intro carousel a new tester sees after the first sign-in: three pages, dots, "NEXT" and
// "Skip"; both end in the profile form.

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class CustomButton;
class PageView;

namespace account {

struct IntroPage {
  const char* image;
  const char* title;
  const char* text;
};
inline constexpr IntroPage kIntroPages[] = {
    {":/assets/images/intro_a.png", "PLAY AS YOU PREFER", "Playtests Will be assigned based on your preferences!"},
    {":/assets/images/intro_b.png", "AHEAD OF THE CURVE",
     "Check your assigned projects and play them before they are released!"},
    {":/assets/images/intro_d.png", "VOICE YOUR OPINION!",
     "Become an essential contributor by giving insightful feedback by playtesting."},
};

class OnboardingScreen : public QWidget {
  Q_OBJECT
 public:
  // `finish` leaves the carousel (whoever shows it replaces it by "SignupPage").
  explicit OnboardingScreen(std::function<void()> finish, QWidget* parent = nullptr);

  // The page in view; it changes halfway through a slide.
  int currentPage() const { return page_; }
  void next();  // the next page, or leaves after the last
  void skip();  // leaves at once
  QAbstractButton* nextButton() const;
  QAbstractButton* skipButton() const { return skip_; }
  PageView* pager() const { return pages_; }
  QWidget* dots() const { return dots_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void slideTo(int page);
  std::function<void()> finish_;
  int page_ = 0;
  bool left_ = false;
  PageView* pages_ = nullptr;
  QWidget* dots_ = nullptr;
  CustomButton* next_ = nullptr;
  QAbstractButton* skip_ = nullptr;
};

}  // namespace account
