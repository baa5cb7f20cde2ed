#include "app/playtest/widgets/status_card.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/dialog_helper.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

using namespace std::chrono_literals;

namespace status_card {

using playtest_parts::dayData;
using playtest_parts::request;
using playtest_parts::sessionIs;
using playtest_parts::surveyId;

int64_t acceptedSeconds(const PlaytestDayData& day) {
  bool ok = false;
  const qlonglong v = QString::fromStdString(day.totalAcceptedLength.value_or("0")).trimmed().toLongLong(&ok);
  return ok ? v : 0;
}

double ratio(std::optional<int64_t> accepted, std::optional<int64_t> required) {
  const int64_t d = required && *required > 0 ? *required : 1;
  const int64_t a = std::clamp<int64_t>(accepted.value_or(0), 0, d);
  return static_cast<double>(a) / static_cast<double>(d);
}

RingModel ring(const PlaytestDetailsState& s, const std::string& statusText, int64_t currentDay) {
  RingModel m;
  const auto* r = request(s);
  const PlaytestDayData* day = dayData(s, currentDay);
  const double x = ratio(day ? std::optional(acceptedSeconds(*day)) : std::nullopt, r ? r->duration : std::nullopt);
  const bool both = r && r->requestType && r->requestType->value == RequestType::both;
  m.percent = x;
  if (both) m.percent = surveyId(s, currentDay).size() > 5 || statusText == "INCOMPLETE" ? 1.0 : 0.75 * x;
  const bool rejected = statusText == "NOT_APPROVED", incomplete = statusText == "INCOMPLETE";
  m.colour = rejected ? kit::colour::red() : incomplete ? kit::colour::yellow() : kit::colour::purple();
  auto bar = [&](bool reached) {
    if (rejected) return kit::colour::red();
    if (incomplete) return kit::colour::yellow();
    return reached ? kit::colour::purple() : kit::colour::lightGrey();
  };
  m.upperBar = bar(x > 0);
  m.lowerBar = bar(x >= 1);
  m.dayLabel = !sessionIs(s, SessionType::multiSession);
  m.centre = QString::number(currentDay);
  return m;
}

std::string statusText(const PlaytestDetailsState& s) {
  return s.response && s.response->response ? s.response->response->statusToDisplay.value_or("") : "";
}

QString displayText(const std::string& statusText) {
  if (statusText.empty()) return "";
  std::string spaced = statusText;
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return QString::fromStdString(common_utils::formatString(spaced));
}

int64_t currentDay(const PlaytestDetailsState& s) {
  return s.graphResponse ? s.graphResponse->ongoingDay.value_or(1) : 1;
}

bool showsRing(const PlaytestDetailsState& s) {
  return sessionIs(s, SessionType::longitudinal) || sessionIs(s, SessionType::multiSession);
}

bool shouldDisableTimer(int64_t breaktime, const PlaytestDetailsState& s, const std::string& statusText) {
  const auto* r = request(s);
  if (r && r->availabilityStatus && r->availabilityStatus->value == PlaytestAvailabilityStatus::past) return true;
  if (statusText == "NOT_APPROVED" || statusText == "PENDING" || statusText == "INCOMPLETE") return true;
  return (sessionIs(s, SessionType::multiSession) || sessionIs(s, SessionType::conceptTest)) && breaktime == 0;
}

std::optional<int64_t> previousOpenDay(const PlaytestDetailsState& s, int64_t currentDay) {
  const int64_t previous = std::max<int64_t>(currentDay - 1, 1);
  const PlaytestDayData* d = dayData(s, previous);
  const auto* r = request(s);
  if (!d || !r || !r->requestType || r->requestType->value != RequestType::both) return std::nullopt;
  if (acceptedSeconds(*d) <= 0 || surveyId(s, previous).size() >= 5) return std::nullopt;
  return previous;
}

InfoAction infoAction(const PlaytestDetailsState& s, const std::string& statusText) {
  const bool rejected = statusText == "NOT_APPROVED";
  const auto* r = request(s);
  if (r && r->isMock.value_or(false)) return rejected ? InfoAction::mockRejected : InfoAction::mockCongratulations;
  if (sessionIs(s, SessionType::longitudinal) || sessionIs(s, SessionType::multiSession))
    return rejected ? InfoAction::playtestRejected : InfoAction::acceptedPopup;
  return rejected ? InfoAction::rejectedPopup : InfoAction::acceptedPopup;
}

std::string rejectionReason(const PlaytestDetailsState& s) {
  if (!s.response || !s.response->response) return "";
  const auto& r = *s.response->response;
  return r.rejectReasonToDisplay.value_or(r.rejectReason.value_or(""));
}

QString timerText(int64_t seconds) {
  seconds = std::max<int64_t>(seconds, 0);
  const auto two = [](int64_t v) { return QString("%1").arg(v, 2, 10, QChar('0')); };
  const QString hours = two(seconds / 3600);
  const QString rest = two(seconds % 3600 / 60) + ":" + two(seconds % 60);
  return hours == "00" ? rest : hours + ":" + rest;
}

}  // namespace status_card

TimerWidget::TimerWidget(Parameters parameters, Clock& clock, std::function<int64_t()> wallNow,
                         std::function<void()> onFinished, QWidget* parent)
    : QWidget(parent), parameters_(std::move(parameters)), clock_(clock), onFinished_(std::move(onFinished)),
      label_(playtest_parts::label("", kit::font::display(12), kit::colour::mutedText(), this)),
      value_(playtest_parts::label("", kit::font::text(15, 700), kit::colour::white(), this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 0, 0, 0);
  column->setSpacing(2);
  label_->setWordWrap(false);
  value_->setWordWrap(false);
  column->addWidget(label_, 0, Qt::AlignRight);
  column->addWidget(value_, 0, Qt::AlignRight);
  const int64_t nowS = wallNow ? wallNow() : QDateTime::currentSecsSinceEpoch();
  std::optional<int64_t> seconds;
  if (parameters_.isBreak) {
    if (parameters_.breakSeconds > 0) seconds = parameters_.breakSeconds;
  } else if (parameters_.sessionType && parameters_.sessionType->value == SessionType::longitudinal) {
    // The next midnight where the tester lives.
    QTimeZone zone(QByteArray::fromStdString(parameters_.timeZone.value_or("Asia/Kolkata")));
    if (!zone.isValid()) zone = QTimeZone("Asia/Kolkata");
    const QDateTime local = QDateTime::fromSecsSinceEpoch(nowS, zone);
    seconds = local.secsTo(QDateTime(local.date().addDays(1), QTime(0, 0), zone));
  } else if (parameters_.endTime) {
    seconds = *parameters_.endTime - nowS;
  }
  if (seconds) {
    target_ = clock_.now() + std::chrono::seconds(std::max<int64_t>(*seconds, 0));
    ticker_ = clock_.singleShot(1s, [this] { tick(); });
  }
  render();
}

TimerWidget::~TimerWidget() = default;

int64_t TimerWidget::remainingSeconds() const {
  if (!target_) return 0;
  const auto left = *target_ - clock_.now();
  // Whole seconds, rounded up: the display reads 00:01 until the last second has gone.
  return left <= 0ms ? 0 : (left.count() + 999) / 1000;
}

void TimerWidget::tick() {
  const int64_t left = remainingSeconds();
  if (left < 1) {
    // A break shows its zero for a second before it reports its end.
    const auto end = *target_ + 1s;
    if (parameters_.isBreak && clock_.now() < end) {
      ticker_ = clock_.singleShot(end - clock_.now(), [this] { tick(); });
      render();
      return;
    }
    ticker_.reset();
    render();
    if (parameters_.isBreak && onFinished_) onFinished_();
    return;
  }
  // The next tick lands on the next whole second before the target.
  const auto untilNext = (*target_ - clock_.now()) - std::chrono::seconds(left - 1);
  ticker_ = clock_.singleShot(std::max<std::chrono::milliseconds>(untilNext, 1ms), [this] { tick(); });
  render();
}

QString TimerWidget::label() const {
  if (parameters_.isBreak || !target_ || remainingSeconds() < 1) return "";
  if (parameters_.progress == 1.0) return QString("DAY %1 STARTS ON").arg(parameters_.day + 1);
  return "COMPLETE IN";
}

QString TimerWidget::value() const {
  if (!target_) return "";
  const int64_t left = remainingSeconds();
  if (parameters_.isBreak) return status_card::timerText(left);
  if (left < 1) return "";
  if (parameters_.progress == 1.0) return QString::fromStdString(common_utils::getNextDay()) + ",12:00 AM";
  return QString::fromStdString(common_utils::formatRemainingDuration(std::chrono::seconds(left)));
}

void TimerWidget::render() {
  label_->setText(label());
  label_->setVisible(!label_->text().isEmpty());
  value_->setText(value());
  setVisible(!value_->text().isEmpty());
}

PlaytestDetailsStatus::PlaytestDetailsStatus(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)), ringPanel_(new QWidget(this)),
      title_(playtest_parts::label("", kit::font::display(16), kit::colour::mutedText(), this)),
      status_(playtest_parts::label("", kit::font::text(16, 700), kit::colour::white(), this)),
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

void PlaytestDetailsStatus::setState(const PlaytestDetailsState& state, double progress) {
  state_ = state;
  const std::string text = status_card::statusText(state);
  if (firstState_) {
    // Once, when the card first shows a request: back to a day whose survey is still open.
    firstState_ = false;
    if (const auto previous = status_card::previousOpenDay(state, status_card::currentDay(state)))
      hooks_.onDayChanged(*previous);
  }
  const int64_t day = state.onGoingDay.value_or(status_card::currentDay(state));
  ring_ = status_card::ring(state, text, day);
  showRing_ = status_card::showsRing(state);
  ringPanel_->setVisible(showRing_);
  const bool onBreak = state.breaktime != 0;
  title_->setText(onBreak ? "SESSION" : "STATUS");
  status_->setText(onBreak ? "Break" : status_card::displayText(text));
  QPalette p = status_->palette();
  p.setColor(QPalette::WindowText, onBreak ? kit::colour::paleLilac() : common_utils::getStatusColor(text));
  status_->setPalette(p);
  const bool infoShown = !onBreak && (text == "APPROVED" || text == "NOT_APPROVED");
  info_->setVisible(infoShown);
  const QColor infoColour = text == "NOT_APPROVED" ? kit::colour::red() : kit::colour::argb(0xFFA0D49B);
  info_->setStyleSheet(QString("QToolButton { color: %1; border: 1.5px solid %1; border-radius: 10px; background: transparent; }"
                               "QToolButton:focus { outline: none; border: 2px solid %2; }")
                           .arg(infoColour.name(), kit::colour::focusRing().name()));

  std::optional<TimerWidget::Parameters> wanted;
  if (!status_card::shouldDisableTimer(state.breaktime, state, text)) {
    const auto* r = state.response && state.response->request ? &*state.response->request : nullptr;
    TimerWidget::Parameters t;
    t.sessionType = r ? r->sessionType : std::nullopt;
    t.endTime = r ? r->endTime : std::nullopt;
    t.progress = progress;
    t.day = day;
    t.isBreak = onBreak;
    t.breakSeconds = state.breaktime;
    t.timeZone = state.response && state.response->response ? state.response->response->userTimezone : std::nullopt;
    wanted = t;
  }
  // The countdown is built anew only when what it counts changes: progress reports rebuild the
  // card several times a second.
  if (timer_ && (!wanted || timer_->parameters() != *wanted)) {
    delete timer_;
    timer_ = nullptr;
  }
  if (wanted && !timer_) {
    timer_ = new TimerWidget(*wanted, *hooks_.clock, hooks_.wallNow, hooks_.onRefresh, this);
    static_cast<QHBoxLayout*>(layout())->addWidget(timer_, 0, Qt::AlignVCenter | Qt::AlignRight);
  }
  update();
}

QAbstractButton* PlaytestDetailsStatus::infoButton() const { return info_; }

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
      popup_ = DialogHelper::showRejectedMockDialog(this, [] {}, reason);
      return;
    case status_card::InfoAction::playtestRejected:
      popup_ = DialogHelper::showPlaytestRejectedDialog(this, [home] { home(""); }, reason);
      return;
    case status_card::InfoAction::acceptedPopup:
    case status_card::InfoAction::rejectedPopup: {
      const bool rejected = status_card::infoAction(state_, text) == status_card::InfoAction::rejectedPopup;
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->setStyleSheet(QString("QMenu { background: %1; border: 2px solid #606060; border-radius: 12px; padding: 4px; }")
                              .arg(kit::colour::backButton().name()));
      auto* body = new QLabel(rejected ? QString("<span style=\"color:%1; font-size:16px\">Reason for Rejection:</span><br>%2")
                                             .arg(kit::colour::red().name(), QString::fromStdString(reason).toHtmlEscaped())
                                       : QString::fromUtf8(status_card::kAccepted),
                              menu);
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

void PlaytestDetailsStatus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::tabSelected());
  p.drawRoundedRect(rect(), 4, 4);
  if (!showRing_) return;
  const QRectF panel = ringPanel_->geometry();
  p.setBrush(kit::colour::ringTrack());
  p.setPen(QPen(kit::colour::argb(0x33FFFFFF), 1));
  p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  const QPointF c = panel.center();
  p.setPen(Qt::NoPen);
  p.setBrush(ring_.upperBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.top(), 3, 7));
  p.setBrush(ring_.lowerBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.bottom() - 7, 3, 7));
  const QRectF circle(c.x() - 28, c.y() - 28, 56, 56);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kit::colour::lightGrey(), 6));
  p.drawEllipse(circle);
  if (ring_.percent > 0) {
    p.setPen(QPen(ring_.colour, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(circle, 90 * 16, -int(std::lround(ring_.percent * 360 * 16)));
  }
  p.setPen(kit::colour::argb(0xFFFFFFE5));
  p.setFont(kit::font::text(20, 700));
  QRectF number = circle;
  if (ring_.dayLabel) {
    p.setPen(kit::colour::lightGrey());
    p.setFont(kit::font::text(10));
    p.drawText(circle.adjusted(0, 10, 0, -30), Qt::AlignHCenter | Qt::AlignTop, "Day");
    p.setPen(kit::colour::argb(0xFFFFFFE5));
    p.setFont(kit::font::text(20, 700));
    number = circle.adjusted(0, 12, 0, 0);
  }
  p.drawText(number, Qt::AlignCenter, ring_.centre);
}
