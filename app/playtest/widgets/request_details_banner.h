#pragma once

// The head of a playtest's screens: the game picture, project and game names, the genre, the
// kind of playtest as tags, and how long to play.

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <QWidget>

#include "app/playtest/playtest_details_state.h"

class NetworkImageCache;

class RequestDetailsBanner : public QWidget {
  Q_OBJECT
 public:
  // `sourcePage`: "PlaytestDetailsPage" on the details screen, where the "Concept Test" tag
  // explains concept testing when clicked; elsewhere the tags are plain.
  // The game's picture comes from `images` (the default game picture without one).
  explicit RequestDetailsBanner(QString sourcePage = {}, QWidget* parent = nullptr,
                                NetworkImageCache* images = nullptr);
  void setState(const PlaytestDetailsState& state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the banner shows; it is built anew only when this changes.
  struct Content {
    bool screener = false;
    std::optional<std::string> image;
    QString project, game, genre;
    QStringList tags;
    QString minutes;
    bool operator==(const Content&) const = default;
  };
  QString sourcePage_;
  NetworkImageCache* images_;
  std::optional<Content> shown_;
};
