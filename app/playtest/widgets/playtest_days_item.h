#pragma once

// The day cell of the multi-day overview: a ring with the share of the day's required recording
// that was accepted, the day's number inside, and a short bar under it that lights up once the
// day is done. Rejected days are red, incomplete ones yellow, days still to come faded.

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "app/model/get_all_playtest_for_user_response.h"
#include "app/model/graph_response.h"
#include "app/model/upload_response.h"

namespace days_item {

struct Cell {
  double percent = 0;  // 0..1, the ring's filled share
  QColor ring;
  QColor track;
  bool dayLabel = true;  // "Day" above the number (not for multi-session playtests)
  QColor labelColour;
  QString number;
  QColor numberColour;
  QColor bar;
  bool upcoming = false;
};

// `dayData` carries the view flags `isNotApproved` (rejected) and `isIncomplete`; `duration` is
// the request's required seconds per day.
Cell cell(const PlaytestDayData& dayData, const SurveyData* surveyData, std::optional<int64_t> duration,
          std::optional<RequestType> requestType, int64_t currentDay, std::optional<SessionType> sessionType);

}  // namespace days_item

class PlaytestDaysItem : public QWidget {
  Q_OBJECT
 public:
  PlaytestDaysItem(const PlaytestDayData& dayData, const SurveyData* surveyData, std::optional<int64_t> duration,
                   std::optional<RequestType> requestType, int64_t currentDay, std::optional<SessionType> sessionType,
                   QWidget* parent = nullptr);

  const days_item::Cell& cell() const { return cell_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  days_item::Cell cell_;
};
