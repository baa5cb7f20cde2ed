#include "app/playtest/widgets/status_card.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainterPath>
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
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/playtest/widgets/multi_session_dialog.h"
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

std::vector<PlaytestDayData> days(const PlaytestDetailsState& s, const std::string& statusText) {
  std::vector<PlaytestDayData> list;
  if (s.graphResponse && s.graphResponse->dayWiseList) {
    list = *s.graphResponse->dayWiseList;
  } else if (s.graphResponse && s.graphResponse->dayWise) {
    for (const auto& [key, day] : *s.graphResponse->dayWise) {
      list.push_back(day);
      list.back().key = key;
    }
  }
  const auto* r = request(s);
  if (!list.empty() && r && r->playtestDays && *r->playtestDays >= static_cast<int64_t>(list.size())) {
    PlaytestDayData& last = list.back();
    last.isNotApproved = statusText == "NOT_APPROVED";
    last.isIncomplete = statusText == "INCOMPLETE";
    last.isFullyDiscarded = multi_session::parseLength(last.totalDiscardedLength).value_or(0) > 0 &&
                            multi_session::parseLength(last.totalAcceptedLength) == 0;
  }
  return list;
}

std::vector<PlaytestDayData> withPlaceholders(std::vector<PlaytestDayData> list, std::optional<int64_t> playtestDays) {
  for (int64_t n = static_cast<int64_t>(list.size()) + 1; n <= playtestDays.value_or(0); ++n) {
    PlaytestDayData placeholder;
    placeholder.key = std::to_string(n);
    placeholder.status = "To Do";
    list.push_back(std::move(placeholder));
  }
  return list;
}

bool completionDue(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  return r && r->id && sessionIs(s, SessionType::multiSession) && r->requestType &&
         r->requestType->value == RequestType::playtest && r->daysCompleted == r->playtestDays;
}

bool overviewMayOpen(const PlaytestDetailsState& s, bool dialogOpen) {
  const bool uploadsPending = sessionIs(s, SessionType::multiSession) && s.isUploadInProgress();
  return !uploadsPending && !dialogOpen && !s.isGameWindowOpen;
}

QString discardedTitle(const PlaytestDetailsState& s) {
  return QString("Looks like you didn't hit the minimum playtest time for Day %1. Your last playtest video is "
                 "discarded. Why not give it another shot to meet the requirement?")
      .arg(s.onGoingDay.value_or(1));
}

}  // namespace status_card

ProgressRing::ProgressRing(std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), onOpen_(std::move(onOpen)) {
  setObjectName("ProgressRing");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName("Overview of your playtest progress");
}

void ProgressRing::setModel(const status_card::RingModel& model) {
  model_ = model;
  update();
}

void ProgressRing::mousePressEvent(QMouseEvent* event) {
  // Taken, so that the release comes back here: the click opens on the release.
  event->accept();
}

void ProgressRing::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen_) onOpen_();
}

void ProgressRing::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && !event->isAutoRepeat()) {
    if (onOpen_) onOpen_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF panel = rect();
  p.setBrush(kit::colour::ringTrack());
  p.setPen(QPen(kit::colour::argb(0x33FFFFFF), 1));
  p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  const QPointF c = panel.center();
  p.setPen(Qt::NoPen);
  p.setBrush(model_.upperBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.top(), 3, 7));
  p.setBrush(model_.lowerBar);
  p.drawRect(QRectF(c.x() - 1.5, panel.bottom() - 7, 3, 7));
  const QRectF circle(c.x() - 28, c.y() - 28, 56, 56);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kit::colour::lightGrey(), 6));
  p.drawEllipse(circle);
  if (model_.percent > 0) {
    p.setPen(QPen(model_.colour, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(circle, 90 * 16, -int(std::lround(model_.percent * 360 * 16)));
  }
  p.setPen(kit::colour::argb(0xFFFFFFE5));
  p.setFont(kit::font::text(20, 700));
  QRectF number = circle;
  if (model_.dayLabel) {
    p.setPen(kit::colour::lightGrey());
    p.setFont(kit::font::text(10));
    p.drawText(circle.adjusted(0, 10, 0, -30), Qt::AlignHCenter | Qt::AlignTop, "Day");
    p.setPen(kit::colour::argb(0xFFFFFFE5));
    p.setFont(kit::font::text(20, 700));
    number = circle.adjusted(0, 12, 0, 0);
  }
  p.drawText(number, Qt::AlignCenter, model_.centre);
  if (hasFocus()) paintFocusRing(p, panel, 4);
}

ProgressTooltip::ProgressTooltip(QWidget* anchor, QWidget* host)
    : QWidget(host), anchor_(anchor), box_(new QWidget(this)) {
  setObjectName("ProgressTooltip");
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(status_card::kTooltipTitle);
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  auto* title = playtest_parts::label(status_card::kTooltipTitle, kit::font::text(16, 600),
                                     kit::colour::argb(0xFFF2EEF3), box_);
  title->setObjectName("tooltipTitle");
  auto* text = playtest_parts::label(QString::fromUtf8(status_card::kTooltipText), kit::font::text(12),
                                    kit::colour::argb(0xFFC4B9CF), box_);
  text->setObjectName("tooltipText");
  column->addWidget(title);
  column->addWidget(text);
  box_->setFixedWidth(340);
  host->installEventFilter(this);
  place();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
}

bool ProgressTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) place();
    // Its page went behind another: the hint goes with it rather than wait over a hidden ring.
    if (event->type() == QEvent::Hide) close();
  }
  return QWidget::eventFilter(watched, event);
}

void ProgressTooltip::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) close();
  else QWidget::keyPressEvent(event);
}

bool ProgressTooltip::focusNextPrevChild(bool next) {
  // The keyboard moves on from where the hint lies on the page, and the hint is done.
  const bool moved = QWidget::focusNextPrevChild(next);
  close();
  return moved;
}

void ProgressTooltip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kit::colour::argb(0x66000000));
  const QRectF box = QRectF(box_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(kit::colour::argb(0xFF606060), 1));
  p.setBrush(kit::colour::argb(0xFF333333));
  // The arrow points up at the ring.
  const qreal x = std::clamp<qreal>(arrowX_, box.left() + 16, box.right() - 16);
  QPainterPath path;
  path.addRoundedRect(box, 8, 8);
  QPolygonF arrow({QPointF(x - 8, box.top() + 1), QPointF(x, box.top() - 8), QPointF(x + 8, box.top() + 1)});
  QPainterPath tip;
  tip.addPolygon(arrow);
  tip.closeSubpath();
  p.drawPath(path.united(tip));
  if (hasFocus()) paintFocusRing(p, box.adjusted(-3, -3, 3, 3), 10);
}

void ProgressTooltip::place() {
  setGeometry(parentWidget()->rect());
  const QRect anchor(anchor_ ? anchor_->mapTo(parentWidget(), QPoint()) : QPoint(), anchor_ ? anchor_->size() : QSize());
  box_->adjustSize();
  const int left = std::clamp(anchor.left(), 8, std::max(8, width() - box_->width() - 8));
  box_->move(left, anchor.bottom() + 12);
  arrowX_ = anchor.center().x();
  update();
}

PlaytestDetailsStatus::PlaytestDetailsStatus(Hooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)),
      ringPanel_(new ProgressRing([this] {
        if (showRing_) openOverview();
      }, this)),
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

PlaytestDetailsStatus::~PlaytestDetailsStatus() {
  *alive_ = false;
  if (tooltip_) tooltip_->deleteLater();
}

void PlaytestDetailsStatus::setState(const PlaytestDetailsState& state, double progress) {
  state_ = state;
  const std::string text = status_card::statusText(state);
  if (firstState_) {
    firstState_ = false;
    firstShow(state);
  }
  const int64_t day = state.onGoingDay.value_or(currentDay_);
  ring_ = status_card::ring(state, text, day);
  showRing_ = status_card::showsRing(state);
  ringPanel_->setModel(ring_);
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

  std::optional<playtest_timers::TimerParameters> wanted;
  if (!status_card::shouldDisableTimer(state.breaktime, state, text)) {
    const auto* r = state.response && state.response->request ? &*state.response->request : nullptr;
    playtest_timers::TimerParameters t;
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
    timer_ = new playtest_timers::TimerWidget(*wanted, *hooks_.clock, hooks_.wallNow, hooks_.onRefresh, this);
    static_cast<QHBoxLayout*>(layout())->addWidget(timer_, 0, Qt::AlignVCenter | Qt::AlignRight);
  }
  update();
}

void PlaytestDetailsStatus::firstShow(const PlaytestDetailsState& state) {
  statusText_ = status_card::statusText(state);
  currentDay_ = status_card::currentDay(state);
  days_ = status_card::days(state, statusText_);
  checkConceptTestingDialog();
  checkAndShowCompletionDialog(state);
  // Back to the previous day while its survey is still open (day 1 stays on itself).
  if (const auto previous = status_card::previousOpenDay(state, currentDay_)) {
    currentDay_ = *previous;
    hooks_.onDayChanged(currentDay_);
  }
  if (status_card::showsRing(state)) {
    if (!days_.empty() && days_.back().isFullyDiscarded.value_or(false))
      afterFrame(kDiscardedDelay, [this] { showDiscardedNotice(); });
    else
      showTooltip();
  }
  const auto* r = playtest_parts::request(state);
  days_ = status_card::withPlaceholders(std::move(days_), r ? r->playtestDays : std::nullopt);
}

void PlaytestDetailsStatus::afterFrame(std::chrono::milliseconds delay, std::function<void()> callback) {
  // Owned by the card: a message whose card has gone never shows.
  pending_.push_back(hooks_.clock->singleShot(delay, std::move(callback)));
}

QCoro::Task<> PlaytestDetailsStatus::checkConceptTestingDialog() {
  SharedPrefsHelper* prefs = hooks_.prefs;
  if (!prefs || !playtest_parts::sessionIs(state_, SessionType::conceptTest)) co_return;
  std::weak_ptr<bool> alive = alive_;
  const std::optional<bool> shown = co_await prefs->getConceptTestDialogStatus();
  if (auto a = alive.lock(); !a || !*a || shown.value_or(false)) co_return;
  // Once for the whole installation: the first concept test explains them all.
  afterFrame(0ms, [this, prefs] {
    message_ = DialogHelper::showConceptTestingBottomSheet(this);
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
  afterFrame(kOverviewDelay, [this] {
    if (status_card::overviewMayOpen(state_, dialogOpen_)) openOverview();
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
  connect(overview_, &QObject::destroyed, this, [this] { dialogOpen_ = false; });
}

void PlaytestDetailsStatus::showProgressTooltip() {
  if (tooltip_) return;
  tooltip_ = new ProgressTooltip(ringPanel_, hooks_.hintHost ? hooks_.hintHost : window());
  message_ = tooltip_;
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

void PlaytestDetailsStatus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kit::colour::tabSelected());
  p.drawRoundedRect(rect(), 4, 4);
}
