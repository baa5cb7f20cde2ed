/*
 * Builds one picture with four notification banners stacked in a column, to compare notification
 * types and text lengths. A helper makes the notes with the same session data, differing in type,
 * title and message; two then get a picture address, and a loop shows each in a holder of its own.
 */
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
                     column->setContentsMargins(32, 16, 32, 16);
                     column->setSpacing(8);
                     NotificationData notes[] = {
                         bannerNote(1, "Stellar Drift", "A new playtest is waiting for you."),
                         bannerNote(3, "Kingdom Forge day 2", "You've made it! Your recording was Accepted."),
                         // A title of more than 25 characters: the taller card, and both texts
                         // cut with an ellipsis at their last line.
                         bannerNote(8, "Harbor Lights: the first chapter playtest of the long winter campaign",
                                    "Day 2 is open. The studio thanks you for the clear comments on the harbour "
                                    "level, the boats, the music and the lighthouse puzzle, and would like to hear "
                                    "more about the night levels and the way the tide changes the paths today."),
                         bannerNote(27, "Screener survey closed", "Not this time! Thanks for your answers."),
                     };
                     // A picture address that is refused: the default game picture stands in.
                     notes[0].customData.icon = "file:///etc/passwd";
                     // Picked by position: index 2 is the long title, so a note inserted earlier
                     // would shift it.
                     notes[2].customData.icon = "https://cdn.example.org/harbor-lights.png";
                     for (const auto& n : notes) {
                       auto* holder = new QWidget(page);
                       // Every slot has the same height whatever its banner needs: four of 156
                       // with gaps of 8 and margins of 16 take 680 pixels.
                       holder->setFixedSize(1200, 156);
                       auto* banner = new NotificationBanner({}, {}, holder);
                       banner->setFixedWidth(1200);
                       banner->present(n, true);
                       column->addWidget(holder);
                     }
                     // Takes the height left over, so the holders are not spread down the page.
                     column->addStretch(1);
                     return nullptr;
                   }});
}

}  // namespace gallery
