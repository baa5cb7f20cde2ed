/*
 * Drives the card from outside states: setState() stores each one, maps it to ring, labels and
 * countdown through the status_card functions, and on the first one also runs firstShow().
 * Messages with a stored flag start there as coroutines that wait for the preferences, check that
 * the card still lives and queue their dialog through afterFrame(). currentDay_ and days_ are
 * filled by firstShow() and read by openOverview(), so later states leave them as they are until
 * showAgain() rearms the first show.
 */
#include "app/playtest/widgets/status_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>
#include <QPainter>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

using namespace std::chrono_literals;

// The ring and the info icon are wired once here; a tap on the ring counts only while showRing_ is
// set. The countdown depends on the state and is left to setState().
PlaytestDetailsStatus::PlaytestDetailsStatus(Hooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(std::move(hooks)),
      ringPanel_(new ProgressRing(
          [this] {
            if (showRing_) openOverview();
          },
          this)),
      title_(playtest_parts::label("", kit::font::display(16), kit::colour::mutedText(), this)),
      status_(playtest_parts::serviceLabel("", kit::font::text(16, 700), kit::colour::white(), this)),
      info_(new QToolButton(this)) {
  info_->setText("i");
  info_->setFont(kit::font::text(11, 700));
  info_->setFixedSize(20, 20);
  info_->setAccessibleName("About this status");
  info_->setFocusPolicy(Qt::StrongFocus);
  // It reacts on the touch-down; the keyboard's press goes through the same path.
  connect(info_, &QToolButton::pressed, this, &PlaytestDetailsStatus::onInfo);
  setFixedHeight(80);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 12, 0);
  row->setSpacing(12);
  ringPanel_->setFixedWidth(96);
  row->addWidget(ringPanel_);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(ringPanel_->isVisible() ? 0 : 12, 12, 0, 12);
  column->addWidget(title_);
  auto* statusRow = new QHBoxLayout;
  status_->setWordWrap(false);
  statusRow->addWidget(status_);
  statusRow->addWidget(info_);
  statusRow->addStretch();
  column->addLayout(statusRow);
  row->addLayout(column, 1);
  row->addStretch();
}

// The tooltip lies on the hint host or the window, not on the card, so it is removed by hand. The
// cleared flag stops a coroutine that is still waiting for the preferences.
PlaytestDetailsStatus::~PlaytestDetailsStatus() {
  *alive_ = false;
  if (tooltip_) tooltip_->deleteLater();
}

void PlaytestDetailsStatus::setState(const PlaytestDetailsState& state, double progress) {
  state_ = state;
  const std::string text = status_card::statusText(state);
  if (firstState_) {
    // Cleared before firstShow() calls out through onDayChanged, so a setState() made from that
    // hook does not repeat the one-time steps. The day below falls back on the currentDay_ that
    // firstShow() sets, which fixes this order.
    firstState_ = false;
    firstShow(state);
  }
  const int64_t day = state.onGoingDay.value_or(currentDay_);
  ring_ = status_card::ring(state, text, day);
  showRing_ = status_card::showsRing(state);
  ringPanel_->setModel(ring_);
  ringPanel_->setVisible(showRing_);
  const status_card::StatusLine line = status_card::statusLine(state);
  title_->setText(line.title);
  status_->setText(line.text);
  QPalette p = status_->palette();
  p.setColor(QPalette::WindowText, line.colour);
  status_->setPalette(p);
  info_->setVisible(line.infoShown);
  info_->setStyleSheet(
      QString("QToolButton { color: %1; border: 1.5px solid %1; border-radius: 10px; background: transparent; }"
              "QToolButton:focus { outline: none; border: 2px solid %2; }")
          .arg(line.infoColour.name(), kit::colour::focusRing().name()));

  const std::optional<playtest_timers::TimerParameters> wanted = status_card::timerParameters(state, progress, day);
  // The countdown is built anew only when what it counts changes: progress reports rebuild the
  // card several times a second.
  if (timer_ && (!wanted || timer_->parameters() != *wanted)) {
    delete timer_;
    timer_ = nullptr;
  }
  if (wanted && !timer_) {
    timer_ = new playtest_timers::TimerWidget(*wanted, *hooks_.clock, hooks_.wallNow, hooks_.onRefresh, this);
    static_cast<QHBoxLayout*>(layout())->addWidget(timer_, 0, Qt::AlignVCenter | Qt::AlignRight);
  }
  update();
}

// Reads state_ through its helpers, so setState() has to store the state first. The last day's
// outcome is tested before placeholders are added, since back() could then be a "To Do" day
// without one.
void PlaytestDetailsStatus::firstShow(const PlaytestDetailsState& state) {
  statusText_ = status_card::statusText(state);
  currentDay_ = status_card::currentDay(state);
  days_ = status_card::days(state, statusText_);
  checkConceptTestingDialog();
  checkAndShowCompletionDialog(state);
  // Back to the previous day while its survey is still open (day 1 stays on itself).
  if (const auto previous = status_card::previousOpenDay(state, currentDay_)) {
    // With ongoing day 3 and an open survey on day 2, the card moves to 2 and reports 2. An open
    // day 1 yields 1 again, and the hook is called then too.
    currentDay_ = *previous;
    hooks_.onDayChanged(currentDay_);
  }
  if (status_card::showsRing(state)) {
    // The notice and the tooltip exclude each other. The notice keeps no stored flag, so a later
    // first show brings it back while the last day is still fully discarded.
    if (!days_.empty() && days_.back().isFullyDiscarded.value_or(false))
      afterFrame(kDiscardedDelay, [this] { showDiscardedNotice(); });
    else
      showTooltip();
  }
  const auto* r = playtest_parts::request(state);
  days_ = status_card::withPlaceholders(std::move(days_), r ? r->playtestDays : std::nullopt);
}

// Dropping the pending timers cancels messages that were queued but not shown yet, so the next
// first show does not add to them.
void PlaytestDetailsStatus::showAgain() {
  pending_.clear();
  firstState_ = true;
}

// Callbacks may capture the bare card pointer because the timer handles live in pending_ and go
// with the card. Handles that have fired stay there until showAgain() or the destructor.
void PlaytestDetailsStatus::afterFrame(std::chrono::milliseconds delay, std::function<void()> callback) {
  // Owned by the card: a message whose card has gone never shows.
  pending_.push_back(hooks_.clock->singleShot(delay, std::move(callback)));
}

// The card can be deleted during the co_await, so the alive flag is taken as a weak pointer before
// it and checked before the card is used again. A missing stored value counts as not shown.
QCoro::Task<> PlaytestDetailsStatus::checkConceptTestingDialog() {
  SharedPrefsHelper* prefs = hooks_.prefs;
  if (!prefs || !playtest_parts::sessionIs(state_, SessionType::conceptTest)) co_return;
  std::weak_ptr<bool> alive = alive_;
  const std::optional<bool> shown = co_await prefs->getConceptTestDialogStatus();
  if (auto a = alive.lock(); !a || !*a || shown.value_or(false)) co_return;
  // Once for the whole installation: the first concept test explains them all.
  afterFrame(0ms, [this, prefs] {
    message_ = DialogHelper::showConceptTestingBottomSheet(this);
    // Saved only once the sheet is up: if the card goes before the callback runs, the message is
    // still due next time.
    prefs->saveConceptTestDialogStatus();
  });
}

QCoro::Task<> PlaytestDetailsStatus::checkAndShowCompletionDialog(PlaytestDetailsState state) {
  SharedPrefsHelper* prefs = hooks_.prefs;
  if (!prefs || !status_card::completionDue(state)) co_return;
  const std::string id = std::to_string(*playtest_parts::request(state)->id);
  std::weak_ptr<bool> alive = alive_;
  const std::optional<bool> shown = co_await prefs->hasMultiSessionDialogShown(id);
  if (auto a = alive.lock(); !a || !*a || shown.value_or(false)) co_return;
  afterFrame(0ms, [this, prefs, id] {
    // The button's callback is made before the dialog exists, so it gets a shared holder that is
    // filled afterwards. The QPointer inside turns null if the dialog is deleted first.
    auto self = std::make_shared<QPointer<KitDialog>>();
    auto replaceRoute = hooks_.replaceRoute;
    KitDialog* dialog = showYouDidItDialog(
        this, "Dive into more exciting playtests!",
        QString::fromUtf8("You’ve successfully completed the playtest. Your efforts have made a huge impact!"),
        QString::fromUtf8("Your responses will be published to the game studio soon. 🚀"), kit::colour::paleLilac(),
        [self, replaceRoute] {
          if (*self) (*self)->closeDialog();
          replaceRoute("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", "Survey"}});
        },
        QString::fromUtf8("You Did It! 🎉 "));
    *self = dialog;
    message_ = dialog;
    prefs->setMultiSessionDialogShown(id);
  });
}

// Picks one of two follow-ups: the hint the first time for this request id, the overview after one
// second on later shows. Without preferences or an id neither comes.
QCoro::Task<> PlaytestDetailsStatus::showTooltip() {
  SharedPrefsHelper* prefs = hooks_.prefs;
  const auto* r = playtest_parts::request(state_);
  if (!prefs || !r || !r->id) co_return;
  const std::string id = std::to_string(*r->id);
  std::weak_ptr<bool> alive = alive_;
  const std::optional<bool> shown = co_await prefs->hasLongitudinalTooltipShown(id);
  if (auto a = alive.lock(); !a || !*a) co_return;
  if (!shown.value_or(false)) {
    afterFrame(0ms, [this, prefs, id] {
      showProgressTooltip();
      prefs->setHasLongitudinalTooltip(id);
    });
    co_return;
  }
  // The test runs when the delay ends, against the state_ of that moment, so a game window opened
  // within that second holds the overview back.
  afterFrame(kOverviewDelay, [this] {
    // Not over another page the tester has gone on to meanwhile.
    if (isVisible() && status_card::overviewMayOpen(state_, dialogOpen_)) openOverview();
  });
}

void PlaytestDetailsStatus::showDiscardedNotice() {
  auto self = std::make_shared<QPointer<KitDialog>>();
  KitDialog* dialog = showYouDidItDialog(
      this, "Redo Playtest!", status_card::discardedTitle(state_), "", kit::colour::yellow(),
      [self] {
        if (*self) (*self)->closeDialog();
      },
      QString::fromUtf8("incomplete playtest! ⌛ "));
  *self = dialog;
  message_ = dialog;
}

// The day and the list come from the first show, while the request's data and the survey records
// come from the latest state.
void PlaytestDetailsStatus::openOverview() {
  if (dialogOpen_) return;
  dialogOpen_ = true;
  const auto* r = playtest_parts::request(state_);
  multi_session::OverviewInput input;
  input.minLength = r ? r->duration : std::nullopt;
  input.ongoingDay = currentDay_;
  input.days = days_;
  input.requestType = r ? r->requestType : std::nullopt;
  input.sessionBreak = r ? r->sessionBreak : std::nullopt;
  input.sessionType = r ? r->sessionType : std::nullopt;
  input.surveyRecords = state_.uploadResponse;
  overview_ = showLongitudinalDialog(this, std::move(input));
  // The flag falls when the dialog object is destroyed, not when it is merely hidden; until then
  // openOverview() does nothing.
  connect(overview_, &QObject::destroyed, this, [this] { dialogOpen_ = false; });
}

void PlaytestDetailsStatus::showProgressTooltip() {
  if (tooltip_) return;
  tooltip_ = new ProgressTooltip(ringPanel_, hooks_.hintHost ? hooks_.hintHost : window());
  message_ = tooltip_;
}

QAbstractButton* PlaytestDetailsStatus::infoButton() const { return info_; }

// Each branch stores what it opened in popup_, so a second press does nothing while that widget
// still exists.
void PlaytestDetailsStatus::onInfo() {
  if (popup_) return;
  const std::string text = status_card::statusText(state_);
  const std::string reason = status_card::rejectionReason(state_);
  auto home = [this](const char* from) {
    hooks_.replaceRoute("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", from}});
  };
  switch (status_card::infoAction(state_, text)) {
    case status_card::InfoAction::mockCongratulations:
      popup_ = DialogHelper::showDialogWithImage(
          "OK", this, "You have successfully finished the 1st playtest. Now lets check out your dashboard!",
          [home] { home(""); }, "CONGRATULATIONS!", "assets/images/ic_game_banner.png");
      return;
    case status_card::InfoAction::mockRejected:
      // The opener captures the reason by reference, so it must run before onInfo() returns.
      popup_ = openClosingFirst(
          [&](std::function<void()> action) { return DialogHelper::showRejectedMockDialog(this, action, reason); });
      return;
    case status_card::InfoAction::playtestRejected:
      popup_ = openClosingFirst(
          [&](std::function<void()> action) { return DialogHelper::showPlaytestRejectedDialog(this, action, reason); },
          [home] { home(""); });
      return;
    case status_card::InfoAction::acceptedPopup:
    case status_card::InfoAction::rejectedPopup: {
      const bool rejected = status_card::infoAction(state_, text) == status_card::InfoAction::rejectedPopup;
      auto* menu = new QMenu(this);
      // Closing deletes the menu, which resets popup_ and lets the icon open it again.
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->setStyleSheet(
          QString("QMenu { background: %1; border: 2px solid #606060; border-radius: 12px; padding: 4px; }")
              .arg(kit::colour::backButton().name()));
      // Both values go in with one arg() call, so a "%1" inside the reason is left as it is
      // instead of being replaced.
      auto* body =
          new QLabel(rejected ? QString("<span style=\"color:%1; font-size:16px\">Reason for Rejection:</span><br>%2")
                                    .arg(kit::colour::red().name(), QString::fromStdString(reason).toHtmlEscaped())
                              : QString::fromUtf8(status_card::kAccepted),
                     menu);
      body->setTextFormat(Qt::RichText);  // the reason inside is escaped
      body->setWordWrap(true);
      body->setFixedWidth(280);
      body->setMinimumHeight(48);
      body->setFont(kit::font::text(14));
      body->setContentsMargins(12, 8, 12, 8);
      body->setStyleSheet(QString("color: %1;").arg(kit::colour::mutedText().name()));
      auto* entry = new QWidgetAction(menu);
      entry->setDefaultWidget(body);
      entry->setEnabled(false);
      menu->addAction(entry);
      popup_ = menu;
      menu->popup(info_->mapToGlobal(QPoint(0, info_->height())));
      return;
    }
  }
}

QString PlaytestDetailsStatus::titleText() const { return title_->text(); }
QString PlaytestDetailsStatus::statusLine() const { return status_->text(); }

// Paints only the rounded background; ring, labels and countdown are child widgets drawn over it.
void PlaytestDetailsStatus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::tabSelected());
  p.drawRoundedRect(rect(), 4, 4);
}
