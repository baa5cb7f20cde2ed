/*
 * Builds pictures of the playtest details page and of two concept test screens from made-up state,
 * with no service behind them. A common sample state describes a half-recorded playtest; each
 * builder changes the few fields its picture needs and hands the state on to be wrapped in a Graph
 * and drawn inside the application's shell. The Graph's manual clock stands still unless a builder
 * asks for it to be advanced after the page is shown. A builder can name a widget "focused" to
 * have main give it the keyboard focus, and returns the overlay to draw above the page, or null.
 */
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/data/local/device_info_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_services.h"
#include "app/home/pages/bottom_nav_page.h"
#include "app/main/screen_frame.h"
#include "app/playtest/pages/concept_test_web_view.h"
#include "app/playtest/pages/concept_testing_instructions.h"
#include "app/common/form_controls.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/widgets/status_card.h"
#include "app/routes/navigator.h"
#include "gallery/gallery.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace gallery {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Holds the one state a picture is made of. It registers no event handlers of its own, so the page
// draws what the builder set.
class StateFeed : public Bloc<PlaytestDetailsState> {
 public:
  explicit StateFeed(PlaytestDetailsState s) : Bloc(std::move(s)) {}
};

// Answers wifi whatever the drawing machine's network is, so that does not change the pictures.
class StillConnectivity : public ConnectivitySource {
 public:
  ConnectionKinds current() const override { return {ConnectionKind::wifi}; }
};

// What one details page of the gallery runs on; lives as long as the shot's page.
struct Graph : QObject {
  // The parent is the shot's page, which deletes the graph along with itself.
  Graph(PlaytestDetailsState s, QObject* parent) : QObject(parent), feed(std::move(s)) {}
  StateFeed feed;
  ManualClock clock;
  StillConnectivity connectivity;
  // Takes a reference to connectivity. Members are built in the order they are declared, so this
  // one has to stay below that field.
  details::NetworkTracker tracker{connectivity};
  DeviceInfoService deviceInfo;
};

// The pictures' "now": a Tuesday afternoon, so dates read like a real playtest's.
constexpr int64_t kNow = 1'796'310'000;

// A playtest under way at kNow: assigned 3 days before, begun 2 days 6 hours before (so 18 hours
// after the assignment) and ending 3 days 4 hours later. Builders dereference the request, the
// response, graphResponse and its first day without a check, so all of these have to stay filled
// here.
PlaytestDetailsState sample(SessionType::Value session, RequestType::Value type = RequestType::playtest) {
  PlaytestDetailsState s;
  s.result = Result::success;
  PlaytestItem item;
  item.request = PlaytestRequestDetail{};
  item.request->id = 42;
  item.request->requestType = RequestType(type);
  item.request->sessionType = SessionType(session);
  item.request->duration = 1800;
  item.request->projectName = "Harbor Lights: first chapter playtest";
  item.request->game = PlaytestGame{};
  item.request->game->name = "Harbor Lights";
  item.request->genres = std::vector<std::string>{"ROLE_PLAYING_AND_ADVENTURE"};
  item.request->availabilityStatus = PlaytestAvailabilityStatus::active;
  item.request->startTime = kNow - 2 * 86400 - 6 * 3600;
  item.request->endTime = kNow + 3 * 86400 + 4 * 3600;
  item.request->playtestDays = 3;
  item.response = PlaytestResponse{};
  item.response->statusToDisplay = "PENDING";
  item.response->userTimezone = "UTC";
  item.response->assignedAt = kNow - 3 * 86400;
  s.response = item;
  PlaytestStatusResponse graph;
  graph.ongoingDay = 1;
  PlaytestDayData day;
  // Accepted lengths are text. "900" is half of the 1800 seconds of the request's duration;
  // builders put "0" here for a day not begun and "1800" for a full one.
  day.totalAcceptedLength = "900";
  graph.dayWise = std::vector<std::pair<std::string, PlaytestDayData>>{{"1", day}};
  s.graphResponse = graph;
  s.uploadResponse = SurveyResponse{};
  // An empty object holds no uploads for any request; builders that need some replace it with the
  // result of chunks.
  s.allUploads = Json::object();
  return s;
}

// Three upload chunks keyed by the request id as text, so "42" has to match the id in sample and
// the one place gives the page. Not stalled, they stand at 100%, at 62% and queued; stalled, the
// second is paused at 35% and the third has failed. The third carries no progress or speed in
// either case.
Json chunks(bool stalled) {
  // Json::array is spelled out so that the outer list stays an array. The library turns a braced
  // list of pairs that begin with a string into an object, which is what each chunk relies on.
  return Json{{"42", Json::array({
                         {{"path", "/v/c1.mp4"},
                          {"uniqueId", "harbor_lights/mira_plays/video-16-12-2026-02-41-07-PM-0.mp4"},
                          {"duration", "00:05:00"},
                          {"progress", "100%"},
                          {"queueState", "uploading"},
                          {"speed", "0"}},
                         {{"path", "/v/c2.mp4"},
                          {"uniqueId", "harbor_lights/mira_plays/video-16-12-2026-02-42-07-PM-1.mp4"},
                          {"duration", "00:05:00"},
                          {"progress", stalled ? "35%" : "62%"},
                          {"queueState", stalled ? "paused" : "uploading"},
                          {"speed", "1536"}},
                         {{"path", "/v/c3.mp4"},
                          {"uniqueId", "harbor_lights/mira_plays/video-16-12-2026-02-43-07-PM-2.mp4"},
                          {"duration", "00:02:41"},
                          {"queueState", stalled ? "failed" : "queued"}},
                     })}};
}

// The details page as the application draws it: the details tab of the signed-in shell (its top
// bar and rail), in the root's screen frame of at most 720 pixels, centred in the window.
void inAppFrame(QWidget* page, Graph& graph, PlaytestDetailsPage* details) {
  auto* frame = new main::ScreenFrame(page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame);
  auto* hostLayout = new QVBoxLayout(frame->screenHost());
  hostLayout->setContentsMargins(0, 0, 0, 0);
  BottomNavBloc::Deps deps;
  deps.prefs = &galleryPrefs();
  // Parented to the graph, so it goes when the shot's page does.
  auto* bloc = new BottomNavBloc(deps, &graph);
  // Picks tab 5 for request 42 before the shell exists. The shell's tab builder below answers the
  // same number with the details page, so the two have to agree.
  bloc->add(ChangeTabEvent{5, 42});
  home::HomeServices services{galleryPrefs(), galleryNavigator(), graph.deviceInfo, graph.connectivity};
  // The tab builder hands out the page that place already made, and a blank widget for every other
  // tab, so no other screen of the application has to be set up.
  auto* shell = new BottomNavPage(
      services, *bloc, QVariantMap{{"requestId", 42}, {"routeFrom", "HomePage"}},
      [details](int tab, int64_t) -> QWidget* { return tab == 5 ? static_cast<QWidget*>(details) : new QWidget; },
      graph.clock);
  hostLayout->addWidget(shell);
}

// Builds the page around a state and returns it, so that a builder can reach into its widgets. The
// callbacks do nothing and the time is fixed at kNow. The prefs stay null unless the builder
// passes some.
PlaytestDetailsPage* place(QWidget* page, PlaytestDetailsState s, std::function<void(Graph&)> afterShow = {},
                           SharedPrefsHelper* prefs = nullptr) {
  auto* graph = new Graph(std::move(s), page);
  uploads::Hooks hooks;
  hooks.clock = &graph->clock;
  // The entries are positional and have to follow the field order of DetailsPageServices. The feed
  // and the tracker belong to the graph, which is why it is created first.
  DetailsPageServices services{graph->feed,
                               [](int64_t) {},
                               [](int64_t) {},
                               [](int64_t) {},
                               hooks,
                               graph->tracker,
                               [](bool) {},
                               {},
                               [] { return kNow; },
                               {},
                               prefs,
                               {}};
  auto* details = new PlaytestDetailsPage("42", "HomePage", std::move(services));
  inAppFrame(page, *graph, details);
  // A zero timer fires when events are next processed, which main does after showing the page, so
  // the hook works on a page that is already up. With the graph as context, the call is dropped if
  // the graph is deleted first.
  if (afterShow) QTimer::singleShot(0, graph, [graph, afterShow] { afterShow(*graph); });
  return details;
}

// A page whose controller holds no request yet.
QWidget* bare(QWidget* page, Result result) {
  // The response stays unset, so the loading and the error picture differ in the result alone.
  PlaytestDetailsState s;
  s.result = result;
  place(page, s);
  return nullptr;
}

QWidget* uploading(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::longitudinal);
  s.tabIndex = 1;
  s.allUploads = chunks(false);
  auto* details = place(page, s);
  auto buttons = details->uploadingUi()->retryButtons();
  // The page is not shown yet, so isVisible would be false for every button; isHidden picks out
  // those hidden on purpose. The first button left gets the focus, and the loop stops there
  // because main looks up a single widget by that name.
  for (QToolButton* b : buttons)
    if (!b->isHidden()) {
      b->setObjectName("focused");
      break;
    }
  return nullptr;
}

// A recording whose encoder had to be restarted, one chunk being checked with the service.
QWidget* recorderRestarted(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::longitudinal);
  s.tabIndex = 1;
  Json uploads = chunks(false);
  // Index 0 is the chunk that stands at 100%, which fits one that has been sent and waits for its
  // check. The other two keep their states.
  uploads["42"][0]["queueState"] = "checking";
  s.allUploads = uploads;
  s.recorderNotice =
      "The recorder stopped responding in part 2 and was restarted: a few seconds of picture may be missing there. "
      "The recording goes on.";
  place(page, s);
  return nullptr;
}

// Recordings the service already holds: they come from uploadResponse, while allUploads stays
// empty. Day 1 has two parts of 1260 and 540 seconds, together the 1800 of the duration, and a
// survey; day 2 has one discarded part of 75 seconds and no survey.
QWidget* uploaded(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::longitudinal, RequestType::both);
  s.tabIndex = 1;
  s.response->response->statusToDisplay = "APPROVED";
  SurveyData day1;
  day1.surveySubmissionId = "sv-20931";
  Submission a;
  a.videoStub = "harbor_lights/mira_plays/video-16-12-2026-02-41-07-PM-0.mp4";
  a.videoDuration = 1260;
  a.createdAt = QDateTime::fromSecsSinceEpoch(1'709'596'800);
  // b and c start as copies of a, so whatever is set on a above this line carries over to them.
  // Their times count from a: b is 25 minutes later, c one day later.
  Submission b = a;
  b.videoStub = "harbor_lights/mira_plays/video-16-12-2026-02-42-07-PM-1.mp4";
  b.videoDuration = 540;
  b.createdAt = a.createdAt->addSecs(1500);
  SurveyData day2;
  Submission c = a;
  c.videoStub = "harbor_lights/mira_plays/video-16-12-2026-02-43-07-PM-2.mp4";
  c.submissionDiscarded = true;
  c.videoDuration = 75;
  c.createdAt = a.createdAt->addDays(1);
  day2.submissions = {c};
  day1.submissions = {a, b};
  s.uploadResponse = SurveyResponse{{{"1", day1}, {"2", day2}}};
  place(page, s);
  return nullptr;
}

QWidget* stalled(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::multiSession);
  s.allUploads = chunks(true);
  place(page, s, [](Graph& g) {
    // Two steps in this order: the page's upload check falls due first, and the stall limit is
    // then counted from there, with whatever the check started already in place.
    g.clock.advance(PlaytestDetailsPage::kUploadCheckDelay);
    g.clock.advance(UploadingPanel::kStallAfter);
  });
  return nullptr;
}

// The day entry stays and its accepted length becomes "0", so the day is known but none of its
// 1800 seconds has counted.
QWidget* notStarted(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession, RequestType::both);
  (*s.graphResponse->dayWise)[0].second.totalAcceptedLength = "0";
  place(page, s);
  return nullptr;
}

// An open game window, a running recording and chunks in upload are set together, so one picture
// shows how they combine.
QWidget* recording(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::longitudinal, RequestType::both);
  s.isGameWindowOpen = true;
  s.isRecording = true;
  s.allUploads = chunks(false);
  place(page, s);
  return nullptr;
}

// Everything is finished: day 1 has the full 1800 seconds, the response is approved and a survey
// submission exists for the day.
QWidget* done(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession, RequestType::both);
  s.response->response->statusToDisplay = "APPROVED";
  (*s.graphResponse->dayWise)[0].second.totalAcceptedLength = "1800";
  SurveyData day1;
  day1.surveySubmissionId = "sv-209318";
  s.uploadResponse = SurveyResponse{{{"1", day1}}};
  place(page, s);
  return nullptr;
}

// Names that look like markup read as the characters they hold.
QWidget* markupNames(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession);
  s.response->request->projectName = "<b>Harbor</b> Lights <img src=\"/tmp/picture.png\">";
  s.response->request->game->name = "Harbor &amp; <i>Lights</i>";
  place(page, s);
  return nullptr;
}

// A request whose names and status run on for thousands of characters without a space: read
// as the service's answer is, each is cut to what a screen shows and wraps within the page.
QWidget* longTexts(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession);
  const std::string more(5000, 'w');
  // The long values take the way through JSON because setting the fields directly would bypass
  // fromJson, and with it the cutting of long texts this picture is about.
  Json answer = s.response->toJson();
  answer["request"]["project_name"] = "Harbor Lights: " + more;
  answer["request"]["game"]["name"] = "Harbor Lights " + more;
  answer["request"]["incentive_currency"] = "$" + more;
  answer["request"]["incentive_per_tester"] = 25;
  answer["response"]["status_to_display"] = "NOT_APPROVED_" + more;
  s.response = PlaytestItem::fromJson(answer);
  place(page, s);
  return nullptr;
}

QWidget* betweenSessions(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::multiSession);
  s.response->request->daysCompleted = 1;
  s.response->request->sessionBreak = 1800;
  (*s.graphResponse->dayWise)[0].second.totalAcceptedLength = "1800";
  // Still day 1, although its 1800 seconds are full: the next session waits for the break to end.
  s.graphResponse->ongoingDay = 1;
  s.response->response->statusToDisplay = "IN_PROGRESS";
  // 23 minutes 5 seconds, kept below the 1800 seconds of sessionBreak so that the two values fit
  // together.
  s.breaktime = 1385;
  place(page, s);
  return nullptr;
}

// The first opening of a multi-day playtest: the hint under the ring.
QWidget* progressTooltip(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::longitudinal);
  s.graphResponse->ongoingDay = 1;
  // The one builder that passes prefs to the page. Advancing by 0 ms leaves the time as it is but
  // gives work that is already due its turn.
  place(
      page, s, [](Graph& g) { g.clock.advance(0ms); }, &galleryPrefs());
  return nullptr;
}

// The ring with the keyboard's focus: Enter or Space opens the overview.
QWidget* ringFocused(QWidget* page) {
  auto* details = place(page, sample(SessionType::longitudinal));
  details->statusCard()->ringPanel()->setObjectName("focused");
  return nullptr;
}

// The overview the ring opens, on a later opening.
QWidget* overview(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::multiSession);
  s.response->request->daysCompleted = 1;
  PlaytestDayData second;
  second.totalAcceptedLength = "600";
  // Goes after the entry for day 1, so the list stays in day order. Its 600 seconds are a third of
  // the 1800 asked for.
  s.graphResponse->dayWise->push_back({"2", second});
  s.graphResponse->ongoingDay = 2;
  auto* details = place(page, s);
  details->statusCard()->openOverview();
  // Asked for after openOverview, which opens it. Returning it as the overlay makes main raise it
  // and draw it above the page.
  return details->statusCard()->overview();
}

PlaytestDetailsState conceptState() {
  PlaytestDetailsState s = sample(SessionType::conceptTest, RequestType::both);
  s.response->request->instructions =
      "<p>Open the slide deck and go through it at your own pace.</p><p>Say out loud what you like, what confuses you "
      "and what you would change.</p>";
  return s;
}

QWidget* conceptInstructions(QWidget* page) {
  // Parented to the page because the screen is given a reference to it and both have to last until
  // the picture is taken.
  auto* navigator = new Navigator(page);
  return fill(page, new ConceptTestingInstructions(conceptState(), *navigator, galleryPrefs()));
}

QWidget* conceptWebView(QWidget* page) {
  auto* navigator = new Navigator(page);
  // The host name lies under a domain reserved for examples, so no real deck is named.
  return fill(page, new ConceptTestWebView("Harbor Lights concept deck",
                                           "https://slides.example.org/harbor-lights/deck", *navigator));
}

QWidget* downloading(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession);
  // The req_id is text, like the id the page is made with, and names the same request 42.
  s.downloadPercentage = Json{{"progress", 45.0}, {"req_id", "42"}};
  place(page, s);
  return nullptr;
}

// A playtest with a survey, half recorded: "Playtest Now" outlined beside the dimmed survey.
QWidget* bothInProgress(QWidget* page) {
  place(page, sample(SessionType::singleSession, RequestType::both));
  return nullptr;
}

QWidget* surveyReady(QWidget* page) {
  PlaytestDetailsState s = sample(SessionType::singleSession, RequestType::both);
  // The full 1800 seconds set this apart from bothInProgress, which keeps 900; the missing survey
  // submission sets it apart from done.
  s.graphResponse->dayWise->front().second.totalAcceptedLength = "1800";
  place(page, s);
  return nullptr;
}

}  // namespace

// Each name serves as the image's file name and as the value --only compares with, so it has to be
// unique and fit for a path. The order here is the order of drawing and of --list. No shot has a
// ready check: main draws each after its fixed rounds of events.
void addPlaytestDetailsShots(Shots& shots) {
  shots.push_back({"playtest_details_not_started", notStarted});
  shots.push_back({"playtest_details_recording", recording});
  shots.push_back({"playtest_details_done", done});
  shots.push_back({"playtest_details_between_sessions", betweenSessions});
  shots.push_back({"playtest_details_markup_names", markupNames});
  shots.push_back({"playtest_details_long_texts", longTexts});
  shots.push_back({"playtest_details_progress_tooltip", progressTooltip});
  shots.push_back({"playtest_details_ring_focused", ringFocused});
  shots.push_back({"playtest_details_overview", overview});
  shots.push_back({"concept_testing_instructions", conceptInstructions});
  shots.push_back({"concept_test_web_view", conceptWebView});
  shots.push_back({"playtest_details_downloading", downloading});
  shots.push_back({"playtest_details_both_in_progress", bothInProgress});
  shots.push_back({"playtest_details_survey_ready", surveyReady});
  shots.push_back({"playtest_details_loading", [](QWidget* page) { return bare(page, Result::loading); }});
  shots.push_back({"playtest_details_uploading", uploading});
  shots.push_back({"playtest_details_recorder_restarted", recorderRestarted});
  shots.push_back({"playtest_details_uploaded", uploaded});
  shots.push_back({"playtest_details_error", [](QWidget* page) { return bare(page, Result::error); }});
  shots.push_back({"playtest_details_upload_stalled", stalled});
}

}  // namespace gallery

#pragma GCC diagnostic pop
