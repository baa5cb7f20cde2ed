#pragma once

#include <QWidget>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace main {

class MyApp;

// Wraps the root view and reports the application's lifecycle: "App Opened" once when it is
// built (cold start) and on every return to the active state (resume), which also asks for an
// update check.
class AppLifecycleTracker : public QWidget {
  Q_OBJECT

 public:
  using Track = std::function<void(const std::string& event, nlohmann::ordered_json properties)>;

  // `app` becomes a child. `onResume` starts the resume update check; `track` sends the events
  // (none are sent without it).
  AppLifecycleTracker(MyApp* app, std::function<void()> onResume, QWidget* parent = nullptr, Track track = {});

  MyApp* app() const { return app_; }

  // The platform's state changes; only a return to the active state counts.
  void onApplicationStateChanged(Qt::ApplicationState state);

 private:
  void trackOpened(const std::string& name);

  MyApp* app_;
  std::function<void()> onResume_;
  Track track_;
  // The window's first activation is the start itself, not a resume.
  bool activeBefore_ = false;
  bool inactiveSince_ = false;
};

}  // namespace main
