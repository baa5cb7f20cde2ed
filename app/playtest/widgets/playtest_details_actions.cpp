/*
 * Derives what the action row shows from the playtest state and carries out its two taps. The free
 * functions in actions are the rules: they build a RowModel, which setState applies to the widgets
 * after storing copies of the state and the day. A "Playtest Now" tap passes the blocking checks
 * in order, then an asynchronous NDA check, and ends in startRecording, which hands over to the
 * service callbacks. busy_ covers that whole path, so every way out of it has to clear the flag.
 * "Take Survey" runs without waiting and ends in the survey flow's dialog.
 */
#include "app/playtest/widgets/playtest_details_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QPainter>
#include <algorithm>

#include "app/common/dialog_helper.h"
#include "app/common/form_controls.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/playtest/widgets/status_card.h"
#include "app/playtest/widgets/survey_flow.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "app/utils/logger.h"

using common_utils::logger;
using nlohmann::ordered_json;

namespace actions {

namespace {

using playtest_parts::request;
using playtest_parts::sessionIs;
using playtest_parts::typeIs;

// The pointer leads into the given state, so it must not be kept across a change of that state.
// Null means that either of the two nested responses is absent.
const PlaytestResponse* response(const PlaytestDetailsState& s) {
  return s.response && s.response->response ? &*s.response->response : nullptr;
}

// A number from the download map, whether it came as a number or as text.
std::optional<double> number(const ordered_json& map, const char* key) {
  // The key has to be checked first, because operator[] on a const JSON object requires it to
  // exist.
  if (!map.is_object() || !map.contains(key)) return std::nullopt;
  const ordered_json& v = map[key];
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

}  // namespace

std::string responseIdText(const PlaytestDetailsState& s) {
  const auto id = s.responseId();
  return id ? std::to_string(*id) : std::string();
}

bool downloadInProgress(const PlaytestDetailsState& s) {
  const auto progress = number(s.downloadPercentage, "progress");
  if (!progress || *progress <= 0 || *progress >= 100) return false;
  const auto* r = request(s);
  const ordered_json& id = s.downloadPercentage["req_id"];
  // The map's id is compared as text: request 42 matches the string "42". A download for another
  // request therefore leaves this row's buttons alone.
  return r && r->id && id.is_string() && id.get<std::string>() == std::to_string(*r->id);
}

Figures figures(const PlaytestDetailsState& s, const PlaytestDayData* dayData) {
  Figures f;
  f.accepted = dayData ? status_card::acceptedSeconds(*dayData) : 0;
  const auto* r = request(s);
  // A missing duration becomes 0. With no accepted seconds, accepted < required is then false, so
  // rowModel offers "Playtest Now" only for a concept test.
  f.required = r ? r->duration.value_or(0) : 0;
  f.surveyId = playtest_parts::surveyId(s, s.onGoingDay.value_or(1));
  f.downloading = downloadInProgress(s);
  // The dereference relies on downloadInProgress, which returns true only after the same key gave
  // a number.
  f.downloadProgress = f.downloading ? *number(s.downloadPercentage, "progress") : 0;
  return f;
}

RowModel rowModel(const PlaytestDetailsState& s, const PlaytestDayData* dayData) {
  const Figures f = figures(s, dayData);
  const auto* r = request(s);
  const bool conceptTest = sessionIs(s, SessionType::conceptTest);
  RowModel m;
  m.progressBar = f.downloading;
  // The figures hold percent while the bar takes a share: 45 becomes 0.45.
  m.progress = f.downloadProgress / 100.0;
  // Both buttons depend on this, so a break or a download hides them together.
  const bool idle = s.breaktime == 0 && !f.downloading;
  const bool allDaysDone = r && r->daysCompleted == r->playtestDays;
  m.countdown = s.breaktime > 0 && !allDaysDone;
  // With 300 of 600 seconds accepted the button is offered, and at 600 it goes. A concept test
  // keeps it regardless of the seconds, and a multi-session playtest withdraws it while an upload
  // runs.
  m.playtestNow = r && (f.accepted < f.required || conceptTest) && !typeIs(s, RequestType::survey) &&
                  !(sessionIs(s, SessionType::multiSession) && s.isUploadInProgress()) && idle;
  m.playtestNowOutlined = typeIs(s, RequestType::both);
  // The hint is set only when the button would be visible, so the row never explains a button that
  // is not there.
  if (s.isRecording && m.playtestNow) {
    m.playtestNowEnabled = false;
    m.hint = kRecordingRuns;
  }
  // A plain playtest gets the survey button only once a survey id of at least five characters
  // exists; the other request types get it whenever the row is idle.
  m.takeSurvey = idle && (!typeIs(s, RequestType::playtest) || f.surveyId.size() > 4);
  // The alpha only dims the button, which stays clickable; takeSurvey() tests the seconds again on
  // a tap. For a concept test the bright case must match isReadyConceptTest, which picks the
  // handler.
  if (conceptTest)
    m.takeSurveyAlpha = f.accepted > 0 && s.isTaskCompleted ? kBrightAlpha : kDimAlpha;
  else if (typeIs(s, RequestType::survey))
    m.takeSurveyAlpha = kBrightAlpha;
  else
    m.takeSurveyAlpha = f.accepted < f.required ? kDimAlpha : kBrightAlpha;
  return m;
}

bool isReadyConceptTest(const PlaytestDetailsState& s, const PlaytestDayData* dayData) {
  return sessionIs(s, SessionType::conceptTest) && figures(s, dayData).accepted > 0 && s.isTaskCompleted;
}

bool showsActionRow(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  // This comes before the status checks, so a rejected mock keeps its row and its tap can reach
  // the retries dialog.
  if ((r && r->isMock == true) || typeIs(s, RequestType::screener)) return true;
  const auto* resp = response(s);
  std::string status = resp ? resp->statusToDisplay.value_or("") : "";
  // Lower case makes the search below independent of the spelling's case. The unsigned char
  // parameter matters, because std::tolower is undefined for negative char values.
  std::transform(status.begin(), status.end(), status.begin(), [](unsigned char c) { return std::tolower(c); });
  if (status.find("not_approved") != std::string::npos) return false;
  const bool open = r && r->availabilityStatus &&
                    (r->availabilityStatus->value == PlaytestAvailabilityStatus::active ||
                     r->availabilityStatus->value == PlaytestAvailabilityStatus::inProgress);
  // An id of five or more characters counts as a submitted survey, the same limit rowModel uses. A
  // missing current day reads as day 1.
  return open && playtest_parts::surveyId(s, s.onGoingDay.value_or(1)).size() < 5;
}

std::string mockOrTitle(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  if (r && r->isMock == true) return "mock playtest";
  return r ? r->projectName.value_or("") : "";
}

}  // namespace actions

namespace {

using namespace actions;

// Unlike mockOrTitle, this gives the project name for mocks too; the tracking events send both, as
// page and title.
std::string titleOf(const PlaytestDetailsState& s) {
  const auto* r = playtest_parts::request(s);
  return r ? r->projectName.value_or("") : "";
}

// The game build's download: a thin bar over the whole row.
class DownloadBar : public QWidget {
 public:
  explicit DownloadBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setValue(double v) {
    // Clamping keeps the filled part inside the track whatever the caller passes.
    value_ = std::clamp(v, 0.0, 1.0);
    setAccessibleDescription(QString::number(qRound(value_ * 100)) + " %");
    update();
  }
  double value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A radius of half the height gives both bars fully rounded ends.
    const qreal r = height() / 2.0;
    p.setBrush(kit::colour::ringTrack());
    p.drawRoundedRect(rect(), r, r);
    p.setBrush(kit::colour::purple());
    p.drawRoundedRect(QRectF(0, 0, width() * value_, height()), r, r);
  }

 private:
  double value_ = 0;
};

QColor withAlpha(QColor c, int alpha) {
  c.setAlpha(alpha);
  return c;
}

}  // namespace

PlaytestDetailsActions::PlaytestDetailsActions(ActionServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), row_(new QHBoxLayout), bar_(new DownloadBar(this)) {
  setObjectName("PlaytestDetailsActions");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // row_ was made without a parent; adding it here hands its ownership to the column.
  column->addLayout(row_);
  hint_ = playtest_parts::label("", kit::font::text(12), kit::colour::mutedText(), this);
  hint_->setObjectName("actionsHint");
  hint_->hide();
  column->addWidget(hint_);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
  row_->setAlignment(Qt::AlignTop);
  bar_->setObjectName("downloadProgress");
  // The bar must stay at index 0, since updateCountdown inserts the countdown at index 1, between
  // the bar and the buttons.
  row_->addWidget(bar_, 1, Qt::AlignVCenter);
  playtestNow_ = new CustomButton([this] { onPlaytestNowTapped(); }, kPlaytestNow, kit::colour::white(),
                                  ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::buttonRadius), this);
  playtestNow_->setObjectName("playtestNow");
  takeSurvey_ = new CustomButton([this] { onTakeSurveyTapped(); }, kTakeSurvey, kit::colour::white(),
                                 ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::buttonRadius), this);
  takeSurvey_->setObjectName("takeSurvey");
  row_->addWidget(playtestNow_, 1);
  row_->addWidget(takeSurvey_, 1);
  setTabOrder(playtestNow_, takeSurvey_);
  // Without a navigator surveyFlow_ stays null and showSurveyDialog does nothing.
  if (services_.navigator) surveyFlow_ = new SurveyFlow({*services_.navigator, services_.track, services_.now}, this);
  // This has to come last, since it touches all the widgets made above. It brings them in line
  // with an empty state before the controller sends one.
  setState(PlaytestDetailsState{}, nullptr);
}

PlaytestDetailsActions::~PlaytestDetailsActions() = default;

// The day is copied, so the caller's pointer need not outlive the call. state_ and model_ must be
// set before updateCountdown, which reads both.
void PlaytestDetailsActions::setState(const PlaytestDetailsState& state, const PlaytestDayData* dayData) {
  state_ = state;
  dayData_ = dayData ? std::optional<PlaytestDayData>(*dayData) : std::nullopt;
  model_ = rowModel(state_, dayData);
  bar_->setVisible(model_.progressBar);
  // The header knows bar_ only as a QWidget, because DownloadBar is local to this source; the
  // constructor always creates that type, which the cast relies on.
  static_cast<DownloadBar*>(bar_)->setValue(model_.progress);
  updateCountdown();
  // The download and the break replace the buttons.
  playtestNow_->setVisible(model_.playtestNow);
  playtestNow_->setEnabled(model_.playtestNowEnabled);
  playtestNow_->setToolTip(model_.hint);
  hint_->setText(model_.hint);
  hint_->setVisible(!model_.hint.isEmpty());
  playtestNow_->setDecoration(model_.playtestNowOutlined
                                  ? ButtonDecoration::outlined(kit::colour::white(), kit::size::buttonRadius)
                                  : ButtonDecoration::solid(kit::colour::deepPurple(), kit::size::buttonRadius));
  takeSurvey_->setVisible(model_.takeSurvey);
  takeSurvey_->setDecoration(
      ButtonDecoration::solid(withAlpha(kit::colour::deepPurple(), model_.takeSurveyAlpha), kit::size::buttonRadius));
}

// Keeps at most one countdown view, made when the model asks for it and deleted when it no longer
// does.
void PlaytestDetailsActions::updateCountdown() {
  const auto* r = playtest_parts::request(state_);
  if (!model_.countdown) {
    delete countdown_;
    countdown_ = nullptr;
    // Forgetting the key lets a later break with the same figures start a new countdown.
    countdownKey_.reset();
    return;
  }
  // setState may come often during one break. If breaktime 3600 arrives twice with the same other
  // values, the keys are equal and the running view stays.
  const CountdownKey key{state_.breaktime, r ? r->sessionBreak : std::nullopt, r ? r->daysCompleted : std::nullopt};
  // The countdown runs from the break it was made with; only a new break restarts it.
  if (countdown_ && countdownKey_ == key) return;
  delete countdown_;
  countdown_ = new playtest_timers::AvailableInTimerView(
      key.breaktime, key.sessionBreak, key.daysCompleted, r ? r->requestType : std::nullopt,
      playtest_timers::TimerServices{services_.clock ? *services_.clock : Clock::system(), services_.now}, this);
  countdown_->setObjectName("availableIn");
  countdownKey_ = key;
  row_->insertWidget(1, countdown_, 1);
}

void PlaytestDetailsActions::track(const std::string& event, ordered_json properties) const {
  // Tracking is optional: an empty callback drops the event.
  if (services_.track) services_.track(event, std::move(properties));
}

void PlaytestDetailsActions::onPlaytestNowTapped() {
  // The flow waits on the store and on the NDA page: a second tap meanwhile would open a second
  // page or start twice.
  if (busy_ || !model_.playtestNowEnabled) return;
  busy_ = true;
  const PlaytestDetailsState& s = state_;
  const auto* r = playtest_parts::request(s);
  const auto* resp = response(s);
  track("CTA clicked", {{"page", titleOf(s)}, {"targetAction", "Playtest now"}, {"title", mockOrTitle(s)}});
  // The time zone is passed on before the checks, so it is sent even when one of them ends the
  // tap.
  if (services_.setTimeZone) {
    const auto id = s.responseId();
    services_.setTimeZone(id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt);
  }
  QWidget* context = dialogContext();

  if (r && r->isMock == true && resp && resp->status && resp->status->value == PlaytestResponseStatus::rejected) {
    busy_ = false;
    // The button's handler is built before the dialog exists, so it captures a shared holder that
    // the assignment below fills. The QPointer inside turns null if the dialog is deleted first.
    // The handler captures no this, so it does not depend on the row still existing.
    auto dialog = std::make_shared<QPointer<KitDialog>>();
    Navigator* navigator = services_.navigator;
    if (!context) return;
    // The page name is appended without a separator, so the address must bring its own trailing
    // slash.
    const std::string base = services_.studioBaseUrl ? services_.studioBaseUrl() : std::string();
    *dialog = DialogHelper::showMaxtRetriesMockDialog(context, [dialog, navigator, base] {
      if (*dialog) (*dialog)->closeDialog();
      if (navigator)
        navigator->pushNamed("WebviewPage",
                             QVariantMap{{"isSurvey", false}, {"url", QString::fromStdString(base + "freshWidget")}});
    });
    return;
  }
  // Only an explicit false locks the playtest; a missing value lets the tap go on.
  if (r && r->canPlay == false) {
    busy_ = false;
    showLocked("CONTINUE");
    return;
  }
  if (stopsOnAnotherDevice()) {
    busy_ = false;
    return;
  }
  // The lambda captures nothing and takes the widget as a parameter, because parameters are copied
  // into the coroutine's frame while captures would die with the temporary lambda. The task starts
  // at once and nobody awaits it, so exceptions have to be caught here.
  [](QPointer<PlaytestDetailsActions> self) -> QCoro::Task<> {
    try {
      co_await self->headphoneCheckAndNDA();
    } catch (const std::exception& e) {
      logger().e(std::string("Playtest Now: ") + e.what());
      // Without this a failed check would leave the button ignoring taps; the pointer is tested
      // because the row may be gone by then.
      if (self) self->busy_ = false;
    }
  }(this);
}

// Starts the recording at once when the NDA flag is set for this response; otherwise opens the NDA
// page and lets its result decide. Without prefs the flag is unknown and the page is shown.
QCoro::Task<> PlaytestDetailsActions::headphoneCheckAndNDA() {
  QPointer<PlaytestDetailsActions> self(this);
  const std::string responseId = responseIdText(state_);
  std::optional<bool> signed_;
  if (services_.prefs) {
    auto reading = services_.prefs->isNdaSigned(responseId);
    signed_ = co_await std::move(reading);
  }
  // The widget can be deleted while the read is pending, so no member may be touched before this
  // test.
  if (!self) co_return;
  if (signed_ == true) {
    startRecording();
    busy_ = false;
    co_return;
  }
  if (!services_.navigator) {
    busy_ = false;
    co_return;
  }
  // The request is looked up only after the wait, since a setState in between replaces state_ and
  // would leave an earlier pointer dangling.
  const auto* r = playtest_parts::request(state_);
  const QVariantMap arguments{{"responseId", QString::fromStdString(responseId)},
                              {"reqId", qlonglong(r && r->id ? *r->id : 0)},
                              {"isMock", r && r->isMock == true},
                              {"title", QString::fromStdString(titleOf(state_))}};
  // busy_ stays set while the page is open. A result other than "accepted" only releases the
  // button, and a row destroyed meanwhile is left alone.
  services_.navigator->pushNamed("PlaytestNdaPage", arguments, [self](const QVariant& result) {
    if (!self) return;
    if (result.toString() == "accepted") self->startRecording();
    self->busy_ = false;
  });
}

// Reached with the NDA flag set or the NDA just accepted. It switches to tab 0 before asking for
// the recording, and skips services that are absent.
void PlaytestDetailsActions::startRecording() {
  track("CTA clicked",
        {{"page", "Start screen record"}, {"targetAction", "Start screen record"}, {"title", mockOrTitle(state_)}});
  if (services_.changeTab) services_.changeTab(0);
  if (services_.startRecording) services_.startRecording();
  if (services_.prefs) services_.prefs->setHeadphoneStateInBackground(HeadphoneState::connected);
}

void PlaytestDetailsActions::onTakeSurveyTapped() {
  // Readiness is worked out at the tap from the stored state, by the same rule that brightens the
  // button.
  if (isReadyConceptTest(state_, dayData_ ? &*dayData_ : nullptr))
    takeSurveyReadyConceptTest();
  else
    takeSurvey();
}

void PlaytestDetailsActions::takeSurvey() {
  const PlaytestDetailsState& s = state_;
  const auto* r = playtest_parts::request(s);
  const std::string title = titleOf(s);
  // The tap is reported before the checks, so taps that lead nowhere are counted too.
  track("CTA clicked", {{"page", title}, {"targetAction", "Take survey"}, {"title", title}});
  if (stopsOnAnotherDevice()) return;
  const Figures f = figures(s, dayData_ ? &*dayData_ : nullptr);
  // The dimmed button of a day that is not complete leads nowhere.
  if (!playtest_parts::typeIs(s, RequestType::survey) && f.accepted < f.required) return;
  if (r && r->canPlay == false) {
    showLocked("Ok");
    return;
  }
  track("Viewed Popup", {{"name", "Take survey confirmation"}, {"title", title}});
  // A concept test that gets here was not ready when tapped, so it ends without the survey dialog.
  if (playtest_parts::sessionIs(s, SessionType::conceptTest)) return;
  showSurveyDialog();
}

void PlaytestDetailsActions::takeSurveyReadyConceptTest() {
  if (!stopsOnAnotherDevice()) showSurveyDialog();
}

bool PlaytestDetailsActions::stopsOnAnotherDevice() {
  const auto* resp = response(state_);
  // Only an explicit false blocks; a missing value or response does not, and neither does a
  // session of type survey.
  if (playtest_parts::sessionIs(state_, SessionType::survey) || !resp || resp->canPlayOnDevice != false) return false;
  if (QWidget* context = dialogContext()) PlaytestWarningDialog::show(context);
  // The tap is stopped even when there is no window to show the warning in.
  return true;
}

// Null without a navigator or while it is not mounted; callers must then skip their dialog.
QWidget* PlaytestDetailsActions::dialogContext() const {
  return services_.navigator && services_.navigator->isMounted() ? services_.navigator->context() : nullptr;
}

void PlaytestDetailsActions::showSurveyDialog() {
  if (surveyFlow_) surveyFlow_->showSurveyDialog(state_);
}

void PlaytestDetailsActions::showLocked(const std::string& button) {
  // The button's handler captures the navigator itself, so it does not reach through this row,
  // which may be gone when the button is pressed.
  Navigator* navigator = services_.navigator;
  QWidget* context = dialogContext();
  if (!context) return;
  DialogHelper::showDialogWithImage(
      button, context, kLockedBody,
      [navigator] {
        if (navigator)
          navigator->pushReplacementNamed("HomePage", QVariantMap{{"routeFrom", "Playtest Details"}, {"requestId", 0}});
      },
      kOops);
}
