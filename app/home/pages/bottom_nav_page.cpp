#include "app/home/pages/bottom_nav_page.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "app/common/connectivity_banner.h"
#include "app/common/display_components.h"
#include "app/common/form_controls.h"
#include "app/common/reloads_on_visit.h"
#include "app/data/local/shared_prefs_helper.h"
#include "app/home/shell_model.h"
#include "app/home/widgets/notification_banner.h"
#include "app/routes/navigator.h"
#include "app/services/analytics_helper.h"
#include "app/services/deep_link_handler.h"
#include "app/theme/kit_theme.h"
#include "app/utils/common_utils.h"

namespace {

constexpr std::chrono::seconds kJoinDelay{3};

QIcon assetIcon(const QString& asset) {
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(assetImage(asset, QSize(24, 24), 2.0)));
  return icon;
}

}  // namespace

BottomNavPage::BottomNavPage(home::HomeServices services, BottomNavBloc& bloc, const QVariantMap& args, TabFactory tabs,
                             Clock& clock, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), bloc_(bloc), tabs_(std::move(tabs)), clock_(clock) {
  requestId_ = args.value("requestId").toLongLong();
  routeFrom_ = args.value("routeFrom").toString().toStdString();
  if (args.value("initialTabIndex").isValid() && !args.value("initialTabIndex").isNull())
    initialTab_ = args.value("initialTabIndex").toInt();

  content_ = new QWidget;
  content_->setObjectName("ShellContent");
  content_->setAttribute(Qt::WA_StyledBackground, true);
  content_->setStyleSheet(QString("#ShellContent { background: %1; }").arg(kit::colour::pageBackground().name()));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Top bar.
  auto* bar = new QWidget(content_);
  bar->setObjectName("ShellTopBar");
  bar->setAttribute(Qt::WA_StyledBackground, true);
  bar->setStyleSheet(QString("#ShellTopBar { background: %1; border-bottom: 1px solid %2; }")
                         .arg(kit::colour::tabStrip().name(), kit::colour::fieldBorder().name()));
  bar->setFixedHeight(60);
  auto* top = new QHBoxLayout(bar);
  top->setContentsMargins(20, 0, 20, 0);
  logo_ = new VorlaHeaderWidget(bar);
  top->addWidget(logo_);
  back_ = new CustomBackButton(
      [this] {
        if (shell::detailsBackArrow(routeFrom_) == shell::BackAction::reopenShell) {
          services_.navigator.pushReplacementNamed("HomePage", QVariantMap{{"requestId", 0}, {"routeFrom", QString()}});
        } else {
          selectTab(shell::home);
        }
      },
      bar);
  back_->setObjectName("ShellBack");
  top->addWidget(back_);
  top->addStretch(1);
  bell_ = new QToolButton(bar);
  bell_->setObjectName("ShellBell");
  bell_->setIcon(assetIcon("assets/images/ic_bell.svg"));
  bell_->setIconSize(QSize(24, 24));
  bell_->setFixedSize(42, 42);
  bell_->setToolTip("Notifications");
  bell_->setAccessibleName("Notifications");
  connect(bell_, &QToolButton::clicked, this, [this] {
    selectTab(bloc_.state().selectedIndex == shell::notifications ? shell::home : shell::notifications);
  });
  // The banners a flood of notifications replaced before they could show.
  bellCount_ = new QLabel(bell_);
  bellCount_->setObjectName("ShellBellCount");
  bellCount_->setAlignment(Qt::AlignCenter);
  bellCount_->setFont(kit::font::text(10, 700));
  bellCount_->setStyleSheet(
      QString("#ShellBellCount { color: white; background: %1; border-radius: 8px; padding: 0 4px; }")
          .arg(kit::colour::purple().name()));
  bellCount_->setAttribute(Qt::WA_TransparentForMouseEvents);
  bellCount_->hide();
  top->addWidget(bell_);
  column->addWidget(bar);

  // Rail and page.
  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  auto* railBox = new QWidget(content_);
  railBox->setObjectName("ShellRail");
  railBox->setAttribute(Qt::WA_StyledBackground, true);
  railBox->setStyleSheet(
      QString("#ShellRail { background: %1; }"
              "QToolButton { color: %2; background: transparent; border: none; border-radius: 12px; padding: 8px; }"
              "QToolButton:checked { color: white; background: %3; }"
              "QToolButton:focus { border: 2px solid %4; }")
          .arg(kit::colour::tabStrip().name(), kit::colour::tabLabel().name(), kit::colour::deepPurple().name(),
               kit::colour::focusRing().name()));
  railBox->setFixedWidth(96);
  auto* railColumn = new QVBoxLayout(railBox);
  railColumn->setContentsMargins(8, 16, 8, 16);
  railColumn->setSpacing(10);
  rail_ = new QButtonGroup(this);
  const char* icons[] = {"assets/images/ic_rail_home.svg", "assets/images/ic_play_circle.svg",
                         "assets/images/ic_rail_support.svg", "assets/images/ic_rail_profile.svg"};
  for (int i = 0; i < 4; ++i) {
    auto* b = new QToolButton(railBox);
    b->setObjectName(QString("Rail%1").arg(shell::kRailLabels[i]));
    b->setText(shell::kRailLabels[i]);
    b->setIcon(assetIcon(icons[i]));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setCheckable(true);
    b->setFont(kit::font::text(12, 600));
    b->setFixedSize(80, 68);
    // A click takes the focus too, so the ring never stays on the item left behind.
    b->setFocusPolicy(Qt::StrongFocus);
    b->installEventFilter(this);
    rail_->addButton(b, i);
    railColumn->addWidget(b, 0, Qt::AlignHCenter);
  }
  railColumn->addStretch(1);
  connect(rail_, &QButtonGroup::idClicked, this, [this](int item) {
    requestId_ = 0;
    const int current = bloc_.state().selectedIndex;
    if (auto* a = services_.analytics)
      a->trackLinkClicked(shell::tabInfo(current).analyticsName, "Navigation rail", shell::tabInfo(item).analyticsName);
    selectTab(item);
  });
  middle->addWidget(railBox);
  stack_ = new QStackedWidget(content_);
  middle->addWidget(stack_, 1);
  column->addLayout(middle, 1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new InternetBanner(content_, services_.connectivity,
                                      HttpConnectivityProbe::urlFromSettings(services_.config.get()), this));

  banner_ = new NotificationBanner(
      [this] {
        const auto n = bloc_.state().notification;
        if (n) services_.prefs.removeNotification(int(n->customData.type));  // not awaited
        bloc_.add(FirebaseNotificationDiscarded{});
      },
      [this] {
        const auto n = bloc_.state().notification;
        if (n) services_.prefs.removeNotification(int(n->customData.type));
        bloc_.add(FirebaseNotificationDiscarded{});
        const qlonglong id = n ? n->customData.id : 0;
        services_.navigator.pushReplacementNamed(
            "HomePage", QVariantMap{{"requestId", id}, {"routeFrom", QString("Notification")}, {"initialTabIndex", 5}});
      },
      content_, services_.images);

  connect(&bloc_, &BlocSignals::stateChanged, this, [this] { render(); });
  connect(&DeepLinkHandler::onForegroundInviteCode(), &DeepLinkStreams::foregroundInviteCode, this,
          [this](const std::string&) { bloc_.add(JoinStudioEvent{}); });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    lifecycleChanged(state == Qt::ApplicationActive,
                     state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended);
  });
  render();
}

BottomNavPage::~BottomNavPage() = default;

void BottomNavPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (window()) window()->installEventFilter(this);
  if (!started_) {
    started_ = true;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this] { start(); });  // after the first frame
  }
}

void BottomNavPage::start() {
  // The initial tab first: every tab change hides the banner, and the store answers the replay
  // at once, so a tab selected after it would hide the banner it has just shown.
  // The page's request opens the details tab only this once; later openings carry their own.
  if (initialTab_) selectTab(*initialTab_, requestId_);
  initialTab_.reset();
  requestId_ = 0;
  bloc_.add(FirebaseInitEvent{});
  std::weak_ptr<bool> alive = alive_;
  bloc_.showInAppNotification([alive] { return !alive.expired(); });
  if (auto user = services_.prefs.getUserSync();
      user && user->dob && user->username && !common_utils::isNumeric(*user->username)) {
    joinTimer_ = clock_.singleShot(kJoinDelay, [this] { bloc_.add(JoinStudioEvent{}); });
  }
}

void BottomNavPage::lifecycleChanged(bool active, bool paused) {
  if (paused) paused_ = true;
  if (!active || !paused_) return;  // a focus change is not a resume
  paused_ = false;
  onResume();
}

void BottomNavPage::onResume() {
  std::weak_ptr<bool> alive = alive_;
  [](BottomNavPage* self, std::weak_ptr<bool> alive) -> QCoro::Task<> {
    auto& prefs = self->services_.prefs;
    const bool fromLink = (co_await prefs.getIsComingFromDeepLink()).value_or(false);
    if (alive.expired()) co_return;
    if (fromLink) {
      co_await prefs.isComingFromDeepLink(false);
      co_return;
    }
    self->bloc_.showInAppNotification([alive] { return !alive.expired(); });
    self->joinTimer_ = self->clock_.singleShot(kJoinDelay, [self] { self->bloc_.add(JoinStudioEvent{}); });
  }(this, alive);
}

void BottomNavPage::selectTab(int tab, int64_t requestId) { bloc_.add(ChangeTabEvent{tab, requestId}); }

QWidget* BottomNavPage::currentTabPage() const { return stack_->currentWidget(); }

QToolButton* BottomNavPage::railButton(int item) const { return qobject_cast<QToolButton*>(rail_->button(item)); }

void BottomNavPage::render() {
  // A shell that another replaced follows the shared bloc no more: the new shell's tab changes
  // would build tabs (and load their lists) in a page on its way out.
  if (started_ && services_.navigator.isMounted() && !services_.navigator.holds(this)) return;
  const BottomNavState& s = bloc_.state();
  int tab = s.selectedIndex;
  // Every shell of the run shares the bloc: until it starts, a shell opened on a tab shows that
  // tab, not the tab of the shell it replaces (which may be the details of a request that could
  // not be opened).
  if (initialTab_) tab = *initialTab_;
  if (tab < 0 || tab > shell::studios) tab = shell::home;
  const shell::TabInfo info = shell::tabInfo(tab);
  rail_->button(info.railItem)->setChecked(true);
  logo_->setVisible(tab != shell::details);
  back_->setVisible(tab == shell::details);
  // A style sheet costs a new polish of the button: only when the tab changes.
  if (tab != bellStyledFor_) {
    bellStyledFor_ = tab;
    bell_->setStyleSheet(QString("QToolButton { border: none; border-radius: 21px; background: %1; }"
                                 "QToolButton:focus { border: 2px solid %2; }")
                             .arg(tab == shell::notifications ? kit::colour::purple().name() : "transparent",
                                  kit::colour::focusRing().name()));
  }
  showUnseen(s.unseen);
  const int64_t request = shell::detailsRequest(requestId_, s.requestId);
  if (tab == shell::details && detailsShown_ != request && pages_[tab]) {
    pages_[tab]->deleteLater();  // another request: a fresh details page
    pages_.erase(tab);
  }
  // The support page stands for a web window of its own over the whole app: leaving the tab
  // closes it (the page closes its window when it goes), and coming back opens a fresh one.
  if (tab != shell::support && pages_[shell::support]) {
    QWidget* support = pages_[shell::support];
    pages_.erase(shell::support);
    stack_->removeWidget(support);
    support->deleteLater();
  }
  bool created = false;
  if (!pages_[tab]) {
    QWidget* page = tabs_ ? tabs_(tab, request) : new QWidget;
    pages_[tab] = page;
    stack_->addWidget(page);
    if (tab == shell::details) detailsShown_ = request;
    created = true;
  }
  stack_->setCurrentWidget(pages_[tab]);
  // Every visit loads afresh: a kept page reloads behind what it already shows.
  if (tab != shownTab_ && !created)
    if (auto* page = dynamic_cast<ReloadsOnVisit*>(pages_[tab].data())) page->reloadOnVisit();
  shownTab_ = tab;
  banner_->present(s.notification, s.bannerVisible());
}

void BottomNavPage::showUnseen(int unseen) {
  if (unseen == shownUnseen_) return;
  shownUnseen_ = unseen;
  bellCount_->setVisible(unseen > 0);
  bell_->setAccessibleName(unseen > 0 ? QString("Notifications, %1 unseen").arg(unseen) : QString("Notifications"));
  if (unseen <= 0) return;
  bellCount_->setText(unseen > 99 ? QStringLiteral("99+") : QString::number(unseen));
  bellCount_->adjustSize();
  const int w = std::max(16, bellCount_->width());
  bellCount_->setGeometry(bell_->width() - w, 0, w, 16);
}

void BottomNavPage::systemBack() {
  if (shell::systemBack(bloc_.state().selectedIndex) == shell::BackAction::leaveScreen) {
    services_.navigator.pop();
  } else {
    selectTab(shell::home);
  }
}

void BottomNavPage::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    systemBack();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool BottomNavPage::eventFilter(QObject* watched, QEvent* event) {
  // Up and Down move the focus along the rail; Enter (or Space) selects the focused item.
  // Moving does not select: passing over Support would open its web window on the way.
  if (event->type() == QEvent::KeyPress) {
    auto* b = qobject_cast<QToolButton*>(watched);
    const int item = b ? rail_->id(b) : -1;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (item >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      b->click();
      return true;
    }
    if (item >= 0 && (key == Qt::Key_Up || key == Qt::Key_Down)) {
      const int next = (item + (key == Qt::Key_Down ? 1 : 3)) % 4;
      rail_->button(next)->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  // A window that comes back from being minimised is a resume.
  if (watched == window() && event->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (change->oldState() & Qt::WindowMinimized) lifecycleChanged(true, true);
  }
  return QWidget::eventFilter(watched, event);
}

void BottomNavPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (banner_) banner_->setFixedWidth(content_->width());
}
