#pragma once

// The practice wizard's page: the checklist, the microphone test and the feedback examples on
// one scrolling page, with the step button at the bottom. It asks for headphones whenever no
// headset is reported, records the wizard's progress and ends in the signed-in shell.

#include <QPointer>
#include <array>
#include <QWidget>

#include "app/practice/playtest_practice_bloc.h"

class AssetPicture;
class Panel;
class WaveformView;
class CircleCheckboxOption;
class ConnectHeadphonesDialog;
class CustomButton;
class QLabel;
class QScrollArea;

class PlaytestPracticeView : public QWidget {
  Q_OBJECT
 public:
  PlaytestPracticeView(PlaytestPracticeBloc& bloc, PracticeServices services, bool isFromEditProfile,
                       QWidget* parent = nullptr);
  ~PlaytestPracticeView() override;

  // The open connect-headphones dialog, if any.
  ConnectHeadphonesDialog* headphonesDialog() const;
  CustomButton* floatingButton() const { return floating_; }
  // The test button as shown: "Reset" or "Start Recording".
  CustomButton* testButton() const;
  // The two waves beside the microphone.
  const std::array<WaveformView*, 2>& waveforms() const { return waves_; }
  CircleCheckboxOption* headphonesOption() const { return headphonesOption_; }
  CircleCheckboxOption* quietOption() const { return quietOption_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildStepCard(int step, const QString& title, const QString& text, QWidget* content);
  QWidget* buildChecklist();
  QWidget* buildTestPanel();
  QWidget* buildExamples();
  void render();
  void onStateChanged();
  void showHeadPhoneDialog();
  void onFloatingTap();
  void onTestTap();
  void leaveForHome(const QVariantMap& arguments);

  PlaytestPracticeBloc& bloc_;
  PracticeServices services_;
  bool isFromEditProfile_;
  bool firstFrameSeen_ = false;
  HeadsetState lastHeadset_;
  QPointer<ConnectHeadphonesDialog> dialog_;

  QScrollArea* scroll_ = nullptr;
  int shownStep_ = 0;
  QWidget* cards_[3] = {};
  QWidget* contents_[3] = {};
  CircleCheckboxOption* headphonesOption_ = nullptr;
  CircleCheckboxOption* quietOption_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* clock_ = nullptr;
  Panel* micCircle_ = nullptr;
  std::array<WaveformView*, 2> waves_{};
  QLabel* textBox_ = nullptr;
  QWidget* completeChip_ = nullptr;
  CustomButton* startButton_ = nullptr;
  CustomButton* resetButton_ = nullptr;
  QWidget* successBanner_ = nullptr;
  QWidget* errorBanner_ = nullptr;
  QLabel* errorText_ = nullptr;
  CustomButton* floating_ = nullptr;
};

// The route's page: creates the wizard's state holder, starts it and shows the view.
class PlaytestPracticePage : public QWidget {
  Q_OBJECT
 public:
  PlaytestPracticePage(bool isFromEditProfile, PracticeServices services, QWidget* parent = nullptr);
  PlaytestPracticeBloc& bloc() { return *bloc_; }
  PlaytestPracticeView& view() { return *view_; }

 private:
  PlaytestPracticeBloc* bloc_;
  PlaytestPracticeView* view_;
};
