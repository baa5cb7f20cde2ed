#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "app/home/bottom_nav_bloc.h"
#include "app/home/home_services.h"
#include "app/utils/clock.h"

class QButtonGroup;
class QStackedWidget;
class QLabel;
class QToolButton;
class NotificationBanner;

// The signed-in shell: the top bar (logo or back arrow, the bell), the navigation rail, the
// selected tab's page and the notification banner over it, inside the connectivity banner.
class BottomNavPage : public QWidget {
  Q_OBJECT
 public:
  // Builds the page of a tab (index, the request for tab 5, this page's routeFrom).
  using TabFactory = std::function<QWidget*(int tab, int64_t requestId)>;

  BottomNavPage(home::HomeServices services, BottomNavBloc& bloc, const QVariantMap& arguments, TabFactory tabs,
                Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~BottomNavPage() override;

  QWidget* currentTabPage() const;
  QToolButton* railButton(int item) const;
  QToolButton* bell() const { return bell_; }
  QWidget* backArrow() const { return back_; }
  NotificationBanner* banner() const { return banner_; }

  // The system back key: leaves the shell only on the home tab.
  void systemBack();
  // A lifecycle change of the application; `paused` marks a real pause (the window was
  // hidden or minimised), after which coming back replays stored notifications.
  void lifecycleChanged(bool active, bool paused);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void render();
  void start();
  void selectTab(int tab, int64_t requestId = 0);
  void onResume();
  // The bell's count of banners replaced unseen.
  void showUnseen(int unseen);

  home::HomeServices services_;
  BottomNavBloc& bloc_;
  TabFactory tabs_;
  Clock& clock_;
  int64_t requestId_;
  std::string routeFrom_;
  std::optional<int> initialTab_;
  QWidget* content_ = nullptr;
  QWidget* logo_ = nullptr;
  QWidget* back_ = nullptr;
  QToolButton* bell_ = nullptr;
  QLabel* bellCount_ = nullptr;  // the banners replaced unseen, over the bell's corner
  int shownUnseen_ = 0;
  int bellStyledFor_ = -1;  // the tab the bell's style sheet was set for
  QButtonGroup* rail_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::map<int, QPointer<QWidget>> pages_;
  int64_t detailsShown_ = -1;
  int shownTab_ = -1;
  NotificationBanner* banner_ = nullptr;
  bool started_ = false;
  bool paused_ = false;
  std::unique_ptr<Clock::Timer> joinTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
