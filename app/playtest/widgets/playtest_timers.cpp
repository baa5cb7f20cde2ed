#include "app/playtest/widgets/playtest_timers.h"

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

namespace playtest_timers {

namespace {

constexpr std::chrono::seconds kTick{1};

QString pad2(int64_t n) { return QString::number(n).rightJustified(2, '0'); }

}  // namespace

WallClock systemWallClock() {
  return [] { return QDateTime::currentDateTimeUtc(); };
}

QString timerText(int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  const QString hours = pad2(seconds / 3600);
  const QString rest = pad2((seconds % 3600) / 60) + ":" + pad2(seconds % 60);
  return hours == "00" ? rest : hours + ":" + rest;
}

int64_t secondsUntil(const QDateTime& target, const QDateTime& now) {
  const int64_t ms = now.msecsTo(target);
  return ms <= 0 ? 0 : (ms + 500) / 1000;
}

QDateTime nextMidnight(const std::optional<std::string>& zoneName, const QDateTime& now) {
  QTimeZone zone(QByteArray::fromStdString(zoneName.value_or(kDefaultTimeZone)));
  if (!zone.isValid()) zone = QTimeZone::systemTimeZone();
  const QDate tomorrow = now.toTimeZone(zone).date().addDays(1);
  return QDateTime(tomorrow, QTime(0, 0), zone);
}

std::optional<QDateTime> countdownTarget(std::optional<SessionType> sessionType, std::optional<int64_t> endTime,
                                         const std::optional<std::string>& zoneName, const QDateTime& now) {
  if (sessionType == SessionType::longitudinal) return nextMidnight(zoneName, now);
  if (!endTime) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(*endTime, Qt::UTC);
}

SecondsCountdown::SecondsCountdown(int64_t seconds, const QDateTime& start)
    : target_(start.addSecs(std::max<int64_t>(0, seconds))), shown_(std::max<int64_t>(0, seconds)),
      running_(seconds > 0) {}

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

CountdownDisplay countdownDisplay(std::chrono::milliseconds remaining, double progress, int64_t day,
                                  const QDateTime& now) {
  const std::string left = common_utils::formatRemainingDuration(remaining);
  if (left.empty()) return {};
  if (progress == 1.0)
    return {true, QString("DAY %1 STARTS ON").arg(day + 1),
            QString::fromStdString(common_utils::getNextDay(now)) + ",12:00 AM"};
  return {true, "COMPLETE IN", QString::fromStdString(left)};
}

CompletionDialogTexts sessionDoneTexts(std::optional<int64_t> daysCompleted, std::optional<int64_t> sessionBreak) {
  return {QString::fromUtf8("GG! You Did It! 🎮 "),
          QString("Playtest for session %1 done!").arg(daysCompleted.value_or(1)),
          QString("Wait for %1m to start the next one.").arg(sessionBreak.value_or(0) / 60), "Got it!"};
}

AvailableInCountdown::AvailableInCountdown(int64_t breakSeconds, std::optional<int64_t> sessionBreak,
                                           std::optional<RequestType> requestType, const QDateTime& start)
    : countdown_(breakSeconds, start), sessionBreak_(sessionBreak.value_or(0)),
      isPlaytest_(requestType == RequestType::playtest) {}

QString AvailableInCountdown::text() const { return "Available in " + timerText(countdown_.shown()); }

AvailableInCountdown::Tick AvailableInCountdown::tick(const QDateTime& now) {
  if (!countdown_.tick(now)) return {false, false};
  // Three seconds into a break watched from its start.
  const bool due = isPlaytest_ && !completionShown_ && sessionBreak_ - countdown_.shown() == 3;
  if (due) completionShown_ = true;
  return {true, due};
}

// ---------------------------------------------------------------------------------------------
// TimerWidget

TimerWidget::TimerWidget(Parameters parameters, TimerServices services, QWidget* parent)
    : QWidget(parent), parameters_(std::move(parameters)), services_(std::move(services)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const QDateTime now = services_.now();
  if (parameters_.isBreak) {
    value_ = playtest_parts::label({}, kit::font::text(16, 700), kit::colour::white(), this);
    value_->setWordWrap(false);
    value_->setObjectName("timerValue");
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(assetImage("assets/images/timer.svg", {20, 20}, devicePixelRatioF())));
    icon_ = icon;
    row->addStretch(1);
    row->addWidget(value_);
    row->addWidget(icon_);
    if (parameters_.breakSeconds > 0) breakCountdown_.emplace(parameters_.breakSeconds, now);
    showBreak();
  } else {
    divider_ = new QWidget(this);
    divider_->setFixedSize(1, 32);
    divider_->setAutoFillBackground(true);
    QPalette p = divider_->palette();
    p.setColor(QPalette::Window, kit::colour::sheetEdge());
    divider_->setPalette(p);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    label_ = playtest_parts::label({}, kit::font::text(11, 500), kit::colour::lightGrey(), this);
    label_->setObjectName("timerLabel");
    value_ = playtest_parts::label({}, kit::font::text(16, 700), kit::colour::white(), this);
    value_->setObjectName("timerValue");
    label_->setWordWrap(false);
    value_->setWordWrap(false);
    column->addWidget(label_);
    column->addWidget(value_);
    row->addWidget(divider_);
    row->addLayout(column);
    target_ = countdownTarget(parameters_.sessionType, parameters_.endTime, parameters_.timeZone, now);
    showCountdown();
  }
  schedule();
}

TimerWidget::~TimerWidget() = default;

QString TimerWidget::labelText() const { return label_ ? label_->text() : QString(); }
QString TimerWidget::valueText() const { return value_->text(); }

void TimerWidget::schedule() {
  const bool running = parameters_.isBreak ? breakCountdown_ && breakCountdown_->running() : target_.has_value();
  if (!running) {
    ticker_.reset();
    return;
  }
  ticker_ = services_.ticks.singleShot(kTick, [this] { onTick(); });
}

void TimerWidget::onTick() {
  if (parameters_.isBreak) {
    if (!breakCountdown_->tick(services_.now())) {
      ticker_.reset();
      if (parameters_.onFinished) parameters_.onFinished();
      return;
    }
    showBreak();
  } else {
    if (services_.now() > *target_) target_.reset();  // ran out: stays at its last display
    showCountdown();
  }
  schedule();
}

void TimerWidget::showBreak() {
  value_->setText(timerText(breakCountdown_ ? breakCountdown_->shown() : 0));
}

void TimerWidget::showCountdown() {
  const QDateTime now = services_.now();
  const std::chrono::milliseconds remaining{target_ ? std::max<int64_t>(0, now.msecsTo(*target_)) : 0};
  const CountdownDisplay display = countdownDisplay(remaining, parameters_.progress, parameters_.day, now);
  setVisible(display.visible);
  label_->setText(display.label);
  value_->setText(display.value);
}

// ---------------------------------------------------------------------------------------------
// AvailableInTimerView

AvailableInTimerView::AvailableInTimerView(int64_t breakSeconds, std::optional<int64_t> sessionBreak,
                                           std::optional<int64_t> daysCompleted,
                                           std::optional<RequestType> requestType, TimerServices services,
                                           QWidget* parent)
    : QWidget(parent), services_(std::move(services)),
      countdown_(breakSeconds, sessionBreak, requestType, services_.now()), daysCompleted_(daysCompleted),
      sessionBreak_(sessionBreak) {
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
  schedule();
}

AvailableInTimerView::~AvailableInTimerView() = default;

QString AvailableInTimerView::text() const { return label_->text(); }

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
    auto dialog = std::make_shared<QPointer<KitDialog>>();
    *dialog = showYouDidItDialog(this, texts.button, texts.title, texts.body, kit::colour::paleLilac(),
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
  label->setText(QString("<span style=\"color:#ffffff\">Session Break <b>%1</b></span>").arg(text.toHtmlEscaped()));
  label->setObjectName("sessionBreak");
  row->addWidget(new DottedLine(line), 1, Qt::AlignVCenter);
  row->addWidget(label);
  row->addWidget(new DottedLine(line), 1, Qt::AlignVCenter);
  return line;
}

}  // namespace playtest_timers
