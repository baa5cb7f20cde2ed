/*
 * Builds pictures of the screens around a playtest: the recording tutorial, web view, agreement,
 * playtest information, timers and the session and survey dialogs. The web view, agreement and
 * survey screens draw on one shared set of services made at first use, and the agreement's network
 * calls are replaced by coroutines that answer at once or throw. A builder fills the page or opens
 * a dialog over a backdrop, and returns the overlay to draw above the page if there is one. Shots
 * that settle only after further events carry a ready check, which main polls before drawing.
 */
#include <QBuffer>
#include <QCoroTask>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/common/dialog_helper.h"
#include "app/data/local/key_value_store.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/common/page_view.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/playtest/pages/screen_record_tutorial.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/playtest/widgets/multi_session_dialog.h"
#include "app/playtest/widgets/playtest_info.h"
#include "app/playtest/widgets/playtest_timers.h"
#include "app/playtest/widgets/survey_flow.h"
#include "app/routes/navigator.h"
#include "app/theme/kit_theme.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "gallery/gallery.h"

// GCC 12 warns for every member an aggregate's initializer leaves out, designated or not, though
// such a member takes its default member initializer or is value-initialized: what the short
// initializers below rely on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace gallery {

namespace {

// A host that takes every call and never answers: the web view page stays on its spinner.
class SilentHost : public engine::BinaryMessenger {
 public:
  // The reply is dropped without being called, so a caller that waits for it goes on waiting.
  void send(const std::string&, std::vector<uint8_t>, engine::BinaryReply) override {}
  void setMessageHandler(const std::string&, engine::BinaryMessageHandler) override {}
};

// The field order matters, as members are built from top to bottom: store takes its path from dir,
// prefs takes store, and recorder takes the address of host.
struct Services {
  Services() : store(std::make_shared<local::KeyValueStore>(dir.filePath("prefs.json").toStdString())), prefs(store) {
    // init is a coroutine. waitFor runs an event loop until it has finished, so the settings are
    // loaded before a screen can get hold of prefs.
    QCoro::waitFor(prefs.init());
  }
  // A fresh directory for each run, so no settings from an earlier run come in. It is declared
  // first and therefore destroyed last, and it removes its files only after the store is gone.
  QTemporaryDir dir;
  std::shared_ptr<local::KeyValueStore> store;
  SharedPrefsHelper prefs;
  Navigator navigator;
  SilentHost host;
  engine::MethodChannel recorder{&host, "gg.vorla.brenvik.recorder"};
  std::shared_ptr<WebViewChannel> webView = std::make_shared<WebViewChannel>(nullptr);
};

// Built at the first call, which comes from a builder and so after main has made the QApplication
// that the event loop in the constructor needs. The shots share this one object: what one leaves
// in prefs or the navigator, the next one finds.
Services& services() {
  static Services s;
  return s;
}

// Without a host the recorder is null, which is the case the picture of the failed opening needs.
// With one, the calls end in SilentHost and stay unanswered.
QWidget* webView(QWidget* page, bool isSurvey, bool withHost) {
  web_view::Arguments a;
  a.url = "https://forms.example/s/1";
  a.isSurvey = isSurvey;
  Services& s = services();
  return fill(page, new WebViewPage(a, {s.navigator, withHost ? &s.recorder : nullptr, s.webView, nullptr, &s.prefs}));
}

// A three-page agreement drawn here, so the viewer has a real document to show.
QByteArray agreementPdf() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  // At 96 dots per inch an A4 page, the writer's default, measures about 794 by 1123 units. The
  // text boxes below reach to 660 across and 920 down, so they fit on it.
  writer.setResolution(96);
  QPainter p(&writer);
  for (int page = 1; page <= 3; ++page) {
    // The writer starts out on its first page, so a new one is begun before pages 2 and 3. Calling
    // newPage at the end of each round would leave a blank fourth page.
    if (page > 1) writer.newPage();
    QFont title = kit::font::text(22, 700);
    p.setFont(title);
    p.drawText(QRect(60, 60, 600, 40), Qt::AlignLeft, QString("Non-Disclosure Agreement (%1 of 3)").arg(page));
    p.setFont(kit::font::text(13));
    p.drawText(QRect(60, 120, 600, 800), Qt::TextWordWrap,
               "The tester keeps every build, picture, sound and text of the playtest confidential, shares "
               "nothing of it with anyone outside the studio, and deletes any copy once the playtest ends.\n\n"
               "Feedback given during the playtest may be used by the studio to improve the game.");
  }
  // Ending the painter writes the closing part of the document through the buffer into bytes. It
  // has to come before the return, or the PDF would be incomplete.
  p.end();
  return bytes;
}

// The flags choose where the agreement stops: hasDocument false gives the page no document
// address, documentLoads false makes the download fail, and tooLarge lowers the page limit below
// the document's three pages.
QWidget* ndaPage(QWidget* page, bool documentLoads, bool hasDocument = true, bool tooLarge = false) {
  Services& s = services();
  nda::Calls calls;
  // QCoro starts a task at once and this body awaits nothing, so hasDocument is read before the
  // call returns. With an await ahead of it, the capture would be valid only while the closure
  // itself is still alive.
  calls.fetch = [hasDocument](int64_t) -> QCoro::Task<NdaResponse> {
    NdaResponse r;
    r.success = true;
    // The address is percent-encoded, as in a query string: %3A%2F%2F stands for a colon and two
    // slashes.
    r.data = NdaData{7, hasDocument ? "https%3A%2F%2Fdocs.example%2Fnda.pdf" : ""};
    co_return r;
  };
  calls.submit = [](int64_t, int64_t) -> QCoro::Task<std::optional<nlohmann::ordered_json>> { co_return std::nullopt; };
  auto download = [documentLoads](QUrl) -> QCoro::Task<QByteArray> {
    // Thrown inside a coroutine, the error is kept in the task and comes out where the download is
    // awaited, not where it is called. The address is ignored, so nothing is fetched in either
    // case.
    if (!documentLoads) throw std::runtime_error("offline");
    co_return agreementPdf();
  };
  platform::pdf::DocumentLimits limits;
  if (tooLarge) limits.maxPages = 2;  // the three-page agreement is past it
  return fill(page, new PlaytestNdaPage({"12", 41, false, "Skyforge"}, {s.navigator, s.prefs, std::move(calls),
                                                                        download, [](const QString&) {}, limits}));
}

// Day 2 of a three-day playtest, open for 610,000 seconds or a little over 7 days, with breaks of
// 90 minutes. The ongoing day stands both in the state and in the graph response, and the two have
// to agree.
PlaytestDetailsState multiSessionPlaytest() {
  PlaytestRequestDetail r;
  r.id = 41;
  r.projectName = "Skyforge";
  r.isMock = false;
  r.sessionType = SessionType::multiSession;
  r.requestType = RequestType::both;
  r.playtestDays = 3;
  r.sessionBreak = 5400;
  r.startTime = 1'773'390'000;
  r.endTime = 1'774'000'000;
  r.incentivePerTester = 1500;
  r.incentiveCurrency = "INR";
  r.instructions =
      "<p>Play the first two levels and <b>talk through</b> what you think as you go.</p>"
      "<p>Try the new crafting menu at least once.</p>";
  PlaytestDetailsState s;
  s.response = PlaytestItem{PlaytestResponse{}, r};
  s.onGoingDay = 2;
  PlaytestStatusResponse graph;
  graph.ongoingDay = 2;
  s.graphResponse = graph;
  return s;
}

QWidget* timers(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(48, 32, 48, 32);
  column->setSpacing(28);
  // The real time, because the timers run on the system clock. Counted from now, the end is always
  // 3 days 4 hours ahead; a fixed date would give another count at each run and would pass one
  // day.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // The status card's own timer, as the card makes it.
  auto timer = [](playtest_timers::TimerParameters parameters) {
    // Made without a parent: section puts the widget into a layout, which hands it to the
    // section's box.
    return new playtest_timers::TimerWidget(parameters, Clock::system(), nullptr, nullptr);
  };
  // 3661 seconds is 1 hour, 1 minute and 1 second, so none of the three units is zero.
  column->addWidget(section("TimerWidget, break", timer({.isBreak = true, .breakSeconds = 3661})));
  column->addWidget(section("TimerWidget, count-down", timer({.sessionType = SessionType::singleSession,
                                                              .endTime = now.toSecsSinceEpoch() + 3 * 86400 + 4 * 3600,
                                                              .progress = 0.4,
                                                              .day = 1})));
  column->addWidget(section("TimerWidget, day complete",
                            timer({.sessionType = SessionType::longitudinal, .progress = 1.0, .day = 2})));
  column->addWidget(
      section("AvailableInTimerView", new playtest_timers::AvailableInTimerView(65, 600, 1, RequestType::survey)));
  column->addWidget(section("DottedLineWithText", playtest_timers::dottedLineWithText("1 hr 30 mins")));
  column->addStretch(1);
  return nullptr;
}

// Gives the page a header to show behind a dialog and returns the page as the dialog's host. It
// installs a layout, and a widget takes only one, so it is called once for each page.
QWidget* backdrop(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(48, 32, 48, 32);
  column->addWidget(new VorlaHeaderWidget);
  column->addStretch(1);
  return page;
}

// A day carries at most one of the two marks; with none, both flags keep their defaults.
enum class Mark { none, rejected, incomplete };

// A null accepted length leaves the field as it is, which keeps a day not begun apart from one
// with a length of "0".
PlaytestDayData dayData(int key, const char* accepted, const char* status, Mark mark = Mark::none) {
  PlaytestDayData d;
  d.key = std::to_string(key);
  if (accepted) d.totalAcceptedLength = accepted;
  d.status = status;
  if (mark == Mark::rejected) d.isNotApproved = true;
  if (mark == Mark::incomplete) d.isIncomplete = true;
  return d;
}

// Builds the JSON by day and has fromJson read it, so the records take the form parsed data has.
// Each day gets an id and an empty list of submissions; a day given twice keeps the later id.
SurveyResponse surveys(std::initializer_list<std::pair<const char*, const char*>> days) {
  Json body = Json::object();
  for (const auto& [day, id] : days) body[day] = Json{{"survey_submission_id", id}, {"submissions", Json::array()}};
  return SurveyResponse::fromJson(body);
}

}  // namespace

void addPlaytestShots(Shots& shots) {
  // The recording tutorial on each of its pages, the second reached by its slide.
  for (int index = 0; index < 2; ++index) {
    // Names count from 1 and the pager from 0, so index 1 becomes screen_record_tutorial_2. The
    // index is captured by value because main calls the builders after this loop has ended.
    shots.push_back({QString("screen_record_tutorial_%1").arg(index + 1),
                     [index](QWidget* p) {
                       // Static, so it outlives the page that refers to it; both tutorial shots
                       // use the same one.
                       static Navigator navigator;
                       auto* tutorial = new ScreenRecordTutorial(navigator);
                       tutorial->pager()->animateTo(index);
                       return fill(p, tutorial);
                     },
                     [index](QWidget* p) {
                       auto* tutorial = p->findChild<ScreenRecordTutorial*>();
                       // Asks for the end of the slide as well as the right page, so the picture
                       // is not taken halfway between two pages.
                       return tutorial->currentIndex() == index && !tutorial->pager()->isSliding();
                     }});
  }
  shots.push_back({"webview_survey", [](QWidget* p) { return webView(p, true, true); }});
  shots.push_back({"webview_support", [](QWidget* p) { return webView(p, false, true); }});
  shots.push_back({"webview_open_failed", [](QWidget* p) { return webView(p, true, false); }});
  // Fetching and drawing the document need further rounds of events. main polls this check for up
  // to 10 seconds and counts a failure if it stays false.
  shots.push_back({"nda_document", [](QWidget* p) { return ndaPage(p, true); },
                   [](QWidget* p) { return p->findChild<PlaytestNdaPage*>()->isDocumentRendered(); }});
  // Waits for the failure view itself, so a page that showed something else would run out of time
  // and be reported.
  shots.push_back({"nda_document_failed", [](QWidget* p) { return ndaPage(p, false); },
                   [](QWidget* p) { return p->findChild<PlaytestNdaPage*>()->failureView()->isVisible(); }});
  shots.push_back({"nda_document_too_large", [](QWidget* p) { return ndaPage(p, true, true, true); },
                   [](QWidget* p) { return p->findChild<PlaytestNdaPage*>()->tooLargeView()->isVisible(); }});
  shots.push_back({"nda_without_document", [](QWidget* p) { return ndaPage(p, false, false); },
                   [](QWidget* p) { return p->findChild<QWidget*>("NdaNoDocument")->isVisible(); }});
  shots.push_back({"playtest_info", [](QWidget* p) {
                     auto* column = new QVBoxLayout(p);
                     column->setContentsMargins(48, 16, 48, 16);
                     column->addWidget(new PlaytestInfo(multiSessionPlaytest(), YouTubeHosts::defaults()));
                     // The cast gives the lambda the return type QWidget*; a bare nullptr would
                     // make it std::nullptr_t.
                     return static_cast<QWidget*>(nullptr);
                   }});
  shots.push_back({"playtest_timers", timers});
  shots.push_back({"dialog_multi_session", [](QWidget* p) -> QWidget* {
                     multi_session::OverviewInput input;
                     input.sessionType = SessionType::multiSession;
                     input.requestType = RequestType::both;
                     input.minLength = 600;
                     input.ongoingDay = 2;
                     input.sessionBreak = 5400;
                     // Measured against minLength, day 1 is past it with 900 of 600 seconds, day 2
                     // is short with 240 and day 3 has no length yet. The survey record below
                     // belongs to day 1 alone.
                     input.days = {dayData(1, "900", "COMPLETED"), dayData(2, "240", "INCOMPLETE", Mark::incomplete),
                                   dayData(3, nullptr, "To Do")};
                     input.surveyRecords = surveys({{"1", "sv_20260312_91f3a"}});
                     return showLongitudinalDialog(backdrop(p), input);
                   }});
  shots.push_back({"dialog_longitudinal", [](QWidget* p) -> QWidget* {
                     multi_session::OverviewInput input;
                     input.sessionType = SessionType::longitudinal;
                     input.requestType = RequestType::playtest;
                     input.minLength = 600;
                     input.ongoingDay = 3;
                     // One day for each state the overview can be given here: completed, in review
                     // with 420 of 600 seconds, rejected with 300, and two days still to do.
                     input.days = {dayData(1, "900", "COMPLETED"), dayData(2, "420", "IN_REVIEW"),
                                   dayData(3, "300", "NOT_APPROVED", Mark::rejected), dayData(4, nullptr, "To Do"),
                                   dayData(5, nullptr, "To Do")};
                     return showLongitudinalDialog(backdrop(p), input);
                   }});
  // A week in the application's window at the size it opens with: the days scroll.
  shots.push_back({"dialog_longitudinal_default_window", [](QWidget* p) -> QWidget* {
                     // A window of its own, yet a child of the page and so deleted with it. main
                     // draws the page, the overlay and popups, so of this window the picture shows
                     // just the dialog that is returned.
                     auto* window = new QWidget(p, Qt::Window | Qt::FramelessWindowHint);
                     // Placed at the page's global corner because main works out the overlay's
                     // position from the difference of the global positions.
                     window->setGeometry(QRect(p->mapToGlobal(QPoint()), QSize(720, 720)));
                     window->show();
                     multi_session::OverviewInput input;
                     input.sessionType = SessionType::longitudinal;
                     input.requestType = RequestType::playtest;
                     input.minLength = 600;
                     input.ongoingDay = 3;
                     input.days = {dayData(1, "900", "COMPLETED"), dayData(2, "420", "IN_REVIEW"),
                                   dayData(3, "300", "NOT_APPROVED", Mark::rejected)};
                     // Adds days 4 to 7 to the three above, which makes the seven days of the
                     // week.
                     for (int day = 4; day <= 7; ++day) input.days.push_back(dayData(day, nullptr, "To Do"));
                     return showLongitudinalDialog(window, input);
                   }});
  shots.push_back({"dialog_you_did_it", [](QWidget* p) -> QWidget* {
                     const auto t = playtest_timers::sessionDoneTexts(2, 600);
                     return showYouDidItDialog(backdrop(p), t.button, t.title, t.body, kit::colour::paleLilac(), {},
                                               t.heading);
                   }});
  // Three seconds into a break: the completion dialog over the overview that opened by itself a
  // second in.
  shots.push_back(
      {"dialog_break_stacked", [](QWidget* p) -> QWidget* {
         multi_session::OverviewInput input;
         input.sessionType = SessionType::multiSession;
         input.requestType = RequestType::playtest;
         input.minLength = 600;
         input.ongoingDay = 2;
         input.sessionBreak = 600;
         input.days = {dayData(1, "900", "COMPLETED"), dayData(2, nullptr, "To Do"), dayData(3, nullptr, "To Do")};
         // Kept in a variable because both dialogs need the same host, and a second call of
         // backdrop would try to give the page another layout.
         QWidget* host = backdrop(p);
         // Opened first so that it lies underneath. Its result is not passed on: main takes one
         // overlay, and that has to be the completion dialog on top.
         showLongitudinalDialog(host, input);
         const auto t = playtest_timers::sessionDoneTexts(1, 600);
         return showYouDidItDialog(host, t.button, t.title, t.body, kit::colour::paleLilac(), {}, t.heading);
       }});
  shots.push_back({"dialog_survey_confirm", [](QWidget* p) -> QWidget* {
                     // The page becomes the parent of the flow, which therefore stays alive while
                     // its dialog is drawn.
                     auto* flow = new SurveyFlow({services().navigator, {}}, backdrop(p));
                     return flow->showSurveyDialog(multiSessionPlaytest());
                   }});
  shots.push_back({"dialog_survey_all_done", [](QWidget* p) -> QWidget* {
                     // Day 3 is the last of the three days in multiSessionPlaytest, which fits the
                     // texts for a playtest with nothing left to do.
                     const auto t = survey_flow::completionTexts(survey_flow::Next::allDone, multiSessionPlaytest(), 3,
                                                                 QDateTime::currentDateTime());
                     return showYouDidItDialog(backdrop(p), t.button, t.title, t.body,
                                               kit::colour::argb(survey_flow::kCompletionHeadingColour), {}, t.heading);
                   }});
}

}  // namespace gallery

#pragma GCC diagnostic pop
