/*
 * Wraps the root view in a layout without margins and turns application state changes into tracked
 * events. A return to the active state counts as a resume only if the application had been active
 * and then left that state, which two flags remember.
 */
#include "app/main/app_lifecycle_tracker.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include "app/main/my_app.h"

namespace main {

AppLifecycleTracker::AppLifecycleTracker(MyApp* app, std::function<void()> onResume, QWidget* parent, Track track)
    : QWidget(parent), app_(app), onResume_(std::move(onResume)), track_(std::move(track)) {
  setObjectName("AppLifecycleTracker");
  // An empty function stands in, so trackOpened() can call it unchecked.
  if (!track_) track_ = [](const std::string&, nlohmann::ordered_json) {};
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  app_->setParent(this);
  layout->addWidget(app_);
  activeBefore_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppLifecycleTracker::onApplicationStateChanged);
  trackOpened("cold_start");
}

void AppLifecycleTracker::onApplicationStateChanged(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    if (activeBefore_) inactiveSince_ = true;
    return;
  }
  // The first activation after an inactive start ends here.
  if (!activeBefore_ || !inactiveSince_) {
    activeBefore_ = true;
    return;
  }
  inactiveSince_ = false;
  trackOpened("resume");
  if (onResume_) onResume_();
}

void AppLifecycleTracker::trackOpened(const std::string& name) { track_("App Opened", {{"name", name}}); }

}  // namespace main
