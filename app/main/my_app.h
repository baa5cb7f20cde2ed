#pragma once

#include "app/main/screen_frame.h"
#include <map>
#include <optional>
#include <string>

class Navigator;

namespace main {

// The root view: the toast overlay over the run's navigator, which starts with exactly one
// route built by the route table from the first route's name and arguments (the name is never
// split at "/"), in the screen frame (at most 720 wide, centred).
class MyApp : public ScreenFrame {
  Q_OBJECT

 public:
  static constexpr double kMinTextScale = 1.0;
  static constexpr double kMaxTextScale = 1.15;

  // Every text of the application is drawn at the platform's text scale (the primary screen's
  // when `platformTextScale` is none), clamped to [1.0, 1.15].
  MyApp(Navigator& navigator, std::string initialRoute, std::optional<std::map<std::string, std::string>> initialArgs,
        QWidget* parent = nullptr, std::optional<double> platformTextScale = std::nullopt);

  const std::string& initialRoute() const { return initialRoute_; }
  // The surface the navigator's pages live in.
  QWidget* navigatorHost() const { return screenHost(); }
  // The text scale the platform reports, clamped to [1.0, 1.15]; the screens' texts use it.
  double textScale() const { return textScale_; }
  static double clampTextScale(double platformScale);

  // The splash page shows no text, so the application's fonts are registered once it is on
  // the screen (or, at the latest, when the next page is pushed); every other first page has
  // them from the start.
  static bool firstPageNeedsFonts(const std::string& route) { return route != "SplashPage"; }

 private:
  std::string initialRoute_;
  double textScale_ = 1.0;
};

}  // namespace main
