#pragma once

// The head of a playtest's screens: the game picture, project and game names, the genre, the
// kind of playtest as tags, and how long to play.

#include <QString>
#include <QWidget>

#include "app/playtest/playtest_details_state.h"

class RequestDetailsBanner : public QWidget {
  Q_OBJECT
 public:
  // `sourcePage`: "PlaytestDetailsPage" on the details screen, where the "Concept Test" tag
  // explains concept testing when clicked; elsewhere the tags are plain.
  explicit RequestDetailsBanner(QString sourcePage = {}, QWidget* parent = nullptr);
  void setState(const PlaytestDetailsState& state);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString sourcePage_;
};
