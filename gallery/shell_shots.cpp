#include <QVBoxLayout>

#include "app/home/widgets/notification_banner.h"
#include "gallery/gallery.h"

namespace gallery {

namespace {

NotificationData bannerNote(int64_t type, const std::string& title, const std::string& message) {
  NotificationData n;
  n.customData.type = type;
  n.customData.id = 812;
  n.customData.runningSession = 2;
  n.customData.numberOfDays = 3;
  n.customData.sessionType = "MULTI_SESSION";
  n.title = title;
  n.message = message;
  return n;
}

}  // namespace

void addShellShots(Shots& shots) {
  shots.push_back({"shell_banner_types", [](QWidget* page) -> QWidget* {
                     auto* column = new QVBoxLayout(page);
                     column->setContentsMargins(32, 24, 32, 24);
                     column->setSpacing(12);
                     const NotificationData notes[] = {
                         bannerNote(1, "Stellar Drift", "A new playtest is waiting for you."),
                         bannerNote(3, "Kingdom Forge day 2", "You've made it! Your recording was Accepted."),
                         bannerNote(10, "Survey time", "Tell us about your second day."),
                         bannerNote(27, "Screener survey closed", "Not this time! Thanks for your answers."),
                     };
                     for (const auto& n : notes) {
                       auto* holder = new QWidget(page);
                       holder->setFixedSize(1200, 150);
                       auto* banner = new NotificationBanner({}, {}, holder);
                       banner->setFixedWidth(1200);
                       banner->present(n, true);
                       column->addWidget(holder);
                     }
                     column->addStretch(1);
                     return nullptr;
                   }});
}

}  // namespace gallery
