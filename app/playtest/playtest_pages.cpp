/*
 * Binds route names to functions that build the playtest pages. Each builder unpacks the route's
 * argument map and hands the page its services, mostly as small callbacks, so the pages need not
 * know the repositories, the bloc's events or the analytics calls behind them. Builders that need
 * services ask for them when the page opens, not at registration. The web view channel and the
 * network tracker are the exceptions to building afresh: each is made at the first opening and
 * kept for later ones.
 */
#include "app/playtest/playtest_pages.h"

#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/data/repository/upload_repository.h"
#include "app/common/connectivity_banner.h"
#include "app/playtest/pages/concept_test_web_view.h"
#include "app/playtest/pages/concept_testing_instructions.h"
#include "app/playtest/pages/playtest_details_page.h"
#include "app/playtest/pages/playtest_nda_page.h"
#include "app/playtest/pages/screen_record_tutorial.h"
#include "app/playtest/playtest_details_bloc.h"
#include "app/playtest/pages/web_view_page.h"
#include "app/services/analytics_helper.h"
#include "app/routes/navigator.h"
#include "app/services/socket/socket_service.h"
#include "app/services/upload/upload_service.h"

namespace {

// Keeps "not given" apart from a given zero: a missing key or a null value yields none, while a
// width of 0 yields 0. A value that is present but does not convert gives T's default, so the text
// "abc" read as an int is 0, not none.
template <typename T>
std::optional<T> optionalArgument(const QVariantMap& arguments, const char* key) {
  const QVariant value = arguments.value(key);
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.value<T>();
}

}  // namespace

// The builders keep a reference to `navigator` and a copy of `provide`, so the navigator has to
// outlive them, and whatever `provide` refers to must still exist when a page is opened.
void registerPlaytestPages(Navigator& navigator, std::function<PlaytestServices()> provide) {
  // One handler for the whole app, shared by every web view page of the run; made with the first.
  auto webView = std::make_shared<std::shared_ptr<WebViewChannel>>();
  // The outer pointer is a slot that the stored builder shares with its own copies; the channel
  // inside it can only be made once a page opens, because the messenger comes from `provide`.
  navigator.registerPage("WebViewPage", [&navigator, provide, webView](const QVariantMap& arguments) -> QWidget* {
    const PlaytestServices services = provide();
    // Later openings reuse this channel, so the messenger of the first opening is the one that
    // stays in use.
    if (!*webView) *webView = std::make_shared<WebViewChannel>(services.messenger);
    web_view::Arguments a;
    a.url = arguments.value("url").toString();
    // A missing argument reads as false here and as an empty text for the url; the fields below
    // use optionals because their absence has to stay visible to the page.
    a.isSurvey = arguments.value("isSurvey").toBool();
    a.title = optionalArgument<QString>(arguments, "title");
    a.width = optionalArgument<int>(arguments, "width");
    a.height = optionalArgument<int>(arguments, "height");
    a.requestId = optionalArgument<qlonglong>(arguments, "requestId");
    return new WebViewPage(
        std::move(a), {navigator, services.recorder.get(), *webView, services.socket, &services.prefs, services.clock});
  });
  navigator.registerPage("PlaytestNdaPage", [&navigator, provide](const QVariantMap& arguments) -> QWidget* {
    const PlaytestServices services = provide();
    // Missing arguments do not fail: the texts become empty, reqId becomes 0 and isMock false.
    nda::PageArguments a{arguments.value("responseId").toString(), arguments.value("reqId").toLongLong(),
                         arguments.value("isMock").toBool(), arguments.value("title").toString()};
    // Each call through a repository of its own, built when the call is made.
    nda::Calls calls;
    // Only the client factory is copied into the callback. `services` is a local of this builder
    // and is gone by the time the page makes the call.
    calls.fetch = [api = services.api](int64_t requestId) {
      return UploadRepositoryImpl(api()).fetchRequestNdaDetails(requestId);
    };
    calls.submit = [api = services.api](int64_t responseId, int64_t ndaId) {
      return UploadRepositoryImpl(api()).submitRequestNDA(responseId, ndaId);
    };
    NdaPageServices page{navigator, services.prefs, std::move(calls), nda::downloadDocument,
                         [analytics = services.analytics](const QString& title) {
                           // The pointer may be null in a run without analytics, and then the view
                           // is simply not reported.
                           if (analytics) analytics->trackViewedAcceptAgreements(title.toStdString());
                         }};
    return new PlaytestNdaPage(std::move(a), std::move(page));
  });
  navigator.registerPage("ConceptTestingInstructions", [&navigator, provide](const QVariantMap& arguments) -> QWidget* {
    const PlaytestServices services = provide();
    // The whole details state travels inside the argument map; without a "state" entry the page
    // gets a default-constructed one.
    return new ConceptTestingInstructions(arguments.value("state").value<PlaytestDetailsState>(), navigator,
                                          services.prefs, nullptr, services.images);
  });
  navigator.registerPage("ScreenRecordTutorial",
                         [&navigator](const QVariantMap&) -> QWidget* { return new ScreenRecordTutorial(navigator); });
  navigator.registerPage("ConceptTestWebView", [&navigator](const QVariantMap& arguments) -> QWidget* {
    return new ConceptTestWebView(arguments.value("title").toString(), arguments.value("url").toString(), navigator);
  });
  // One tracker for the run, however often the details screen opens; made when it first does.
  auto network = std::make_shared<std::unique_ptr<details::NetworkTracker>>();
  navigator.registerPage(
      "PlaytestDetailsPage", [&navigator, provide, network](const QVariantMap& arguments) -> QWidget* {
        const PlaytestServices services = provide();
        // Made from the connectivity source of the first opening. The page receives a reference to
        // the tracker, which stays valid because the stored builder holds the slot it lives in.
        if (!*network) *network = std::make_unique<details::NetworkTracker>(services.connectivity);
        // An empty factory is reported by name here, before the call below would throw a bare
        // bad_function_call.
        if (!services.controller) throw std::logic_error("the playtest details page needs the session controller");
        // The controller is shared by the whole app, so a reopened page talks to the same bloc as
        // before. The callbacks below hold its address, and it must therefore outlive the page.
        PlaytestDetailsBloc& bloc = services.controller();
        AnalyticsHelper* analytics = services.analytics;
        uploads::Hooks hooks;
        // `services` is a local copy, but its clock is a reference member, so this is the address
        // of the clock itself and remains good after the builder returns. The same goes for prefs
        // further down.
        hooks.clock = &services.clock;
        hooks.queueProcessing = [uploads = services.uploads] {
          // Asking may build the queue at its first use. With no factory or no queue, nothing can
          // be in progress and the answer is false.
          UploadService* queue = uploads ? uploads() : nullptr;
          return queue && queue->isProcessing();
        };
        hooks.retry = [bloc = &bloc](const std::string& path) { bloc->add(UploadStartEvent{path, true}); };
        hooks.trackRetry = [analytics](const std::string& name) {
          if (analytics) analytics->trackCTAClicked("Playtest request details", "Retry", "Playtest video upload", name);
        };
        DetailsPageServices page{bloc,
                                 [bloc = &bloc](int64_t id) { bloc->add(InitEvent{id}); },
                                 [bloc = &bloc](int64_t index) { bloc->add(UploadAndInfoTabEvent{index}); },
                                 [bloc = &bloc](int64_t day) { bloc->add(UpdateOnGoingDayEvent{day}); },
                                 std::move(hooks),
                                 **network,
                                 [&navigator, analytics](bool onMobileData) {
                                   NetworkIssueDialog::show(navigator.context(), onMobileData,
                                                            NetworkIssueDialog::Analytics::fromHelper(analytics));
                                 },
                                 [analytics](const std::string& from, const std::string& title) {
                                   if (analytics)
                                     analytics->trackViewedPlaytestRequest("Playtest details", from, title);
                                 },
                                 {},
                                 [&navigator](const std::string& route, const QVariantMap& arguments) {
                                   // Replaces the details page instead of stacking on it, so going
                                   // back from the new route does not return here.
                                   navigator.pushReplacementNamed(route, arguments);
                                 },
                                 &services.prefs,
                                 {}};
        page.actions.navigator = &navigator;
        page.actions.prefs = &services.prefs;
        page.actions.track = [analytics](const std::string& event, nlohmann::ordered_json properties) {
          // The properties are moved on because the callback owns its copy; without analytics the
          // event is dropped.
          if (analytics) analytics->track(event, std::move(properties));  // not awaited
        };
        page.actions.setTimeZone = [bloc = &bloc](const std::optional<std::string>& responseId) {
          bloc->add(SetTimeZoneEvent{responseId});
        };
        page.actions.startRecording = [bloc = &bloc] { bloc->add(StartRecordingEvent{}); };
        page.actions.clock = &services.clock;
        // The callback holds a share of the settings, which keeps them alive as long as the page
        // can ask. Without settings it gives an empty text.
        page.actions.studioBaseUrl = [config = services.config] {
          return config ? config->studioBaseUrl : std::string();
        };
        page.youtube = YouTubeHosts::fromConfig(services.config.get());
        page.images = services.images;
        // The request id is passed on as text, unlike the number the NDA page takes; a missing one
        // arrives as an empty string.
        return new PlaytestDetailsPage(arguments.value("requestId").toString(), arguments.value("routeFrom").toString(),
                                       std::move(page));
      });
}
