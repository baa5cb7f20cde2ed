#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "app/home/home_services.h"

class Navigator;
class BottomNavBloc;
class QWidget;

namespace home {

class NavigatorShellUi;
class SocketSource;

// The signed-in shell ("BottomNavPage") and its own tab pages, registered with the navigator
// when this is built, and the shell's controller, built at its first use. Whoever builds it
// keeps it as long as the navigator may build those pages.
class HomeFeature {
 public:
  // `services` is asked when a page or the controller is built: after the store is open, while
  // the registration comes before.
  HomeFeature(Navigator& navigator, std::function<HomeServices()> services);
  ~HomeFeature();
  HomeFeature(const HomeFeature&) = delete;
  HomeFeature& operator=(const HomeFeature&) = delete;

  // The shell controller of this run (built at the first shell).
  BottomNavBloc& bottomNavBloc();

 private:
  QWidget* buildTab(BottomNavBloc& bloc, int tab, int64_t requestId, const std::string& routeFrom);

  Navigator& navigator_;
  std::function<HomeServices()> services_;
  std::unique_ptr<NavigatorShellUi> ui_;
  std::unique_ptr<SocketSource> socket_;
  std::unique_ptr<BottomNavBloc> bloc_;
};

}  // namespace home
