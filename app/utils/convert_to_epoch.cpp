/*
 * Parses the text with QDate and lets Qt resolve local midnight, so the result depends on the
 * machine's time zone.
 */
#include "app/utils/convert_to_epoch.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace date_picker {

int64_t convertToEpoch(const std::string& date) {
  const QDate day = QDate::fromString(QString::fromStdString(date), QStringLiteral("dd/MM/yyyy"));
  if (!day.isValid()) return 0;
  return QDateTime(day, QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
}

}  // namespace date_picker
