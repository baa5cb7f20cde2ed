/*
 * Works out what the details page of one playtest request shows and keeps its widgets in step with
 * the bloc's state. Free functions turn a state into progress, notes, tags and a stepper model.
 * The page builds its widgets once; after that stateChanged leads to render(), which chooses
 * between spinner and content and hands the state to the parts. A delayed checkUploads() lays an
 * uploading panel over the window for multi-session requests, and the network tracker remembers
 * the last connection for the upload warning.
 */
#include "app/playtest/pages/playtest_details_page.h"

#include <QEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/common/display_components.h"
#include "app/common/focus_ring.h"
#include "app/common/form_controls.h"
#include "app/playtest/widgets/playtest_page_parts.h"
#include "app/common/pull_to_refresh.h"
#include "app/playtest/widgets/request_details_banner.h"
#include "app/playtest/widgets/status_card.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace details {
namespace {

using playtest_parts::request;
using playtest_parts::sessionIs;
using playtest_parts::typeIs;

// Without an ongoing day, day 1 stands in, so the lookups below have a day to ask for.
int64_t day(const PlaytestDetailsState& s) { return s.onGoingDay.value_or(1); }
const PlaytestDayData* dayData(const PlaytestDetailsState& s) { return playtest_parts::dayData(s, day(s)); }
size_t surveyIdLength(const PlaytestDetailsState& s) { return playtest_parts::surveyId(s, day(s)).size(); }

}  // namespace

// Accepts a whole decimal number with blanks around it: " 42 " gives 42, while "", "12a" and a
// number too large for 64 bits give nullopt. The page then never asks for a load.
std::optional<int64_t> parseRequestId(const QString& text) {
  bool ok = false;
  const qlonglong v = text.trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(v) : std::nullopt;
}

// Both ids must be known to differ: loaded 7 on the page of 8 is stale, an unknown id on either
// side is not.
bool isStale(const PlaytestDetailsState& state, std::optional<int64_t> pageRequestId) {
  const auto loaded = state.requestId();
  return loaded && pageRequestId && *loaded != *pageRequestId;
}

// Playtests use the ratio of accepted to required seconds as it is. Other types halve it, leaving
// the second half for the survey: ratio 0.8 gives 0.4, and a survey id of six or more characters
// gives 1.0.
double progress(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  const PlaytestDayData* d = dayData(s);
  double p = status_card::ratio(d ? status_card::acceptedSeconds(*d) : 0, r ? r->duration : std::nullopt);
  if (!r || !typeIs(s, RequestType::playtest)) p = surveyIdLength(s) < 6 ? p / 2 : 1.0;
  // Comes after the halving because a survey is not a playtest either and would keep that value. r
  // is dereferenced here, so typeIs must be false without a request.
  if (typeIs(s, RequestType::survey))
    p = r->availabilityStatus && r->availabilityStatus->value == PlaytestAvailabilityStatus::past ? 1.0 : 0.0;
  return p;
}

// The two notes treat the edges differently. At p = 0 and at p = 0.5 an unfinished concept test
// still has its note, while other sessions have one strictly between those values.
QString bothNote(const PlaytestDetailsState& s, double p) {
  if (!typeIs(s, RequestType::both)) return "";
  if (sessionIs(s, SessionType::conceptTest)) return !s.isTaskCompleted && p <= 0.5 ? kConceptNote : "";
  return p > 0 && p < 0.5 ? kBothNote : "";
}

QString playDuration(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  if (!r || typeIs(s, RequestType::survey) || typeIs(s, RequestType::screener) ||
      sessionIs(s, SessionType::conceptTest))
    return "";
  // A negative length is a broken value: unknown rather than "-1440 min/day".
  if (r->duration.value_or(0) < 0) return QStringLiteral("Unknown");
  // Whole minutes, rounded down: 1500 seconds give "25 min", 90 give "1 min", and a missing length
  // gives "0 min".
  QString text = QString::number(r->duration.value_or(0) / 60) + " min";
  if (sessionIs(s, SessionType::multiSession))
    text += "/session";
  else if (sessionIs(s, SessionType::longitudinal))
    text += "/day";
  return text;
}

// A request of type both gets two tags, the session's first and then "Survey"; a mock request gets
// none.
QStringList tags(const PlaytestDetailsState& s) {
  const auto* r = request(s);
  if (!r || r->isMock.value_or(false)) return {};
  QStringList t;
  if (typeIs(s, RequestType::playtest) || typeIs(s, RequestType::both))
    t << (sessionIs(s, SessionType::conceptTest) ? "Concept Test" : "Playtest");
  if (typeIs(s, RequestType::both) || typeIs(s, RequestType::survey)) t << "Survey";
  if (typeIs(s, RequestType::screener)) t << "Screener Survey";
  return t;
}

// Playtests and surveys get two dots and two labels, combined requests three of each. Dots and
// labels are filled separately, so a change to one needs the matching change to the other, or the
// labels no longer stand under their dots.
StepperModel stepper(const PlaytestDetailsState& s, double a) {
  StepperModel m;
  const bool conceptTest = sessionIs(s, SessionType::conceptTest);
  const bool both = typeIs(s, RequestType::both);
  m.bar = a;
  // An unfinished concept test has fixed bar positions instead of its real ratio: once a is above
  // 0, the bar stands at 1/3 for a combined request and 2/3 otherwise.
  if (conceptTest && !s.isTaskCompleted) m.bar = a <= 0 ? 0.0 : (both ? 1.0 / 3 : 2.0 / 3);
  const bool first = a > 0;
  const bool second = conceptTest ? s.isTaskCompleted : a >= 0.5;
  m.dots = {first, second};
  // The exact comparison works because progress() assigns the literal 1.0 when the survey part is
  // done.
  if (both) m.dots.push_back(a == 1.0);
  m.labels << "Start";
  m.labelReached.push_back(first);
  if (!typeIs(s, RequestType::survey)) {
    m.labels << "Session\nCompleted";
    m.labelReached.push_back(second);
  }
  if (!typeIs(s, RequestType::playtest)) {
    m.labels << "Survey";
    m.labelReached.push_back(a == 1.0);
  }
  return m;
}

// With no connection, the last known kind decides: {none} after mobile is true, {none} after
// another kind is false. A current mobile entry is enough by itself.
bool onMobileData(const ConnectionKinds& current, std::optional<ConnectionKind> lastType) {
  const auto has = [&](ConnectionKind k) { return std::find(current.begin(), current.end(), k) != current.end(); };
  return (has(ConnectionKind::none) && lastType == ConnectionKind::mobile) || has(ConnectionKind::mobile);
}

NetworkTracker::NetworkTracker(ConnectivitySource& source, QObject* parent) : QObject(parent), source_(source) {}

void NetworkTracker::init() {
  // A second connect would run report() twice for each change, so repeated calls return here.
  if (subscribed_) return;
  subscribed_ = true;
  connect(&source_, &ConnectivitySource::changed, this, &NetworkTracker::report);
}

// Keeps the first kind that is not none, and a report of {none} leaves lastType_ untouched. That
// is how onMobileData can still tell what the connection was before it dropped.
void NetworkTracker::report(const ConnectionKinds& kinds) {
  if (previous_ == kinds) return;
  previous_ = kinds;
  for (ConnectionKind k : kinds)
    if (k != ConnectionKind::none) {
      lastType_ = k;
      return;
    }
}

}  // namespace details

namespace {

using namespace details;

// The bar with its dots and labels: start, session completed, survey.
class PlaytestDetailsProgress : public QWidget {
 public:
  explicit PlaytestDetailsProgress(QWidget* parent) : QWidget(parent) { setFixedHeight(64); }
  // labelReached needs an entry for each label, since painting indexes it by the label's position.
  void setModel(StepperModel m) {
    model_ = std::move(m);
    update();
  }
  QSize sizeHint() const override { return {320, 64}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At a width of 320, w is 248 and three dots stand at 36, 160 and 284. The labels use the same
    // formula and are centred on those points.
    const qreal inset = 36, y = 12, w = width() - 2 * inset;
    p.setPen(Qt::NoPen);
    p.setBrush(kit::colour::argb(0xFF515151));
    p.drawRoundedRect(QRectF(inset, y - 2, w, 4), 2, 2);
    p.setBrush(kit::colour::argb(0xFF036E20));
    // Clamped so that a progress above 1 does not draw past the grey track.
    p.drawRoundedRect(QRectF(inset, y - 2, w * std::clamp(model_.bar, 0.0, 1.0), 4), 2, 2);
    const QColor reached = kit::colour::argb(0xFF7FDB7E), open = kit::colour::argb(0xFFFFEDB1);
    const size_t n = model_.dots.size();
    for (size_t i = 0; i < n; ++i) {
      // The check on n avoids dividing by zero for a single dot.
      const qreal x = inset + (n > 1 ? w * i / (n - 1) : 0);
      p.setBrush(model_.dots[i] ? reached : open);
      p.drawEllipse(QPointF(x, y), 6, 6);
    }
    p.setFont(kit::font::text(12, 500));
    const qsizetype labels = model_.labels.size();
    for (qsizetype i = 0; i < labels; ++i) {
      const qreal x = inset + (labels > 1 ? w * i / (labels - 1) : 0);
      p.setPen(model_.labelReached[i] ? reached : open);
      p.drawText(QRectF(x - 60, y + 10, 120, 40), Qt::AlignHCenter | Qt::AlignTop, model_.labels[i]);
    }
  }

 private:
  StepperModel model_;
};

}  // namespace

// The parent must not be null, as its size and events are used. card_ has to be declared before
// the members that take it as parent, because members are initialised in declaration order.
UploadingPanel::UploadingPanel(uploads::Hooks hooks, QWidget* parent)
    : QWidget(parent),
      hooks_(hooks),
      card_(new QWidget(this)),
      text_(playtest_parts::label("", kit::font::text(13), kit::colour::lightGrey(), card_)),
      rows_(new UploadingUi(hooks, card_)),
      continue_(new CustomButton({}, details::kContinueInBackground, {}, std::nullopt, card_)) {
  card_->setObjectName("UploadingCard");
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  column->addWidget(text_);
  column->addWidget(rows_);
  column->addWidget(continue_);
  continue_->hide();
  continue_->setFocusPolicy(Qt::StrongFocus);
  connect(continue_, &QAbstractButton::clicked, this, [this] {
    // Set first, so that a later setState on this panel keeps it hidden while records are still
    // pending.
    dismissed_ = true;
    hide();
    emit closed();
  });
  parent->installEventFilter(this);
  // Rows that come and go, a state line that wraps anew: the card takes the height they need.
  card_->installEventFilter(this);
  // Back goes nowhere while the panel shows: Escape and the back key are the keyboard's way back.
  qApp->installEventFilter(this);
  fitToParent();
}

void UploadingPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitToParent();
}

// Sees events of the parent, the card and, through the application, other objects. Resizes and
// layout requests are acted on and passed along; returning true swallows the event.
bool UploadingPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) fitToParent();
  if (watched == card_ && event->type() == QEvent::LayoutRequest) fitToParent();
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && isVisible()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    auto* target = qobject_cast<QWidget*>(watched);
    // Limited to widgets of the panel's own window, so a separate dialog keeps its Escape. Objects
    // that are not widgets fail the cast and their events pass.
    if ((key == Qt::Key_Escape || key == Qt::Key_Back) && target && target->window() == window()) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void UploadingPanel::fitToParent() {
  // The barrier leaves the bottom 124 pixels free.
  const QSize area = parentWidget()->size();
  setGeometry(0, 0, area.width(), std::max(0, area.height() - 124));
  const int w = std::min(320, std::max(0, area.width() - 32));
  // Its wrapped lines (a long upload state) need their height at the card's real width.
  const int natural = card_->hasHeightForWidth() ? card_->heightForWidth(w) : card_->sizeHint().height();
  const int h = std::min(natural, std::max(0, area.height() - 100 - 32));
  // In a 400 by 800 parent, a card of natural height 200 is 320 wide and stands at x 40, y 250.
  // The upper margin never falls below 16, however low the parent.
  card_->setGeometry((area.width() - w) / 2, std::max(16, (area.height() - 100 - h) / 2), w, h);
}

void UploadingPanel::setState(const PlaytestDetailsState& state) {
  // A record leaves the store once the service has taken its chunk: one at 100 % is still
  // waiting for that answer (or failed to get it), so the panel stays while any record is left.
  bool pending = false;
  // Joins the progress texts of the records, such as "40%;0%;", so that a record added or removed
  // counts as movement just like a changed percentage.
  std::string progressSignature;
  if (state.allUploads && state.allUploads->is_object())
    for (const auto& [key, list] : state.allUploads->items())
      if (list.is_array())
        for (const auto& entry : list) {
          // A record without a readable progress text counts as "0%" and still keeps the panel
          // open.
          const std::string p = entry.is_object() && entry.contains("progress") && entry["progress"].is_string()
                                    ? entry["progress"].get<std::string>()
                                    : "0%";
          progressSignature += p + ";";
          pending = true;
        }
  // Two ways to hide: with no record left the panel also emits closed, which lets its owner drop
  // it, while a dismissed panel stays silent because its button has already emitted.
  if (!pending || dismissed_) {
    stall_.reset();
    hide();
    if (!pending) emit closed();
    return;
  }
  const bool both = state.response && state.response->request && state.response->request->requestType &&
                    state.response->request->requestType->value == RequestType::both;
  text_->setText(both ? "Your playtest is uploading. Survey unlocks after minimum session duration is met."
                      : "Your playtest is uploading. Break time will begin once the minimum session duration is met");
  rows_->setState(state);
  // Any movement restarts the wait for the way out.
  if (progressSignature != lastProgress_ || !stall_) {
    lastProgress_ = progressSignature;
    // The new wait takes the place of the old one in stall_. Once shown, the button is not hidden
    // again when progress resumes.
    stall_ = hooks_.clock->singleShot(kStallAfter, [this] {
      continue_->show();
      fitToParent();
    });
  }
  fitToParent();
  show();
  // Brings the panel above siblings that were added to the window after it.
  raise();
}

// Draws the dimmed backdrop and the card's frame behind the child widgets. The half-pixel inset
// centres the 1-pixel outline on whole pixels, which keeps it sharp.
void UploadingPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), kit::colour::argb(0x66000000));
  p.setPen(QPen(kit::colour::grey(), 1));
  p.setBrush(kit::colour::argb(0xFF1C1B1F));
  p.drawRoundedRect(QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

PlaytestDetailsPage::PlaytestDetailsPage(QString requestId, QString routeFrom, DetailsPageServices services,
                                         QWidget* parent)
    : QWidget(parent),
      requestId_(details::parseRequestId(requestId)),
      routeFrom_(std::move(routeFrom)),
      services_(std::move(services)),
      stack_(new QStackedWidget(this)),
      scroll_(new ScrollPane(stack_)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::colour::black());
  setPalette(pal);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(stack_, 1);
  warning_ = new UploadWarningBanner(400, this);
  outer->addWidget(warning_);

  // The spinner must be added first: render() and showsLoading() rely on index 0 being the spinner
  // and index 1 the content.
  stack_->addWidget(playtest_parts::spinnerArea(stack_));
  auto* content = new QWidget(scroll_);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(16, 16, 16, 16);
  list->setSpacing(16);
  banner_ = new RequestDetailsBanner("PlaytestDetailsPage", content, services_.images);
  list->addWidget(banner_);
  // A copy, so the fallbacks below fill the gaps without altering services_.
  ActionServices actionServices = services_.actions;
  if (!actionServices.changeTab) actionServices.changeTab = [this](int64_t index) { services_.changeTab(index); };
  if (!actionServices.clock) actionServices.clock = services_.uploadHooks.clock;
  actions_ = new PlaytestDetailsActions(std::move(actionServices), content);
  list->addWidget(actions_);
  screener_ = playtest_parts::label("", kit::font::text(13), kit::colour::lightGrey(), content);
  screener_->setTextFormat(Qt::RichText);
  list->addWidget(screener_);
  stepper_ = new PlaytestDetailsProgress(content);
  list->addWidget(stepper_);
  note_ = playtest_parts::label("", kit::font::text(13), kit::colour::argb(0xFFFFEDB1), content);
  note_->setTextFormat(Qt::RichText);
  note_->setAlignment(Qt::AlignHCenter);
  list->addWidget(note_);
  PlaytestDetailsStatus::Hooks statusHooks;
  statusHooks.clock = services_.uploadHooks.clock;
  statusHooks.wallNow = services_.wallNow;
  // Assigned only when supplied, so that otherwise the hook's own default stays.
  if (services_.replaceRoute) statusHooks.replaceRoute = services_.replaceRoute;
  statusHooks.prefs = services_.prefs;
  statusHooks.hintHost = this;
  statusHooks.onDayChanged = [this](int64_t d) { services_.changeDay(d); };
  statusHooks.onRefresh = [this] {
    if (requestId_) services_.init(*requestId_);
  };
  status_ = new PlaytestDetailsStatus(statusHooks, content);
  list->addWidget(status_);
  // Both tab pages are empty placeholders. A click goes to changeTab, and the tabIndex of the
  // following state decides in render() which widgets are visible.
  tabs_ = new CustomTabScreens(
      {"Playtest Info", "Uploads"}, {new QWidget, new QWidget}, 0, false,
      [this](QWidget*, int index) { services_.changeTab(index); }, content);
  list->addWidget(tabs_);
  // The tab bar alone: the page draws the tab's content below it.
  tabs_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  info_ = new QWidget(content);
  auto* infoColumn = new QVBoxLayout(info_);
  infoColumn->setContentsMargins(0, 0, 0, 0);
  // As tall as the info it shows: the list's spare room goes below, not into the tab.
  info_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  list->addWidget(info_);
  uploading_ = new UploadingUi(services_.uploadHooks, content);
  list->addWidget(uploading_);
  uploaded_ = new UploadedWidget(content);
  list->addWidget(uploaded_);
  list->addStretch();
  scroll_->setWidget(content);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->keepScrollBarRoom(kit::colour::fieldBorder());
  scroll_->viewport()->setAutoFillBackground(false);
  // Must come after setWidget, which turns filling on.
  content->setAutoFillBackground(false);
  stack_->addWidget(scroll_);
  // Without a request id no load is started and so no state would end the refresh; it is finished
  // at once. refresh_ is read when the lambda runs, by which time it is assigned.
  refresh_ = new PullToRefresh(scroll_, *services_.uploadHooks.clock, [this] {
    if (requestId_)
      services_.init(*requestId_);
    else
      refresh_->finish();
  });

  connect(&services_.bloc, &BlocSignals::stateChanged, this, [this] {
    const PlaytestDetailsState& s = services_.bloc.state();
    // Runs on each state change while the upload is stuck, so the callback can be called many
    // times for one problem.
    if (s.hasUploadStuck && s.isUploadInProgress() && services_.showNetworkIssue)
      services_.showNetworkIssue(
          details::onMobileData(services_.network.source().current(), services_.network.lastType()));
    // A refresh is over with the first state that is not loading, an error included.
    if (s.result != Result::loading) refresh_->finish();
    render();
  });
  // Back in the foreground: uploads may have moved on while the window was away.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // Before the first showing this is skipped, because showEvent schedules the check then.
    if (state == Qt::ApplicationActive && !firstShow_)
      uploadCheck_ = services_.uploadHooks.clock->singleShot(kUploadCheckDelay, [this] { checkUploads(); });
  });
  // Comes after the stateChanged connection, so a state emitted during the load already reaches
  // render().
  if (requestId_) services_.init(*requestId_);
  services_.network.init();
  render();
}

PlaytestDetailsPage::~PlaytestDetailsPage() {
  // The panel lies on the window, not on the page.
  if (panel_ && panel_->parent() != this) delete panel_;
}

bool PlaytestDetailsPage::showsLoading() const { return stack_->currentIndex() == 0; }

void PlaytestDetailsPage::reloadOnVisit() {
  // Opened again: what a first opening shows by itself is due again, the uploading panel that
  // was sent to the background included.
  status_->showAgain();
  if (requestId_) services_.init(*requestId_);
  // Scheduled here as well, since showEvent starts the delayed check for the first showing only.
  uploadCheck_ = services_.uploadHooks.clock->singleShot(kUploadCheckDelay, [this] { checkUploads(); });
}

// Pushes the current state into the widgets; apart from the spinner's early return, the parts are
// updated on each call. It holds no state of its own beyond viewTracked_ and infoShown_.
void PlaytestDetailsPage::render() {
  const PlaytestDetailsState& s = services_.bloc.state();
  warning_->setVisibleFlag(s.isUploadInProgress());
  // Placed before the early return so that the panel follows the uploads during a reload too. The
  // call may emit closed, after which panel_ is null.
  if (panel_) panel_->setState(s);
  // While this request loads again its last state stays on screen; only a first load (or
  // another request's state) shows the spinner.
  const bool shownBefore = requestId_ && s.requestId() == requestId_;
  // Stale data shows the spinner even when nothing is loading: a state of request 7 is not drawn
  // on the page of request 8. A failed load whose state carries no id is not stale and goes on to
  // the content.
  if ((s.result == Result::loading && !shownBefore) || details::isStale(s, requestId_)) {
    stack_->setCurrentIndex(0);
    return;
  }
  // Reports one view per showing, and not while the spinner is up. hideEvent clears the flag, so
  // the first content drawn after a return counts again.
  if (!viewTracked_ && services_.trackViewed) {
    viewTracked_ = true;
    const auto* r = s.response && s.response->request ? &*s.response->request : nullptr;
    services_.trackViewed(routeFrom_.toStdString(), r ? r->projectName.value_or("") : "");
  }
  stack_->setCurrentIndex(1);
  const double p = details::progress(s);
  const bool screener = s.response && s.response->request && s.response->request->requestType &&
                        s.response->request->requestType->value == RequestType::screener;
  // The cast depends on the constructor having stored a RequestDetailsBanner in banner_; the
  // stepper below is handled the same way.
  static_cast<RequestDetailsBanner*>(banner_)->setState(s);
  actions_->setVisible(actions::showsActionRow(s));
  actions_->setState(s, dayData(s));
  screener_->setVisible(screener);
  screener_->setText(
      "<span style=\"color:white; font-size:18px; font-weight:700\">Screener Survey:</span><br>Share a few quick "
      "answers "
      "to help us learn more about you. We might have some exciting playtests lined up just for you!");
  stepper_->setVisible(!screener);
  static_cast<PlaytestDetailsProgress*>(stepper_)->setModel(details::stepper(s, p));
  note_->setText(details::bothNote(s, p));
  note_->setVisible(!note_->text().isEmpty());
  status_->setVisible(!screener);
  if (!screener) status_->setState(s, p);
  tabs_->setVisible(!screener);
  tabs_->setInitialIndex(static_cast<int>(s.tabIndex));
  // Tab 1 is the uploads and tab 0 the info; any other index would show neither.
  const bool uploadsTab = !screener && s.tabIndex == 1;
  info_->setVisible(!screener && s.tabIndex == 0);
  // isVisibleTo holds even while the window itself is hidden, but not inside a stack page that is
  // not current. The switch to index 1 therefore has to come earlier.
  if (info_->isVisibleTo(this)) {
    // Built anew only when what it shows changes: progress reports come several times a second.
    playtest_info::Content content = playtest_info::playtestInfo(s);
    if (infoShown_ != content) {
      infoShown_ = std::move(content);
      // Direct children only, since each deletes its own descendants; listing those too would
      // delete them twice.
      qDeleteAll(info_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
      auto* shown = new PlaytestInfo(s, services_.youtube, info_, services_.images);
      shown->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
      info_->layout()->addWidget(shown);
    }
  }
  // Kept up to date behind the info tab too, a row at a time as chunks come and go: the stop of a
  // recording turns to the uploads tab, which then only has to be shown, not built at once.
  if (!screener) {
    // Both get the state even when hidden, so setVisible below is all that a tab change needs.
    uploading_->setState(s);
    uploaded_->setState(s);
  }
  uploading_->setVisible(uploadsTab);
  uploaded_->setVisible(uploadsTab);
}

// Runs after a delay, so conditions are judged on the state of that moment. The panel is made on
// first need and reused until it emits closed.
void PlaytestDetailsPage::checkUploads() {
  const PlaytestDetailsState& s = services_.bloc.state();
  const bool multiSession = s.response && s.response->request && s.response->request->sessionType &&
                            s.response->request->sessionType->value == SessionType::multiSession;
  if (!multiSession || !s.isUploadInProgress() || isStale(s, requestId_)) return;
  if (!panel_) {
    // Parented to the window so that it covers more than the page; the page must therefore hide
    // and delete it itself.
    panel_ = new UploadingPanel(services_.uploadHooks, window());
    connect(panel_, &UploadingPanel::closed, this, [this] {
      // Deletion is deferred because the signal comes from inside the panel's own code. With
      // panel_ null, the next check builds a new panel that has not been dismissed.
      panel_->deleteLater();
      panel_ = nullptr;
    });
  }
  // The connection has to exist by now: with no records left, this call emits closed at once.
  panel_->setState(s);
}

void PlaytestDetailsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!firstShow_) {
    // hideEvent only hid the panel, so a return to the page brings it back through the same
    // conditions, without the delay.
    if (panel_) checkUploads();
    return;
  }
  firstShow_ = false;
  uploadCheck_ = services_.uploadHooks.clock->singleShot(kUploadCheckDelay, [this] { checkUploads(); });
}

void PlaytestDetailsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  viewTracked_ = false;
  // Hiding the page does not hide a panel that belongs to the window, so it is done by hand.
  if (panel_) panel_->hide();
}
