/*
 * Shows a modal dialog that asks for a headset and follows the wizard's state: each stateChanged
 * leads to render, which updates the picture, the text and the Next button. Next closes the dialog
 * with accept, while Skip first awaits the given task and then closes it with kSkipped, so the two
 * endings have separate results.
 */
#include "app/practice/widgets/connect_headphones_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/common/form_controls.h"
#include "app/common/window_dim.h"
#include "app/practice/widgets/practice_widgets.h"
#include "app/theme/practice_theme.h"

namespace {
constexpr const char* kPage = "Playtest practice";
}

ConnectHeadphonesDialog::ConnectHeadphonesDialog(PlaytestPracticeBloc& bloc, PracticeAnalytics& analytics,
                                                 std::function<QCoro::Task<>()> skip, QWidget* parent)
    : QDialog(parent), bloc_(bloc), analytics_(analytics), skip_(std::move(skip)) {
  setObjectName("ConnectHeadphonesDialog");
  setWindowTitle("Connect Headphones");
  setModal(true);
  setWindowFlag(Qt::FramelessWindowHint);
  WindowDim::whileShown(this);
  // Opaque: the rounded corners show the window under the dialog, drawn by the dialog itself.
  setFixedWidth(kit::size::dialogWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 24);
  column->setSpacing(10);
  column->addWidget(practiceTitle("Connect Headphones", 28, this));
  auto* text = practiceLabel("For the best experience, plug in your headphones to hear clear, immersive game audio", 14,
                             400, practice_theme::dialogText(), this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  column->addSpacing(8);
  picture_ = new AssetPicture("assets/images/headphone_not_connected.svg", QSize(120, 120), this);
  column->addWidget(picture_, 0, Qt::AlignHCenter);
  status_ = practiceLabel("Not Connected", 16, 600, kit::colour::white(), this);
  status_->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_);
  column->addSpacing(12);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  skipButton_ = new CustomButton([this] { onSkip(); }, "Skip", kit::colour::white(),
                                 ButtonDecoration::outlined(kit::colour::white(), kit::size::buttonRadius), this);
  skipButton_->setFixedButtonHeight(kit::size::dialogButtonHeight);
  next_ = new CustomButton(
      [this] {
        // The state is checked at the click as well, so the dialog is accepted only with a headset
        // connected.
        if (bloc_.state().headsetState != HeadsetState::connected) return;
        analytics_.trackCTAClicked(kPage, "Next");
        accept();
      },
      "Next", kit::colour::buttonText(), ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius), this);
  next_->setFixedButtonHeight(kit::size::dialogButtonHeight);
  buttons->addWidget(skipButton_, 1);
  buttons->addWidget(next_, 1);
  column->addLayout(buttons);

  // With the dialog as receiver, Qt drops the connection when the dialog is destroyed, so the bloc
  // can outlive it.
  connect(&bloc_, &BlocSignals::stateChanged, this, &ConnectHeadphonesDialog::render);
  // The signal tells only of later changes, so the present state is drawn here.
  render();
}

ConnectHeadphonesDialog::~ConnectHeadphonesDialog() = default;

QAbstractButton* ConnectHeadphonesDialog::nextButton() const { return next_; }
QAbstractButton* ConnectHeadphonesDialog::skipButton() const { return skipButton_; }

void ConnectHeadphonesDialog::render() {
  const bool connected = bloc_.state().headsetState == HeadsetState::connected;
  picture_->setAsset(connected ? "assets/images/headphone_connected.png" : "assets/images/headphone_not_connected.svg");
  status_->setText(connected ? "Connected" : "Not Connected");
  next_->setEnabled(connected);
  setHalfStrength(next_, !connected);
  // Enter goes on once a headset is there.
  if (connected && !skipButton_->hasFocus()) next_->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ConnectHeadphonesDialog::onSkip() {
  if (skipping_) co_return;
  // Not set back, so a second click while the skip task runs starts nothing.
  skipping_ = true;
  analytics_.trackCTAClicked(kPage, "Skip");
  // The dialog may be destroyed during the await, so no member is used afterwards until `self` has
  // been checked.
  QPointer<ConnectHeadphonesDialog> self(this);
  // A copy in the coroutine's frame keeps the function and its captures alive while its task runs,
  // even if the dialog and skip_ are gone. An empty function means the dialog closes directly.
  auto skip = skip_;
  if (skip) co_await skip();
  if (self) self->done(kSkipped);
}

void ConnectHeadphonesDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Has to come first: the panel is drawn over it, and only the corners outside the rounding keep
  // showing it.
  under_.paint(p);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kit::colour::dialogBorder(), 1));
  p.setBrush(practice_theme::dialog());
  // A pen one unit wide is centred on its path, so the half-unit inset keeps the border inside: at
  // a width of 300 the path runs from 0.5 to 299.5 and the line covers 0 to 300.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kit::size::dialogRadius, kit::size::dialogRadius);
}
