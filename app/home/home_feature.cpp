#include "app/home/home_feature.h"

#include <QPointer>
#include <QTimeZone>
#include <QTimer>
#include <stdexcept>

#include "app/account/profile_page.h"
#include "app/common/dialog_helper.h"
#include "app/config/constants.h"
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
#include "app/utils/process_wide.h"

namespace home {

namespace {

using Json = nlohmann::ordered_json;

// The screen side of the controller: the navigator's window, the kit's dialogs and toasts.
class NavigatorShellUi : public ShellUi {
 public:
  explicit NavigatorShellUi(Navigator& navigator) : navigator_(navigator) {}
  bool hasContext() const override { return navigator_.isMounted(); }

  void showDialog(const ShellDialog& d, std::function<void()> onButton, std::function<void()> onGone) override {
    QWidget* context = navigator_.context();
    if (!context) return;
    using K = ShellDialog::Kind;
    KitDialog* dialog = nullptr;
    // The kit's dialog buttons run the callback; closing is ours, then the action.
    auto holder = std::make_shared<KitDialog*>(nullptr);
    auto action = [holder, onButton] {
      if (*holder) (*holder)->closeDialog();
      if (onButton) onButton();
    };
    switch (d.kind) {
      case K::withImage:
        dialog = DialogHelper::showDialogWithImage(d.button, context, d.body, action, d.title, d.image);
        break;
      case K::withoutImage:
        dialog = DialogHelper::showDialogWithoutImage(context, d.body, action, d.title);
        break;
      case K::rejectedMock:
        dialog = DialogHelper::showRejectedMockDialog(context, action, d.body);
        break;
      case K::daysRunning:
        dialog = DialogHelper::showDaysAreRunningDialog(context, d.notification, action);
        break;
      case K::updatePreferences:
        dialog = UpdateGenreRecentGamesDialog::show(context, d.body, d.title);
        break;
    }
    *holder = dialog;
    if (dialog && onGone) QObject::connect(dialog, &QObject::destroyed, [onGone] { onGone(); });
    else if (!dialog && onGone) onGone();
  }

  void showToast(const std::string& message) override { common_utils::showErrorToast(navigator_.context(), message); }

  void replaceShell(const QVariantMap& arguments) override {
    try {
      navigator_.pushReplacementNamed("HomePage", arguments);
    } catch (const std::exception& e) {
      common_utils::logger().e(std::string("The shell could not be reopened: ") + e.what());
    }
  }

 private:
  Navigator& navigator_;
};

class SocketSource : public NotificationSource {
 public:
  QCoro::Task<> connect() override {
    if (auto* s = ProcessWide<SocketService>::find()) co_await s->connect();
  }
  void listen(std::function<void(const NotificationData&)> callback) override {
    if (auto* s = ProcessWide<SocketService>::find()) s->listen(std::move(callback));
  }
};

// The shell's run-long pieces, owned by the navigator they were registered with: a run keeps its
// navigator to the end, and a new root (tests build one per run) gets a controller of its own
// instead of one that still points at the last root's screens and store.
struct Feature : QObject {
  explicit Feature(Navigator& navigator) : QObject(&navigator), ui(navigator) {}
  NavigatorShellUi ui;
  SocketSource socket;
  std::unique_ptr<BottomNavBloc> bloc;
};
QPointer<Feature> g_feature;

std::shared_ptr<ApiService> api() { return std::make_shared<ApiService>(); }

QWidget* buildTab(Navigator& navigator, BottomNavBloc& bloc, int tab, int64_t requestId, const std::string& routeFrom) {
  auto open = [&bloc](int64_t id) { bloc.add(ChangeTabEvent{shell::details, id}); };
  auto prefs = &SharedPrefsHelper::instance();
  switch (tab) {
    case shell::playtests:
      return new PlaytestsPage(std::make_unique<PlaytestsBloc>(std::make_shared<HomepageRepositoryImpl>(api())), open);
    case shell::support: {
      const std::string base = Constants::config ? Constants::config->studioBaseUrl : std::string();
      return navigator.buildPage("WebViewPage", {{"url", QString::fromStdString(base + "freshWidget")},
                                                 {"isSurvey", false},
                                                 {"width", 480},
                                                 {"height", 700}});
    }
    case shell::profile: {
      QWidget* page = navigator.buildPage("ProfilePage", {});
      if (auto* profile = qobject_cast<account::ProfilePage*>(page))
        profile->setChangeTab([&bloc](int index) { bloc.add(ChangeTabEvent{index, 0}); });
      return page;
    }
    case shell::notifications: {
      NotificationBloc::Deps deps;
      deps.prefs = prefs;
      deps.notifications = std::make_shared<NotificationRepositoryImpl>(api());
      deps.studios = std::make_shared<StudioRepositoryImpl>(api());
      deps.ui = bloc.ui();
      return new NotificationPage(std::make_unique<NotificationBloc>(deps), open, [&navigator] {
        navigator.pushNamed("ChooseGameGenrePage",
                            QVariantMap{{"isFromEditProfile", false}, {"isFromUpdatePreference", true}});
      });
    }
    case shell::details:
      // Shown by the playtest feature once it registers its page.
      return navigator.buildPage("PlaytestDetailsPage", {{"requestId", QString::number(requestId)},
                                                         {"routeFrom", QString::fromStdString(routeFrom)}});
    case shell::studios:
      return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(api())));
    default: {
      HomeBloc::Deps deps;
      deps.prefs = prefs;
      deps.homepage = std::make_shared<HomepageRepositoryImpl>(api());
      deps.studios = std::make_shared<StudioRepositoryImpl>(api());
      deps.graph = [](int64_t responseId) -> QCoro::Task<PlaytestStatusResponse> {
        ApiService service;
        Json answer = co_await service.get("playtest/api/request-response/response-graph/" + std::to_string(responseId));
        co_return PlaytestStatusResponse::fromJson(answer);
      };
      deps.ui = bloc.ui();
      deps.timeZoneName = [] { return QTimeZone::systemTimeZoneId().toStdString(); };
      deps.trackViewedHomepage = [] {
        if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackViewedPlaytestHomepage();
      };
      auto* page = new HomePage(std::make_unique<HomeBloc>(deps), [&bloc] { bloc.add(ChangeTabEvent{shell::playtests, 0}); },
                                open, {});
      page->setUsernamePrompt([page, &bloc, &navigator] {
        const auto user = SharedPrefsHelper::instance().getUserSync();
        if (!needsUsernamePrompt(user)) return;
        QPointer<HomePage> alive(page);
        UserNameInputDialog::show(navigator.context(), page->bloc(), user->username,
                                  [alive, &bloc](const std::string& result) {
                                    if (result != "Success" || !alive) return;
                                    alive->refresh();
                                    // The saved name may complete a pending invite.
                                    QTimer::singleShot(std::chrono::seconds(1), alive,
                                                       [&bloc] { bloc.add(JoinStudioEvent{}); });
                                  });
      });
      return page;
    }
  }
}

}  // namespace

BottomNavBloc& bottomNavBloc() {
  if (!g_feature) throw std::logic_error("the shell's pages have not been registered");
  if (!g_feature->bloc) {
    BottomNavBloc::Deps deps;
    deps.prefs = &SharedPrefsHelper::instance();
    deps.socket = &g_feature->socket;
    deps.ui = &g_feature->ui;
    deps.mapUser = [](Json payload) -> QCoro::Task<Json> {
      ApiService service;  // the join flow's own client
      co_return co_await service.post("playtest/api/player-invite/invite-code/map-user", std::move(payload));
    };
    deps.deviceId = []() -> QCoro::Task<std::string> { co_return (co_await DeviceInfoService::getDeviceInfo()).deviceId; };
    deps.registerToken = [](int64_t userId, std::string token) -> QCoro::Task<Json> {
      NotificationRepositoryImpl repo(api());
      co_return co_await repo.registerToken(userId, token);
    };
    deps.viewedPopup = [](const std::string& name, const std::string& page, const std::string& title) {
      if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackViewedPopup(name, page, title);
    };
    deps.ctaClicked = [](const std::string& action, const std::string& target) {
      if (auto* a = ProcessWide<AnalyticsHelper>::find()) a->trackCTAClicked("", action, std::nullopt, target);
    };
    g_feature->bloc = std::make_unique<BottomNavBloc>(std::move(deps));
  }
  return *g_feature->bloc;
}

void registerPages(Navigator& navigator) {
  if (!g_feature || g_feature->parent() != &navigator) g_feature = new Feature(navigator);
  navigator.registerPage("BottomNavPage", [&navigator](const QVariantMap& args) -> QWidget* {
    BottomNavBloc& bloc = bottomNavBloc();
    const std::string routeFrom = args.value("routeFrom").toString().toStdString();
    return new BottomNavPage(bloc, args, [&navigator, &bloc, routeFrom](int tab, int64_t requestId) {
      return buildTab(navigator, bloc, tab, requestId, routeFrom);
    });
  });
  navigator.registerPage("StudioPage", [](const QVariantMap&) -> QWidget* {
    return new StudioPage(std::make_unique<StudioBloc>(std::make_shared<StudioRepositoryImpl>(api())));
  });
}

}  // namespace home
