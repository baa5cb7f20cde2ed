/*
 * Reads and writes ISO-8601 date texts. parse walks the text once from left to right through a
 * Cursor, checks date and time separately, and then either applies the offset and returns UTC or,
 * without one, reads the clock time as local. localDateTime handles local times that a clock
 * change skips. format writes in a form that parse accepts.
 */
#include "app/utils/iso_date.h"

#include <cctype>

namespace iso_date {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  // The position moves only on success, here and in digits(), so a caller can try one alternative
  // after another.
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  std::optional<int> digits(int n) {
    if (i_ + n > s_.size()) return std::nullopt;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    return v;
  }
  bool digitNext() const { return std::isdigit(static_cast<unsigned char>(peek())) != 0; }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

QDateTime localDateTime(const QDate& date, const QTime& time) {
  QDateTime value(date, time, Qt::LocalTime);
  // Clock changes skip at most a few hours; step through them by quarter hours.
  for (int step = 1; !value.isValid() && step <= 4 * 4; ++step) {
    // QTime wraps at midnight, so an earlier result means the next day: 23:30 plus 45 minutes is
    // 00:15. The original time is the base of each step, so the steps do not add up.
    QTime later = time.addSecs(step * 15 * 60);
    QDate day = later < time ? date.addDays(1) : date;
    value = QDateTime(day, later, Qt::LocalTime);
  }
  return value;
}

std::optional<QDateTime> parse(std::string_view text) {
  Cursor c(text);
  auto year = c.digits(4);
  if (!year) return std::nullopt;
  bool extended = c.take('-');
  auto month = c.digits(2);
  // The first dash decides the form: "1998-11-05" and "19981105" pass, "1998-1105" does not.
  if (!month || (extended && !c.take('-'))) return std::nullopt;
  auto day = c.digits(2);
  if (!day) return std::nullopt;
  QDate date(*year, *month, *day);
  // digits() checks only the count, so month 13 or 30 February is refused here.
  if (!date.isValid()) return std::nullopt;

  int hour = 0, minute = 0, second = 0, msec = 0;
  if (c.take('T') || c.take('t') || c.take(' ')) {
    auto h = c.digits(2);
    if (!h) return std::nullopt;
    hour = *h;
    const bool extendedTime = c.take(':');
    if (extendedTime || c.digitNext()) {
      auto m = c.digits(2);
      if (!m) return std::nullopt;
      minute = *m;
      // Seconds must use the same style as the minutes; in "15:0405" the "05" stays unread and the
      // text is refused further down.
      const bool more = extendedTime ? c.take(':') : c.digitNext();
      if (more) {
        auto s = c.digits(2);
        if (!s) return std::nullopt;
        second = *s;
        if (c.take('.') || c.take(',')) {
          if (!c.digitNext()) return std::nullopt;
          // Milliseconds from the first three digits; finer digits are dropped.
          int scale = 100;
          while (c.digitNext()) {
            // The scale runs 100, 10, 1, 0, so ".1234" adds 100, 20, 3 and 0, giving 123 ms.
            msec += *c.digits(1) * scale;
            scale /= 10;
          }
        }
      }
    }
  }
  QTime time(hour, minute, second, msec);
  // Refuses hour 24 as well as minute or second 60.
  if (!time.isValid()) return std::nullopt;

  if (c.done()) {
    QDateTime local = localDateTime(date, time);
    if (!local.isValid()) return std::nullopt;
    return local;
  }
  int offsetSeconds = 0;
  if (c.take('Z') || c.take('z')) {
  } else if (c.peek() == '+' || c.peek() == '-') {
    int sign = c.take('-') ? -1 : (c.take('+'), 1);
    auto oh = c.digits(2);
    if (!oh) return std::nullopt;
    int om = 0;
    if (c.take(':')) {
      auto m = c.digits(2);
      if (!m) return std::nullopt;
      om = *m;
    } else if (c.digitNext()) {
      auto m = c.digits(2);
      if (!m) return std::nullopt;
      om = *m;
    }
    if (*oh > 23 || om > 59) return std::nullopt;
    offsetSeconds = sign * (*oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Anything left after the offset makes the whole text invalid.
  if (!c.done()) return std::nullopt;
  QDateTime utc(date, time, Qt::UTC);
  // Local time is UTC plus the offset, so it is subtracted: 15:04+05:30 has an offset of 19800 s
  // and gives 09:34 UTC.
  return utc.addSecs(-offsetSeconds);
}

std::string format(const QDateTime& value) {
  if (value.timeSpec() == Qt::UTC) return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
  // Written without an offset, which parse reads back as local time; a value in another zone is
  // converted first.
  return value.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

}  // namespace iso_date
