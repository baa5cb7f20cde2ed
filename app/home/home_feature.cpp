/*
 * Builds the signed-in shell and its tab pages and binds their controllers to the services they
 * need. The constructor registers two page builders with the navigator; the services are fetched
 * later, when a page, a dialog or the shell's controller needs them. Opening the shell makes the
 * shared BottomNavBloc if there is none yet, and BottomNavPage then calls back into buildTab for a
 * tab it does not hold. Tabs move the shell by adding ChangeTabEvent to that bloc, whose state the
 * shell page renders. Pages and callbacks keep references and raw pointers, so the navigator, the
 * services and the feature must outlive them.
 */
#include "app/home/home_feature.h"

#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <stdexcept>

#include "app/account/profile_page.h"
#include "app/common/dialog_helper.h"
#include "app/data/local/device_info_service.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/data/remote/api_service.h"
#include "app/data/repository/homepage_repository.h"
#include "app/data/repository/notification_repository.h"
#include "app/data/repository/studio_repository.h"
#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_bloc.h"
#include "app/home/pages/bottom_nav_page.h"
#include "app/home/pages/home_tabs.h"
#include "app/home/shell_model.h"
#include "app/home/widgets/home_dialogs.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/socket/socket_service.h"
#include "app/utils/common_utils.h"
#include "app/utils/logger.h"

namespace home {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

// The screen side of the controller: the navigator's window, the kit's dialogs and toasts.
class NavigatorShellUi : public ShellUi {
 public:
  NavigatorShellUi(Navigator& navigator, std::function<HomeServices()> services)
      : navigator_(navigator), services_(std::move(services)) {}
  bool hasContext() const override { return navigator_.isMounted(); }

  // Without a window this returns at once and neither callback runs, so a caller that waits for
  // onGone has to check hasContext first.
  void showDialog(const ShellDialog& d, std::function<void()> onButton, std::function<void()> onGone) override {
    QWidget* context = navigator_.context();
    if (!context) return;
    using K = ShellDialog::Kind;
    KitDialog* dialog = nullptr;
    // The kit's dialog buttons run the callback; closing is ours, then the action.
    auto holder = std::make_shared<KitDialog*>(nullptr);
    // The button action has to exist before the dialog it closes, so it reads the dialog from a
    // shared slot that is filled once the switch has made it. The dialog is told to close before
    // onButton runs, so the callback may open another page or dialog.
    auto action = [holder, onButton] {
      if (*holder) (*holder)->closeDialog();
      if (onButton) onButton();
    };
    switch (d.kind) {
      case K::withImage:
        dialog =
            DialogHelper::showDialogWithImage(d.button, context, d.body, action, d.title, d.image, services_().images);
        break;
      case K::withoutImage:
        dialog = DialogHelper::showDialogWithoutImage(context, d.body, action, d.title);
        break;
      case K::rejectedMock:
        dialog = DialogHelper::showRejectedMockDialog(context, action, d.body);
        break;
      case K::daysRunning:
        dialog = DialogHelper::showDaysAreRunningDialog(context, d.notification, action, services_().images);
        break;
      case K::updatePreferences: {
        const HomeServices services = services_();
        dialog = UpdateGenreRecentGamesDialog::show(context, {navigator_, services.prefs, services.analytics}, d.body,
                                                    d.title);
        break;
      }
    }
    *holder = dialog;
    // onGone follows the dialog's destruction, however it was closed, and not the button press.
    // When the helper returned no dialog there is nothing to wait for, so it runs straight away.
    if (dialog && onGone)
      QObject::connect(dialog, &QObject::destroyed, [onGone] { onGone(); });
    else if (!dialog && onGone)
      onGone();
  }

  void showToast(const std::string& message) override { common_utils::showErrorToast(navigator_.context(), message); }

  void replaceShell(const QVariantMap& arguments) override {
    // A navigation that throws is logged and goes no further, so the caller is not told that the
    // old shell stayed.
    try {
      navigator_.pushReplacementNamed("HomePage", arguments);
    } catch (const std::exception& e) {
      common_utils::logger().e(std::string("The shell could not be reopened: ") + e.what());
    }
  }

 private:
  Navigator& navigator_;
  std::function<HomeServices()> services_;
};

// Looks the socket up again on every call. Without one, connect finishes at once and listen drops
// both callbacks, so the shell works without live notifications.
class SocketSource : public NotificationSource {
 public:
  explicit SocketSource(std::function<HomeServices()> services) : services_(std::move(services)) {}
  QCoro::Task<> connect() override {
    if (auto* s = services_().socket) co_await s->connect();
  }
  void listen(std::function<void(const NotificationData&)> callback, std::function<void(int)> dropped) override {
    if (auto* s = services_().socket) s->listen(std::move(callback), std::move(dropped));
  }

 private:
  std::function<HomeServices()> services_;
};

// Returns a new page without a parent; BottomNavPage adds it to its stack, which takes ownership.
// The bloc is captured by reference in the page's callbacks and belongs to the feature, not to the
// page.
QWidget* HomeFeature::buildTab(BottomNavBloc& bloc, int tab, int64_t requestId, const std::string& routeFrom) {
  Navigator& navigator = navigator_;
  const HomeServices services = services_();
  auto open = [&bloc](int64_t id) { bloc.add(ChangeTabEvent{shell::details, id}); };
  switch (tab) {
    case shell::playtests:
      return new PlaytestsPage(
          services.analytics, std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(services.api())),
          open, nullptr, services.images);
    case shell::support:
      // The path is appended to the base address with no separator, so the configured base has to
      // end with its own slash.
      return navigator.buildPage("WebViewPage",
                                 {{"url", QString::fromStdString(services.studioBaseUrl() + "freshWidget")},
                                  {"isSurvey", false},
                                  {"width", 480},
                                  {"height", 700}});
    case shell::profile: {
      QWidget* page = navigator.buildPage("ProfilePage", {});
      // The navigator returns a plain widget, so the tab link is set only when the page really is
      // a ProfilePage. The 0 means that no playtest request goes with the tab change.
      if (auto* profile = qobject_cast<account::ProfilePage*>(page))
        profile->setChangeTab([&bloc](int index) { bloc.add(ChangeTabEvent{index, 0}); });
      return page;
    }
    case shell::notifications: {
      NotificationBloc::Deps deps;
      // prefs is a reference inside HomeServices, so this is the address of the store itself and
      // stays valid after the local copy of the services is gone.
      deps.prefs = &services.prefs;
      deps.notifications = std::make_shared<NotificationRepositoryImpl>(services.api(), services.deviceInfo);
      deps.studios = std::make_shared<StudioRepositoryImpl>(services.api());
      deps.ui = bloc.ui();
      return new NotificationPage(
          std::make_unique<NotificationBloc>(deps), open,
          [&navigator] {
            navigator.pushNamed("ChooseGameGenrePage",
                                QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", true}});
          },
          nullptr, services.images);
    }
    case shell::details:
      // Shown by the playtest feature once it registers its page.
      return navigator.buildPage("PlaytestDetailsPage", {{"requestId", QString::number(requestId)},
                                                         {"routeFrom", QString::fromStdString(routeFrom)}});
    case shell::studios:
      return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(services.api())),
                            nullptr, services.images);
    // The home tab, and also the fallback for an index that no case above names.
    default: {
      HomeBloc::Deps deps;
      deps.prefs = &services.prefs;
      deps.homepage = std::make_shared<HomepageRepositoryImpl>(services.api());
      deps.studios = std::make_shared<StudioRepositoryImpl>(services.api());
      // The api function is captured by value and called before the first suspension, and the
      // local shared pointer keeps the client alive until the answer arrives. A responseId of 42
      // asks for a path ending in "response-graph/42".
      deps.graph = [api = services.api](int64_t responseId) -> QCoro::Task<PlaytestStatusResponse> {
        const std::shared_ptr<ApiService> service = api();
        Json answer =
            co_await service->get("playtest/api/request-response/response-graph/" + std::to_string(responseId));
        co_return PlaytestStatusResponse::fromJson(answer);
      };
      deps.ui = bloc.ui();
      deps.timeZoneName = [] { return QTimeZone::systemTimeZoneId().toStdString(); };
      deps.trackViewedHomepage = [analytics = services.analytics] {
        if (analytics) analytics->trackViewedPlaytestHomepage();
      };
      auto* page = new HomePage(HomePage::Links{services.analytics,
                                                [&navigator, base = services.studioBaseUrl()] {
                                                  navigator.pushNamed(
                                                      "WebviewPage",
                                                      QVariantMap{{"url", QString::fromStdString(base + "freshWidget")},
                                                                  {"isSurvey", false}});
                                                },
                                                services.images},
                                std::make_unique<HomeBloc>(deps),
                                [&bloc] {
                                  bloc.add(ChangeTabEvent{shell::playtests, 0});
                                },
                                open, {});
      // The page holds this callback itself, so it can capture its own raw pointer.
      page->setUsernamePrompt([page, &bloc, &navigator, prefs = &services.prefs] {
        const auto user = prefs->getUserSync();
        // The user is dereferenced below without another check, which relies on
        // needsUsernamePrompt returning false when there is no stored user.
        if (!needsUsernamePrompt(user)) return;
        // The dialog's result may come after the home tab is destroyed; the QPointer is null by
        // then and the result is ignored.
        QPointer<HomePage> alive(page);
        UserNameInputDialog::show(
            navigator.context(), page->bloc(), user->username, [alive, &bloc](const std::string& result) {
              if (result != "Success" || !alive) return;
              // The page reloads first and the join is tried a second later. The page is the
              // timer's context, so destroying it within that second cancels the join.
              alive->refresh();
              // The saved name may complete a pending invite.
              QTimer::singleShot(std::chrono::seconds(1), alive, [&bloc] { bloc.add(JoinStudioEvent{}); });
            });
      });
      return page;
    }
  }
}

// ui_ and socket_ are built from the member services_, because the parameter has been moved from
// by then. This works only while services_ is declared before them in the class.
HomeFeature::HomeFeature(Navigator& navigator, std::function<HomeServices()> services)
    : navigator_(navigator),
      services_(std::move(services)),
      ui_(std::make_unique<NavigatorShellUi>(navigator, services_)),
      socket_(std::make_unique<SocketSource>(services_)) {
  navigator.registerPage("BottomNavPage", [this](const QVariantMap& args) -> QWidget* {
    BottomNavBloc& bloc = bottomNavBloc();
    const std::string routeFrom = args.value("routeFrom").toString().toStdString();
    // routeFrom is read once from the shell's arguments and passed to each tab this shell builds;
    // the details page is the one that uses it.
    return new BottomNavPage(services_(), bloc, args, [this, &bloc, routeFrom](int tab, int64_t requestId) {
      return buildTab(bloc, tab, requestId, routeFrom);
    });
  });
  navigator.registerPage("StudioPage", [this](const QVariantMap&) -> QWidget* {
    const HomeServices services = services_();
    return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(services.api())), nullptr,
                          services.images);
  });
}

// Defined here because the unique pointers need the complete types to delete them. bloc_ is
// declared last and so is destroyed first, while the ui_ and socket_ objects it points to still
// exist.
HomeFeature::~HomeFeature() = default;

// Later calls return the same bloc, so a shell that replaces another carries on with its state.
// The services are read at the first call only, and later changes to the session or analytics
// pointer do not reach it.
BottomNavBloc& HomeFeature::bottomNavBloc() {
  if (bloc_) return *bloc_;
  const HomeServices services = services_();
  BottomNavBloc::Deps deps;
  deps.prefs = &services.prefs;
  deps.socket = socket_.get();
  deps.ui = ui_.get();
  deps.session = services.session;
  deps.mapUser = [api = services.api](Json payload) -> QCoro::Task<Json> {
    const std::shared_ptr<ApiService> service = api();  // the join flow's own client
    co_return co_await service->post("playtest/api/player-invite/invite-code/map-user", std::move(payload));
  };
  // Captures the address of the service and not the local HomeServices, which is gone once this
  // function returns.
  deps.deviceId = [deviceInfo = &services.deviceInfo]() -> QCoro::Task<std::string> {
    co_return (co_await deviceInfo->info()).deviceId;
  };
  deps.registerToken = [api = services.api, deviceInfo = &services.deviceInfo](int64_t userId,
                                                                               std::string token) -> QCoro::Task<Json> {
    // The repository lives in the coroutine's frame, so it lasts until the registration has been
    // answered.
    NotificationRepositoryImpl repo(api(), *deviceInfo);
    co_return co_await repo.registerToken(userId, token);
  };
  deps.viewedPopup = [analytics = services.analytics](const std::string& name, const std::string& page,
                                                      const std::string& title) {
    if (analytics) analytics->trackViewedPopup(name, page, title);
  };
  deps.ctaClicked = [analytics = services.analytics](const std::string& action, const std::string& target) {
    if (analytics) analytics->trackCTAClicked("", action, std::nullopt, target);
  };
  bloc_ = std::make_unique<BottomNavBloc>(std::move(deps));
  return *bloc_;
}

}  // namespace home
