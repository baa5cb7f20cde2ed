/*
 * Turns one day's record into a finished set of colours, texts and a fill share, then paints it as
 * a ring with a bar below. All decisions fall once, in the constructor's call to cell();
 * paintEvent only reads the stored result. The widget has no setter, so a changed day needs a new
 * widget.
 */
#include "app/playtest/widgets/playtest_days_item.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/theme/kit_theme.h"

namespace days_item {

namespace {

// Whole seconds sent as text; text that is not an integer reads as `fallback`.
int64_t integer(const std::optional<std::string>& text, int64_t fallback) {
  if (!text) return fallback;
  bool ok = false;
  // Surrounding blanks are tolerated, but text such as "12.5" fails the integer parse and gives
  // the fallback.
  const qlonglong value = QString::fromStdString(*text).trimmed().toLongLong(&ok);
  return ok ? value : fallback;
}

}  // namespace

Cell cell(const PlaytestDayData& day, const SurveyData* survey, std::optional<int64_t> duration,
          std::optional<RequestType> requestType, int64_t currentDay, std::optional<SessionType> sessionType) {
  // A missing flag counts as not set, so a day without view flags is neither rejected nor
  // incomplete.
  const bool rejected = day.isNotApproved.value_or(false);
  const bool incomplete = day.isIncomplete.value_or(false);
  // A missing or non-positive requirement counts as one second, as on the status card: a day
  // with accepted recording is then full, never a division by zero.
  const int64_t required = duration && *duration > 0 ? *duration : 1;
  // Clamping keeps the share within 0..1: with 600 required, "900" counts as 600 and "-5" as 0.
  const int64_t accepted = std::clamp<int64_t>(integer(day.totalAcceptedLength, 0), 0, required);
  const double r = static_cast<double>(accepted) / static_cast<double>(required);
  const int64_t number = integer(day.key, 1);
  const size_t surveyLength = survey && survey->surveySubmissionId ? survey->surveySubmissionId->size() : 0;

  Cell c;
  c.upcoming = number > currentDay;
  c.percent = r;
  // When a survey belongs to the day, the recording fills at most three quarters of the ring: 450
  // of 600 seconds gives 0.75 * 0.75 = 0.5625. A submission id longer than five characters, or a
  // rejection, closes the ring.
  if (requestType == RequestType::both) c.percent = surveyLength > 5 || rejected ? 1.0 : 0.75 * r;
  // Rejected is tested before incomplete, so a day with both flags is red; the bar keeps the same
  // order.
  c.ring = rejected ? kit::colour::red() : incomplete ? kit::colour::yellow() : kit::colour::purple();
  c.track = c.upcoming ? kit::colour::ringFaded() : kit::colour::lightGrey();
  c.dayLabel = sessionType != SessionType::multiSession;
  c.labelColour = c.upcoming ? kit::colour::ringFaded() : kit::colour::lightGrey();
  c.number = QString::number(number);
  c.numberColour = c.upcoming ? kit::colour::ringFaded() : kit::colour::ringNumber();
  // The bar follows r and not c.percent, so a full recording lights it even while the survey
  // quarter of the ring is open.
  c.bar = rejected ? kit::colour::red() : incomplete ? kit::colour::yellow() : r >= 1 ? kit::colour::purple() : c.track;
  return c;
}

}  // namespace days_item

namespace {

// The pen is centred on the circle's line, so half its width lies outside on either side; the box
// adds one full pen width to the diameter.
constexpr int kRingBox = 2 * kit::size::dayRingRadius + kit::size::dayRingWidth;
constexpr int kBarGap = 4;

}  // namespace

PlaytestDaysItem::PlaytestDaysItem(const PlaytestDayData& dayData, const SurveyData* surveyData,
                                   std::optional<int64_t> duration, std::optional<RequestType> requestType,
                                   int64_t currentDay, std::optional<SessionType> sessionType, QWidget* parent)
    : QWidget(parent), cell_(days_item::cell(dayData, surveyData, duration, requestType, currentDay, sessionType)) {
  setObjectName("dayCell");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The number is only painted, so assistive tools need it as a name, such as "Day 3" or "Session
  // 3".
  setAccessibleName((cell_.dayLabel ? "Day " : "Session ") + cell_.number);
}

QSize PlaytestDaysItem::sizeHint() const { return {kRingBox, kRingBox + kBarGap + kit::size::dayBarHeight}; }

void PlaytestDaysItem::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal half = kit::size::dayRingWidth / 2.0;
  const QRectF circle(half, half, 2 * kit::size::dayRingRadius, 2 * kit::size::dayRingRadius);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(cell_.track, kit::size::dayRingWidth));
  p.drawEllipse(circle);
  if (cell_.percent > 0) {
    p.setPen(QPen(cell_.ring, kit::size::dayRingWidth, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree from three o'clock, counter-clockwise. The arc
    // thus starts at the top and a negative span runs clockwise: 0.5625 becomes -3240, or 202.5
    // degrees.
    p.drawArc(circle, 90 * 16, -int(std::lround(cell_.percent * 360 * 16)));
  }
  QRectF numberBox = circle;
  if (cell_.dayLabel) {
    p.setPen(cell_.labelColour);
    p.setFont(kit::font::text(11));
    p.drawText(circle.adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "Day");
    // Lowering the top edge by 12 moves the centred number down by 6, which leaves room for the
    // label.
    numberBox = circle.adjusted(0, 12, 0, 0);
  }
  p.setPen(cell_.numberColour);
  p.setFont(kit::font::text(22, 700));
  p.drawText(numberBox, Qt::AlignCenter, cell_.number);
  p.setPen(Qt::NoPen);
  p.setBrush(cell_.bar);
  p.drawRect(QRectF((width() - kit::size::dayBarWidth) / 2.0, kRingBox + kBarGap, kit::size::dayBarWidth,
                    kit::size::dayBarHeight));
}
