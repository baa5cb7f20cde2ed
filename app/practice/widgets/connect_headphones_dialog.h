#pragma once

// The practice wizard's dialog that asks for headphones: "Next" once a headset is reported,
// "Skip" to leave the wizard for good. It cannot be dismissed any other way.

#include <QCoroTask>
#include <QAbstractButton>
#include <QDialog>
#include <functional>

#include "app/common/window_under.h"
#include "app/practice/playtest_practice_bloc.h"

class AssetPicture;
class CustomButton;
class QLabel;

class ConnectHeadphonesDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kSkipped = 2;  // the result of "Skip"; "Next" accepts

  // `skip` stores that the wizard is done; the dialog closes with kSkipped once it has.
  ConnectHeadphonesDialog(PlaytestPracticeBloc& bloc, PracticeAnalytics& analytics, std::function<QCoro::Task<>()> skip,
                          QWidget* parent = nullptr);
  ~ConnectHeadphonesDialog() override;

  // The back action and Escape are refused.
  void reject() override {}

  QAbstractButton* nextButton() const;
  QAbstractButton* skipButton() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  WindowUnder under_{this};
  void render();
  QCoro::Task<> onSkip();

  PlaytestPracticeBloc& bloc_;
  PracticeAnalytics& analytics_;
  std::function<QCoro::Task<>()> skip_;
  AssetPicture* picture_;
  QLabel* status_;
  CustomButton* next_;
  CustomButton* skipButton_;
  bool skipping_ = false;
};
