/*
 * Runs the three-step practice wizard as a view over a bloc: taps become events, and each
 * stateChanged signal makes render() write the bloc's state into the widgets. Step cards are built
 * once and then only opened, closed or dimmed. The headset state is also compared with the last
 * one seen, so that a fresh disconnection opens the headphones dialog, at most one at a time.
 * Finishing the last step or skipping in the dialog replaces the wizard's route with the home
 * page.
 */
#include "app/practice/pages/playtest_practice_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/practice/pages/playtest_practice_model.h"
#include "app/practice/widgets/connect_headphones_dialog.h"
#include "app/practice/widgets/practice_widgets.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/theme/practice_theme.h"
#include "app/utils/logger.h"
#include "app/utils/plain_label.h"

using common_utils::logger;

namespace {

constexpr const char* kPage = "Playtest practice";

// Without a store the status is dropped. The write goes on by itself, so the callers do not learn
// when it ends.
void storeSttStatus(SharedPrefsHelper* prefs, SttStatus status) {
  if (prefs) prefs->setSttStatus(status);  // not awaited
}

// Keeps the alpha in the style sheet colour, where it comes first: pure red with alpha 60 becomes
// "#3cff0000".
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// A white icon before the button's label; the asset's name stays on the button as "iconAsset".
void setButtonIcon(CustomButton* button, const QString& asset) {
  constexpr int kIcon = 18;
  button->setIconSize(QSize(kIcon, kIcon));
  button->setIcon(QIcon(kit::assetPath(asset)));
  button->setProperty("iconAsset", asset);
}

// The microphone in a coloured circle between the two waves.
Panel* micCircle(QWidget* parent) {
  constexpr int kSize = 56;
  auto* circle = new Panel(practice_theme::micIdle(), kSize / 2, parent);
  circle->setFixedSize(kSize, kSize);
  auto* centre = new QHBoxLayout(circle);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(new AssetPicture("assets/images/ic_microphone.svg", QSize(24, 24), circle), 0, Qt::AlignCenter);
  return circle;
}

// A picture and a line of text on a coloured panel (the result banners and the chip).
Panel* banner(const QString& icon, QLabel*& text, const QString& message, QColor fill, QColor textColour,
              QWidget* parent, int iconSize = 22) {
  auto* panel = new Panel(fill, 8, parent);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  row->addWidget(new AssetPicture(icon, QSize(iconSize, iconSize), panel));
  // Handed back through the reference so a caller can change the message later, as render() does
  // with errorText_.
  text = practiceLabel(message, 14, 600, textColour, panel);
  row->addWidget(text, 1);
  return panel;
}

}  // namespace

// Builds all widgets before the first render(), which uses the cards, contents and buttons without
// checks. lastHeadset_ starts from the current state, so only later changes count as a
// disconnection; one that exists already is left to showEvent().
PlaytestPracticeView::PlaytestPracticeView(PlaytestPracticeBloc& bloc, PracticeServices services,
                                           bool isFromEditProfile, QWidget* parent)
    : QWidget(parent),
      bloc_(bloc),
      services_(services),
      isFromEditProfile_(isFromEditProfile),
      lastHeadset_(bloc.state().headsetState) {
  paintBackground(this, "PlaytestPracticeView", kit::colour::black());
  storeSttStatus(services_.prefs, SttStatus::inProgress);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* scroll = new ScrollPane(this);
  scroll_ = scroll;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->keepScrollBarRoom(practice_theme::stepCardBorder());
  // The page's black shows through the pane and its content. Neither may claim to paint its
  // own background (no auto fill, no translucent attribute): a widget that does is drawn
  // without what lies under it, so a dimmed card would be laid over stale pixels.
  scroll->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget;
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(24, 16, 24, 24);
  auto* content = new QWidget(page);
  content->setMaximumWidth(practice_theme::pageMaxWidth);
  centre->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  column->addWidget(new VorlaHeaderWidget(content));
  auto* title = practiceTitle("Playtest Practice", 32, content);
  title->setAlignment(Qt::AlignLeft);
  column->addWidget(title);
  column->addWidget(buildStepCard(
      0, "STEP 1", "Make sure your headphones are connected and you're in a quiet environment", buildChecklist()));
  column->addWidget(buildStepCard(1, "STEP 2", "Speak this aloud to test your mic", buildTestPanel()));
  column->addWidget(buildStepCard(
      2, "STEP 3", "Share your experience while playing the game.\nHere are few examples how you can share feedback",
      buildExamples()));
  column->addStretch(1);
  scroll->setWidget(page);
  page->setAutoFillBackground(false);  // the scroll area turns it on
  root->addWidget(scroll, 1);

  // The step button sits under the scrolling page, so it never covers the end of it.
  // It spans the page's column, not the window, and keeps the scroll bar's room at the right
  // as the column does.
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  // Applies the style first, since the width read on the next line depends on it.
  scroll->verticalScrollBar()->ensurePolished();
  // The right margin adds the scroll bar's width to the usual 24, so a bar 10 wide gives 34 and
  // the button lines up with the column.
  barRow->setContentsMargins(24, 8, 24 + scroll->verticalScrollBar()->sizeHint().width(), 16);
  floating_ = new CustomButton([this] { onFloatingTap(); }, "Next Step", kit::colour::buttonText(),
                               ButtonDecoration::solid(kit::colour::purple(), kit::size::buttonRadius), bar);
  floating_->setObjectName("NextStepButton");
  floating_->setFixedButtonHeight(practice_theme::floatingButtonHeight);
  floating_->setMaximumWidth(practice_theme::pageMaxWidth);
  barRow->addWidget(floating_);
  root->addWidget(bar);

  // The signal covers later states only, so the present one is drawn by the call that follows.
  connect(&bloc_, &BlocSignals::stateChanged, this, &PlaytestPracticeView::onStateChanged);
  render();
}

PlaytestPracticeView::~PlaytestPracticeView() {
  // The dialog sits on the window, not on this page: it must not outlive the wizard.
  if (dialog_) dialog_->deleteLater();
}

ConnectHeadphonesDialog* PlaytestPracticeView::headphonesDialog() const { return dialog_.data(); }

// Uses the same test as render(), so it returns the button render() leaves visible.
CustomButton* PlaytestPracticeView::testButton() const {
  return practice_view::testButtonResets(bloc_.state()) ? resetButton_ : startButton_;
}

// Files the card and its content under the step's index, where render() finds them, so steps 0 to
// 2 each need one call. The object name counts from one: step 0 becomes "StepCard1".
QWidget* PlaytestPracticeView::buildStepCard(int step, const QString& title, const QString& text, QWidget* content) {
  auto* card = new Panel(practice_theme::stepCard(), practice_theme::cardRadius);
  card->setObjectName(QString("StepCard%1").arg(step + 1));
  auto* column = new QVBoxLayout(card);
  const int pad = practice_theme::cardPadding;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(8);
  column->addWidget(practiceLabel(title, 12, 700, practice_theme::stepTitle(), card));
  auto* textLabel = practiceLabel(text, 16, 500, kit::colour::white(), card);
  textLabel->setWordWrap(true);
  column->addWidget(textLabel);
  content->setParent(card);
  column->addWidget(content);
  cards_[step] = card;
  contents_[step] = content;
  return card;
}

QWidget* PlaytestPracticeView::buildChecklist() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  headphonesOption_ = new CircleCheckboxOption(
      "assets/images/ic_headphones.svg", "Connect Headphones", "Plug in your headphones or check wireless connection",
      [this](bool v) { bloc_.add(ToggleHeadphonesConnected{v}); }, box);
  quietOption_ = new CircleCheckboxOption(
      "assets/images/ic_microphone.svg", "Find Quiet Space", "Minimize background noise and distractions",
      [this](bool v) { bloc_.add(ToggleQuietSpaceFound{v}); }, box);
  column->addWidget(headphonesOption_);
  column->addWidget(quietOption_);
  return box;
}

// Texts set here are mostly placeholders: render() fills them from the state at the end of the
// view's constructor.
QWidget* PlaytestPracticeView::buildTestPanel() {
  auto* panel = new Panel(practice_theme::panel(), practice_theme::cardRadius);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  status_ = practiceLabel("", 14, 600, practice_theme::statusIdle(), panel);
  status_->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_);
  clock_ = practiceTitle("00:00", 44, panel);
  column->addWidget(clock_);
  auto* waves = new QHBoxLayout;
  waves->setSpacing(16);
  waves->addStretch(1);
  waves_ = {new WaveformView(panel), new WaveformView(panel)};
  waves->addWidget(waves_[0]);
  micCircle_ = micCircle(panel);
  waves->addWidget(micCircle_);
  waves->addWidget(waves_[1]);
  waves->addStretch(1);
  column->addLayout(waves);
  textBox_ = practiceLabel("", 15, 500, kit::colour::white(), panel);
  textBox_->setObjectName("TestTextBox");
  textBox_->setWordWrap(true);
  textBox_->setAlignment(Qt::AlignCenter);
  // Keeps the box from shrinking below this height when a short text replaces a long one.
  textBox_->setMinimumHeight(56);
  column->addWidget(textBox_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  QLabel* chipText = nullptr;
  completeChip_ = banner("assets/images/check.svg", chipText, "Test Complete", practice_theme::successBanner(),
                         practice_theme::statusComplete(), panel, 18);
  buttons->addWidget(completeChip_);
  // Both buttons call onTestTap(), which decides from the state and not from the button tapped.
  startButton_ = new CustomButton([this] { onTestTap(); }, "Start Recording", kit::colour::white(),
                                  ButtonDecoration::solid(practice_theme::micIdle(), kit::size::buttonRadius), panel);
  startButton_->setObjectName("StartRecordingButton");
  setButtonIcon(startButton_, "assets/images/ic_microphone.svg");
  startButton_->setMinimumWidth(180);
  buttons->addWidget(startButton_);
  resetButton_ =
      new CustomButton([this] { onTestTap(); }, "Reset", kit::colour::white(),
                       ButtonDecoration::solid(practice_theme::resetButton(), kit::size::buttonRadius), panel);
  resetButton_->setObjectName("ResetButton");
  setButtonIcon(resetButton_, "assets/images/ic_refresh.svg");
  resetButton_->setMinimumWidth(180);
  buttons->addWidget(resetButton_);
  buttons->addStretch(1);
  column->addLayout(buttons);

  QLabel* successText = nullptr;
  successBanner_ = banner("assets/images/microphone_check.svg", successText, "Voice captured successfully",
                          practice_theme::successBanner(), kit::colour::white(), panel);
  column->addWidget(successBanner_);
  errorBanner_ =
      banner("assets/images/warning.svg", errorText_, "", practice_theme::errorBanner(), kit::colour::white(), panel);
  errorBanner_->setObjectName("AudioErrorBanner");
  column->addWidget(errorBanner_);
  return panel;
}

QWidget* PlaytestPracticeView::buildExamples() {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(12);
  for (const auto& example : practice_view::feedbackExamples()) {
    auto* card = new Panel(practice_theme::panel(), practice_theme::cardRadius, box);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    auto* emoji = plainLabel(example.emoji, card);
    emoji->setFixedSize(44, 44);
    emoji->setAlignment(Qt::AlignCenter);
    emoji->setFont(kit::font::text(22));
    // The same colour at alpha 60 of 255, about a quarter strength, lies behind the emoji; the
    // radius of 22 is half the fixed 44, which makes it round.
    QColor circle = example.colour;
    circle.setAlpha(60);
    emoji->setStyleSheet(QString("background: %1; border-radius: 22px;").arg(css(circle)));
    row->addWidget(emoji, 0, Qt::AlignTop);
    // Has no widget until it joins the row below, so the labels name the card as parent
    // themselves.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(practiceLabel(example.title, 16, 700, example.colour, card));
    auto* quote = practiceLabel(example.quote, 14, 400, kit::colour::white(), card);
    quote->setWordWrap(true);
    texts->addWidget(quote);
    for (const QString& point : example.points) {
      auto* chip = practiceLabel(point, 12, 500, example.colour, card);
      QColor fill = example.colour;
      fill.setAlpha(40);
      chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;")
                              .arg(css(example.colour), css(fill)));
      texts->addWidget(chip, 0, Qt::AlignLeft);
    }
    row->addLayout(texts, 1);
    column->addWidget(card);
  }
  return box;
}

// Rewrites the widgets from the current state without asking what changed, so running it again for
// the same state gives the same picture.
void PlaytestPracticeView::render() {
  const PlaytestPracticeState& s = bloc_.state();
  for (int step = 0; step < 3; ++step) {
    // With currentStep 1, card 0 is at full strength but closed, card 1 is open, and card 2 is
    // closed and dimmed.
    contents_[step]->setVisible(s.currentStep == step);
    setHalfStrength(cards_[step], !practice_view::stepReached(step, s.currentStep));
  }
  headphonesOption_->setValue(s.headphonesConnected);
  quietOption_->setValue(s.quietSpaceFound);

  const auto status = getRecordingStatusInfo(s.listeningState);
  status_->setText(status.label);
  status_->setStyleSheet(QString("color: %1;").arg(css(status.colour)));
  clock_->setText(practice_view::clockText(s.elapsed));
  const bool listening = s.listeningState == ListeningState::listening;
  micCircle_->setFill(listening ? practice_theme::micRecording() : practice_theme::micIdle());
  for (WaveformView* wave : waves_)
    if (wave) wave->setAnimated(listening);
  const auto box = practice_view::testTextBox(s);
  textBox_->setText(box.text);
  textBox_->setStyleSheet(QString("background: %1; border-radius: 8px; padding: 10px; color: white;")
                              .arg(css(box.active ? practice_theme::textBoxActive() : practice_theme::textBoxIdle())));
  const bool completed = s.listeningState == ListeningState::completed;
  completeChip_->setVisible(completed);
  // The test button changes colour with its role: two buttons, one shown.
  const bool resets = practice_view::testButtonResets(s);
  // Must be read before the buttons change, because hiding a focused widget makes Qt move the
  // focus elsewhere. Once the right button is visible it receives the focus, so a keyboard user
  // stays on the test button.
  const bool hadFocus = startButton_->hasFocus() || resetButton_->hasFocus();
  startButton_->setVisible(!resets);
  resetButton_->setVisible(resets);
  if (hadFocus) testButton()->setFocus(Qt::OtherFocusReason);
  successBanner_->setVisible(completed);
  errorText_->setText(QString::fromStdString(s.audioErrorMsg));
  // A completed test wins over an old message, so the success and error banners are never shown
  // together.
  errorBanner_->setVisible(!completed && !s.audioErrorMsg.empty());

  const auto next = practice_view::floatingButton(s);
  floating_->setText(next.label);
  floating_->setEnabled(next.enabled);
  setHalfStrength(floating_, !next.enabled);
}

void PlaytestPracticeView::onStateChanged() {
  if (bloc_.state().currentStep != shownStep_) {
    // The timer's callback reads this again when it fires, so two quick step changes both scroll
    // to the latest card.
    shownStep_ = bloc_.state().currentStep;
    // Bring the new step into view once its content is laid out.
    QTimer::singleShot(0, this, [this] { scroll_->ensureWidgetVisible(cards_[shownStep_], 0, 24); });
  }
  const HeadsetState headset = bloc_.state().headsetState;
  // True on the change only, so a state that differs in something else, such as the elapsed time,
  // does not ask for the dialog again.
  const bool becameDisconnected = headset != lastHeadset_ && headset == HeadsetState::disconnected;
  lastHeadset_ = headset;
  render();
  // Before the first show the dialog is left to showEvent(), which looks at the state by itself.
  if (becameDisconnected && firstFrameSeen_) showHeadPhoneDialog();
}

void PlaytestPracticeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again, for instance when a minimized window is restored; the check of the
  // starting state is scheduled once.
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  // Waits for the event loop, so the page can be shown before a dialog opens on top, and reads the
  // state only then. With this view as context, the timer does nothing once the view is gone.
  QTimer::singleShot(0, this, [this] {
    if (bloc_.state().headsetState == HeadsetState::disconnected) showHeadPhoneDialog();
  });
}

void PlaytestPracticeView::showHeadPhoneDialog() {
  if (dialog_) return;  // one at a time
  services_.analytics.trackViewedPopup("Connect headphones", kPage);
  // Captures live in the closure and not in the coroutine, so prefs is read before the first wait
  // and not after it.
  auto skip = [prefs = services_.prefs]() -> QCoro::Task<> {
    if (prefs) co_await prefs->setSttStatus(SttStatus::completed);
  };
  dialog_ = new ConnectHeadphonesDialog(bloc_, services_.analytics, skip, window());
  connect(dialog_, &QDialog::finished, this, [this](int result) {
    // Closing the dialog reports connected to the bloc whatever the result was. Setting
    // lastHeadset_ to match makes the next disconnected state a change again, which reopens the
    // dialog.
    bloc_.add(HeadphonesConnectedStatus{HeadsetState::connected});
    lastHeadset_ = HeadsetState::connected;
    if (result == ConnectHeadphonesDialog::kSkipped)
      leaveForHome({{"routeFrom", QString()}, {"requestId", 0}, {"initialTabIndex", 0}});
  });
  // Without a mounted navigator the dialog is opened here and told to delete itself on close;
  // open() does not block, so its result arrives through the finished handler.
  if (auto* navigator = services_.navigator; navigator && navigator->isMounted()) {
    navigator->showDialog(dialog_);
  } else {
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
  }
}

void PlaytestPracticeView::onFloatingTap() {
  const PlaytestPracticeState& s = bloc_.state();
  // Applies the drawn button's own rule again, so a tap that arrives with unmet conditions changes
  // nothing and is not tracked.
  if (!practice_view::floatingButton(s).enabled) return;
  switch (s.currentStep) {
    case 0:
      services_.analytics.trackCTAClicked(kPage, "Next", std::string("Mic testing screen"));
      services_.analytics.trackPlaytestPractice("Viewed mic testing screen");
      bloc_.add(NextStepPressed{});
      break;
    case 1:
      services_.analytics.trackCTAClicked(kPage, "Next", std::string("Mic testing screen"));
      services_.analytics.trackPlaytestPractice("Viewed feedback instruction");
      bloc_.add(NextStepPressed{});
      break;
    default:
      storeSttStatus(services_.prefs, SttStatus::completed);
      leaveForHome({{"routeFrom", isFromEditProfile_ ? QString("Update profile") : QString("Create profile")},
                    {"requestId", 0}});
  }
}

void PlaytestPracticeView::onTestTap() {
  const PlaytestPracticeState& s = bloc_.state();
  // Decided before an event is added, because the event may change the state that s refers to.
  // While listening, a tap is tracked as "Reset" and adds ResetListening; when idle it is tracked
  // as "Start recording" and adds StartListening.
  const bool resets = practice_view::testButtonResets(s);
  services_.analytics.trackCTAClicked(kPage, practice_view::testButtonAction(s).toStdString(),
                                      std::string("Mic testing record"));
  if (resets) {
    bloc_.add(ResetListening{});
  } else {
    bloc_.add(StartListening{});
  }
}

// The callers make this their last step, so they touch nothing of the view after its route was
// replaced. Without a navigator nothing happens.
void PlaytestPracticeView::leaveForHome(const QVariantMap& arguments) {
  // The wizard's route goes: no way back into it and no dialog of it over the shell.
  Navigator* navigator = services_.navigator;
  if (!navigator) return;
  // Exceptions stop here because the callers are tap and signal handlers, and Qt does not support
  // exceptions passing through its event loop.
  try {
    navigator->pushReplacementNamed("HomePage", arguments);
  } catch (const std::exception& e) {
    logger().e(std::string("The home page could not be shown: ") + e.what());
  }
}

PlaytestPracticePage::PlaytestPracticePage(bool isFromEditProfile, PracticeServices services, QWidget* parent)
    : QWidget(parent), bloc_(new PlaytestPracticeBloc(services, this)) {
  // Added before the view exists: what it changes by then is in the state the view reads when
  // built, and what comes later arrives through the signal.
  bloc_->add(PracticeInitEvent{});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new PlaytestPracticeView(*bloc_, services, isFromEditProfile, this);
  layout->addWidget(view_);
}
