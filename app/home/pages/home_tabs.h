#pragma once

// The shell's own tab pages: the home dashboard, the playtests list, the studios and the
// notifications. Each owns its controller and redraws from its state.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/common/reloads_on_visit.h"
#include "app/common/rows_in_view.h"
#include "app/home/home_bloc.h"

class AnalyticsHelper;
class Clock;
class NetworkImageCache;
class PullToRefresh;
class QBoxLayout;
class QVBoxLayout;
class QScrollArea;

using OpenRequest = std::function<void(int64_t requestId)>;

// A scrolling column that rebuilds its content from scratch at every state.
class TabPageBase : public QWidget {
  Q_OBJECT
 public:
  // Network pictures come from `images` (placeholders without one).
  explicit TabPageBase(NetworkImageCache* images, QWidget* parent = nullptr);

 protected:
  // An empty column to fill; the previous content is gone.
  QVBoxLayout* freshColumn();
  // The message and "Retry" of a failed load.
  QWidget* errorState(const QString& message, std::function<void()> retry);

  // The `count` rows of a list at this place of `column`, built as they come into view (see
  // RowsInView). A page may hold several such lists (one per tab of a tab screen): each grows
  // as the view nears its own end. `build(list, i)` adds row i to `list`.
  void addRowsInView(QVBoxLayout* column, size_t count, std::function<void(QBoxLayout* list, size_t i)> build);
  // A row of `count` cards that scrolls sideways, its cards built as they come into view the
  // same way, as the row is scrolled to the right. `card(i)` makes card i.
  QScrollArea* cardRowInView(size_t count, std::function<QWidget*(size_t i)> card);

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  QScrollArea* scroll_;
  QWidget* body_ = nullptr;
  NetworkImageCache* images_;

 private:
  RowsInView* rows_;
};

class HomePage : public TabPageBase, public ReloadsOnVisit {
  Q_OBJECT
 public:
  // What the page reaches beyond its state holder.
  struct Links {
    AnalyticsHelper* analytics = nullptr;  // nothing is tracked without one
    std::function<void()> openSupport;     // the support page, offered when a mock cannot be retried
    NetworkImageCache* images = nullptr;   // the cards' pictures
    Clock* clock = nullptr;                // the pull's spring-back (the system clock without one)
  };
  HomePage(Links links, std::unique_ptr<HomeBloc> bloc, std::function<void()> viewAll, OpenRequest open,
           std::function<void()> onUsernameNeeded, QWidget* parent = nullptr);
  HomeBloc& bloc() { return *bloc_; }
  void refresh();
  // Pulling the page down at its top, or F5, loads everything again.
  PullToRefresh* pullToRefresh() const { return pull_; }
  // A visit: everything loads again, and the username prompt is considered again.
  void reloadOnVisit() override;
  // Asked once, at the page's first state change after it is given, whether to prompt for a username.
  void setUsernamePrompt(std::function<void()> prompt) { onUsernameNeeded_ = std::move(prompt); }

 private:
  void render();
  void openMock(const PlaytestItem& mock);
  Links links_;
  std::unique_ptr<HomeBloc> bloc_;
  std::function<void()> viewAll_;
  OpenRequest open_;
  std::function<void()> onUsernameNeeded_;
  bool promptChecked_ = false;
  PullToRefresh* pull_ = nullptr;
  // A pull's load has begun: the next state that is not loading the requests ends the pull.
  bool pullSawLoading_ = false;
};

class PlaytestsPage : public TabPageBase, public ReloadsOnVisit {
  Q_OBJECT
 public:
  PlaytestsPage(AnalyticsHelper* analytics, std::unique_ptr<PlaytestsBloc> bloc, OpenRequest open,
                QWidget* parent = nullptr, NetworkImageCache* images = nullptr);
  PlaytestsBloc& bloc() { return *bloc_; }
  void reloadOnVisit() override {
    tabsTracked_ = false;
    bloc_->add(PlaytestsInitEvent{});
  }
  int selectedTab() const { return selectedTab_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void render();
  AnalyticsHelper* analytics_;
  std::unique_ptr<PlaytestsBloc> bloc_;
  OpenRequest open_;
  int selectedTab_ = -1;
  int lastWidth_ = 0;
  bool tabsTracked_ = false;
};

class StudioPage : public TabPageBase, public ReloadsOnVisit {
  Q_OBJECT
 public:
  explicit StudioPage(std::unique_ptr<StudioBloc> bloc, QWidget* parent = nullptr, NetworkImageCache* images = nullptr);
  StudioBloc& bloc() { return *bloc_; }
  void reloadOnVisit() override { bloc_->add(StudioInitEvent{}); }

 private:
  void render();
  std::unique_ptr<StudioBloc> bloc_;
};

class NotificationPage : public TabPageBase, public ReloadsOnVisit {
  Q_OBJECT
 public:
  NotificationPage(std::unique_ptr<NotificationBloc> bloc, OpenRequest open, std::function<void()> openPreferences,
                   QWidget* parent = nullptr, NetworkImageCache* images = nullptr);
  NotificationBloc& bloc() { return *bloc_; }
  void reloadOnVisit() override { bloc_->add(NotificationInitEvent{}); }

 private:
  // What the page shows below the invitation.
  enum class Shows { spinner, error, empty, list };
  void render();
  // Shows or takes away the invitation above what the page shows.
  void showInvite(bool visible);
  std::unique_ptr<NotificationBloc> bloc_;
  OpenRequest open_;
  std::function<void()> openPreferences_;
  // What is on screen: a state that would show the same (the studio check's, a reload's first)
  // leaves it be, so a long list is built once per load.
  std::optional<Shows> shows_;
  NotificationList shownList_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> invite_;
};
