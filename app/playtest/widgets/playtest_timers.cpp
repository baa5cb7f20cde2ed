/*
 * Works out what a countdown has left and how it reads, and runs the two views that show it. The
 * free functions and the two countdown classes take the time as an argument and start no timers.
 * TimerWidget and AvailableInTimerView drive them with single-shot timers, each tick arming the
 * next until the count ends. TimerWidget reads the wall clock to find how long to count and then
 * measures on its ticking clock, while AvailableInTimerView measures on the wall clock at every
 * tick.
 */
#include "app/playtest/widgets/playtest_timers.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimeZone>

#include "app/common/dialog_helper.h"
#include "app/common/display_components.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

using namespace std::chrono_literals;

namespace playtest_timers {

namespace {

// Besides spacing the ticks, this is how long TimerWidget leaves a finished break at zero.
constexpr std::chrono::seconds kTick{1};

// Pads but never cuts: 7 gives "07" and 120 stays "120", so long countdowns keep all their hours.
QString pad2(int64_t n) { return QString::number(n).rightJustified(2, '0'); }

}  // namespace

WallClock systemWallClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

// 3725 seconds give "01:02:05" and 125 give "02:05". A negative count reads as "00:00".
QString timerText(int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  const QString hours = pad2(seconds / 3600);
  const QString rest = pad2((seconds % 3600) / 60) + ":" + pad2(seconds % 60);
  return hours == "00" ? rest : hours + ":" + rest;
}

// Adding half a second before the division rounds to the nearest second: 2600 ms left give 3, 2400
// ms give 2, and under 500 ms give 0. A tick 20 ms late in a count of ten leaves 8980 ms and still
// shows 9.
int64_t secondsUntil(const QDateTime& target, const QDateTime& now) {
  const int64_t ms = now.msecsTo(target);
  return ms <= 0 ? 0 : (ms + 500) / 1000;
}

QDateTime nextMidnight(const std::optional<std::string>& zoneName, const QDateTime& now) {
  QTimeZone zone(QByteArray::fromStdString(zoneName.value_or(kDefaultTimeZone)));
  // Replaced before the conversion below, since an invalid zone would give no usable date.
  if (!zone.isValid()) zone = QTimeZone(kDefaultTimeZone);
  // Tomorrow is counted from the date in the zone, not from the UTC date. At 20:00 UTC on 1 March
  // it is already 01:30 on 2 March in Asia/Kolkata, so the result is 00:00 on 3 March there.
  // Exactly at midnight the answer is a whole day ahead.
  const QDate tomorrow = now.toTimeZone(zone).date().addDays(1);
  return QDateTime(tomorrow, QTime(0, 0), zone);
}

// The order of the tests matters: a break wins over everything, and a longitudinal request counts
// to midnight even when it also has an end time.
std::optional<int64_t> countdownSeconds(const TimerParameters& p, const QDateTime& now) {
  if (p.isBreak) return p.breakSeconds > 0 ? std::optional(p.breakSeconds) : std::nullopt;
  if (p.sessionType == SessionType::longitudinal) return now.secsTo(nextMidnight(p.timeZone, now));
  if (p.endTime) return *p.endTime - now.toSecsSinceEpoch();
  return std::nullopt;
}

TimerDisplay timerDisplay(const TimerParameters& p, std::optional<int64_t> remaining, const QDateTime& now) {
  if (!remaining) return {};
  // Comes before the test for less than a second, so that a break shows "00:00" where the other
  // countdowns show nothing.
  if (p.isBreak) return {"", timerText(*remaining)};
  if (*remaining < 1) return {};
  // The time left is not printed here, but it still decides whether the line appears. On day 3 the
  // label is "DAY 4 STARTS ON".
  if (p.progress == 1.0)
    return {QString("DAY %1 STARTS ON").arg(p.day + 1),
            QString::fromStdString(common_utils::getNextDay(now)) + ",12:00 AM"};
  return {"COMPLETE IN",
          QString::fromStdString(common_utils::formatRemainingDuration(std::chrono::seconds(*remaining)))};
}

SecondsCountdown::SecondsCountdown(int64_t seconds, const QDateTime& start)
    : target_(start.addSecs(std::max<int64_t>(0, seconds))),
      shown_(std::max<int64_t>(0, seconds)),
      running_(seconds > 0) {}

// A count of 2 shows 1 and then 0 on its ticks, and the third tick returns false. The zero thus
// stays visible for one tick before the end is reported.
bool SecondsCountdown::tick(const QDateTime& now) {
  if (!running_) return false;
  // The tick after the one that showed zero ends it.
  if (shown_ < 1) {
    running_ = false;
    return false;
  }
  shown_ = secondsUntil(target_, now);
  return true;
}

// Whole minutes only: a break of 90 seconds reads "1m". A missing day count reads as session 1 and
// a missing break as "0m".
CompletionDialogTexts sessionDoneTexts(std::optional<int64_t> daysCompleted, std::optional<int64_t> sessionBreak) {
  return {QString::fromUtf8("GG! You Did It! 🎮 "),
          QString("Playtest for session %1 done!").arg(daysCompleted.value_or(1)),
          QString("Wait for %1m to start the next one.").arg(sessionBreak.value_or(0) / 60), "Got it!"};
}

// The time already spent in the break is its full length less what is left. Of 600 seconds, 598
// left means 2 spent and the message is still to come; 597 left means 3 spent and it counts as
// shown. Without a sessionBreak the difference never rises above zero, so the message is never
// due.
AvailableInCountdown::AvailableInCountdown(int64_t breakSeconds, std::optional<int64_t> sessionBreak,
                                           std::optional<RequestType> requestType, const QDateTime& start)
    : countdown_(breakSeconds, start),
      sessionBreak_(sessionBreak.value_or(0)),
      isPlaytest_(requestType == RequestType::playtest),
      // Watched from before the third second of the break: a view opened later never shows it.
      completionShown_(sessionBreak_ - std::max<int64_t>(0, breakSeconds) >= kCompletionAfter) {}

QString AvailableInCountdown::text() const { return "Available in " + timerText(countdown_.shown()); }

AvailableInCountdown::Tick AvailableInCountdown::tick(const QDateTime& now) {
  if (!countdown_.tick(now)) return {false, false};
  // At the first tick three or more seconds into the break: a tick that comes late (a busy
  // machine, a suspend) skips a shown second but never the message.
  const bool due = isPlaytest_ && !completionShown_ && sessionBreak_ - countdown_.shown() >= kCompletionAfter;
  // Set on the tick that reports the message, so later ticks, which also lie past the third
  // second, do not report it again.
  if (due) completionShown_ = true;
  return {true, due};
}

// ---------------------------------------------------------------------------------------------
// TimerWidget

TimerWidget::TimerWidget(Parameters parameters, Clock& clock, std::function<int64_t()> wall,
                         std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent),
      parameters_(std::move(parameters)),
      clock_(clock),
      wallNow_(std::move(wall)),
      onFinished_(std::move(onFinished)),
      label_(playtest_parts::label("", kit::font::display(12), kit::colour::mutedText(), this)),
      value_(playtest_parts::label("", kit::font::text(15, 700), kit::colour::white(), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 0, 0);
  row->setSpacing(12);
  if (!parameters_.isBreak) {
    // The countdown stands apart from the status beside it.
    divider_ = new QFrame(this);
    divider_->setObjectName("timerDivider");
    divider_->setFixedWidth(1);
    divider_->setMinimumHeight(32);
    // A plain frame paints its palette's Window colour only with the auto-fill on.
    divider_->setAutoFillBackground(true);
    QPalette dp = divider_->palette();
    dp.setColor(QPalette::Window, kit::colour::fieldBorder());
    divider_->setPalette(dp);
    row->addWidget(divider_);
  }
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  row->addLayout(column);
  label_->setObjectName("timerLabel");
  value_->setObjectName("timerValue");
  // The label helper turns wrapping on; a label or a time broken over two lines would upset the
  // narrow column.
  label_->setWordWrap(false);
  value_->setWordWrap(false);
  column->addWidget(label_, 0, Qt::AlignRight);
  if (parameters_.isBreak) {
    // A break's time with the timer picture after it.
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addStretch(1);
    line->addWidget(value_);
    icon_ = new NetworkImageView({ImageSource::Kind::asset, "assets/images/timer.svg"}, {20, 20}, 0, ImageFit::contain,
                                 {}, this);
    icon_->setObjectName("timerIcon");
    icon_->setFixedSize(20, 20);
    line->addWidget(icon_);
    column->addLayout(line);
  } else {
    column->addWidget(value_, 0, Qt::AlignRight);
  }
  // The wall clock is read once to fix the length, and the target is then kept on clock_, so a
  // later change of the wall clock does not move it. An end time already past becomes a target of
  // now: nothing is shown and the first tick stops the timer.
  if (const auto seconds = countdownSeconds(parameters_, wallNow())) {
    target_ = clock_.now() + std::chrono::seconds(std::max<int64_t>(*seconds, 0));
    ticker_ = clock_.singleShot(kTick, [this] { tick(); });
  }
  // Also needed when nothing is counted, as it is what hides the widget.
  render();
}

TimerWidget::~TimerWidget() = default;

QDateTime TimerWidget::wallNow() const {
  return wallNow_ ? QDateTime::fromSecsSinceEpoch(wallNow_(), Qt::UTC) : QDateTime::currentDateTimeUtc();
}

// None means that no countdown was ever set up, which is different from a countdown at zero.
std::optional<int64_t> TimerWidget::remainingSeconds() const {
  if (!target_) return std::nullopt;
  // 1 ms and 1000 ms left both give 1, and 1001 ms give 2.
  const auto left = *target_ - clock_.now();
  // Whole seconds, rounded up: what a once-a-second count shows until its next tick, so the
  // display reads 00:01 until the last second has gone.
  return left <= 0ms ? 0 : (left.count() + 999) / 1000;
}

// Runs only from a timer armed after target_ was set, so the target can be read here without a
// test.
void TimerWidget::tick() {
  const int64_t left = remainingSeconds().value_or(0);
  if (left < 1) {
    // A break shows its zero for a second before it reports its end.
    const auto end = *target_ + kTick;
    if (parameters_.isBreak && clock_.now() < end) {
      // Waits for what is left of the extra second, not a full tick, so a late tick does not
      // lengthen the time at zero.
      ticker_ = clock_.singleShot(end - clock_.now(), [this] { tick(); });
      render();
      return;
    }
    ticker_.reset();
    render();
    // Called last, when running() is already false and the zero is painted; no member is used
    // after it, whatever the callback does with the widget.
    if (parameters_.isBreak && onFinished_) onFinished_();
    return;
  }
  // The next tick lands on the next whole second before the target.
  const auto untilNext = (*target_ - clock_.now()) - std::chrono::seconds(left - 1);
  ticker_ = clock_.singleShot(std::max<std::chrono::milliseconds>(untilNext, 1ms), [this] { tick(); });
  render();
}

// Worked out for the present moment, so between ticks these can be ahead of what was last painted.
QString TimerWidget::label() const { return timerDisplay(parameters_, remainingSeconds(), wallNow()).label; }
QString TimerWidget::value() const { return timerDisplay(parameters_, remainingSeconds(), wallNow()).value; }

void TimerWidget::render() {
  const TimerDisplay shown = timerDisplay(parameters_, remainingSeconds(), wallNow());
  label_->setText(shown.label);
  label_->setVisible(!shown.label.isEmpty());
  value_->setText(shown.value);
  // An empty value hides the whole widget, divider included. A break has no label, so there only
  // the label above is hidden.
  setVisible(!shown.value.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// AvailableInTimerView

AvailableInTimerView::AvailableInTimerView(int64_t breakSeconds, std::optional<int64_t> sessionBreak,
                                           std::optional<int64_t> daysCompleted, std::optional<RequestType> requestType,
                                           TimerServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      countdown_(breakSeconds, sessionBreak, requestType, services_.now()),
      daysCompleted_(daysCompleted),
      sessionBreak_(sessionBreak) {
  // services_ is declared ahead of countdown_ in the class, so its clock is ready when the
  // initialiser above asks it for the start time.
  setFixedHeight(42);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, kit::colour::argb(0x669061FF));
  setPalette(p);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  label_ = playtest_parts::label(countdown_.text(), kit::font::text(14, 600), kit::colour::white(), this);
  label_->setWordWrap(false);
  label_->setAlignment(Qt::AlignCenter);
  row->addWidget(label_);
  // A break of zero or fewer seconds is not running, so no tick is armed and the bar stays at
  // "Available in 00:00".
  schedule();
}

AvailableInTimerView::~AvailableInTimerView() = default;

QString AvailableInTimerView::text() const { return label_->text(); }

// The one place that arms a tick. It must run after the countdown has been advanced, because it
// asks the countdown whether another tick is needed.
void AvailableInTimerView::schedule() {
  if (!countdown_.running()) {
    ticker_.reset();
    return;
  }
  ticker_ = services_.ticks.singleShot(kTick, [this] { onTick(); });
}

void AvailableInTimerView::onTick() {
  const AvailableInCountdown::Tick t = countdown_.tick(services_.now());
  label_->setText(countdown_.text());
  if (t.showCompletion) {
    const CompletionDialogTexts texts = sessionDoneTexts(daysCompleted_, sessionBreak_);
    // The button's callback needs the dialog, which exists only once the call below returns. The
    // callback therefore holds a shared slot that is filled afterwards, and the QPointer in it
    // becomes null when the dialog is deleted.
    auto dialog = std::make_shared<QPointer<KitDialog>>();
    *dialog = showYouDidItDialog(
        this, texts.button, texts.title, texts.body, kit::colour::paleLilac(),
        [dialog] {
          if (*dialog) (*dialog)->closeDialog();
        },
        texts.heading);
    emit completionShown();
  }
  schedule();
}

// ---------------------------------------------------------------------------------------------
// Dotted lines

DottedLine::DottedLine(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DottedLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor colour = kit::colour::argb(0x30FFFFFF);
  // A width of 20 gets dashes at 0, 8 and 16; one that starts near the right edge is clipped
  // there.
  for (int x = 0; x < width(); x += 8) painter.fillRect(QRect(x, 0, 4, 1), colour);
}

QWidget* dottedLineWithText(const QString& text, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* label = new QLabel(line);
  label->setTextFormat(Qt::RichText);
  label->setFont(kit::font::text(12));
  // The label reads rich text, so the caller's text is escaped: a "<" in it is shown as a
  // character and does not start a tag.
  label->setText(QString("<span style=\"color:#ffffff\">Session Break <b>%1</b></span>").arg(text.toHtmlEscaped()));
  label->setObjectName("sessionBreak");
  // Both lines have the same stretch, which keeps the text in the middle at any width.
  row->addWidget(new DottedLine(line), 1, Qt::AlignVCenter);
  row->addWidget(label);
  row->addWidget(new DottedLine(line), 1, Qt::AlignVCenter);
  return line;
}

}  // namespace playtest_timers
