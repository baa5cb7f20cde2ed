/*
 * Turns raw values into display text and reads some of those texts back, next to a few helpers
 * that touch the system: toasts, file deletion, asset lookup and network interfaces. Case changes
 * go through QString, while pad2 serves the durations, toStringAsFixed the decimals and
 * formatDatePattern the dates. Country names are derived from the key list during static
 * initialisation, so the order of those two definitions matters. The avatar addresses are the
 * mutable shared state: a mutex guards them, and they must be set before a random pick can return
 * one.
 */
#include "app/utils/common_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include <QStringList>
#include <fmt/format.h>

#include "app/utils/iso_date.h"
#include "app/utils/json_read.h"
#include "app/utils/logger.h"
#include "app/utils/toast_overlay.h"
#include "platform/paths/paths.h"

namespace common_utils {

namespace {

// Converts UTF-8 to UTF-16, so that case changes and splitting work on characters beyond ASCII;
// s() below goes back to UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Pads but never cuts: 5 gives "05" and 123 gives "123". Callers clamp negative values first,
// because -5 would come out as "0-5".
std::string pad2(int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); }

// First UTF-16 unit upper-cased; the rest as `rest` says.
QString capitalizeFirst(const QString& word, bool lowerRest) {
  if (word.isEmpty()) return word;
  return word.left(1).toUpper() + (lowerRest ? word.mid(1).toLower() : word.mid(1));
}

// Indexed by month() - 1, so the date must be valid: QDate reports month 0 for an invalid one.
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "hh:mma, dd MMM ''yy" with English month names whatever the locale.
std::string formatDatePattern(const QDateTime& local) {
  const QDate d = local.date();
  const QTime t = local.time();
  // Maps the 24-hour clock to 12, 1 to 11: both 0 and 12 leave remainder 0 and are shown as 12, so
  // 00:05 is "12:05AM" and 12:05 is "12:05PM".
  int hour12 = t.hour() % 12;
  if (hour12 == 0) hour12 = 12;
  // Adding 100 before the second modulo keeps the two year digits non-negative for years before 1;
  // 1998 simply gives 98.
  return fmt::format("{:02d}:{:02d}{}, {:02d} {} '{:02d}", hour12, t.minute(), t.hour() < 12 ? "AM" : "PM", d.day(),
                     kMonths[d.month() - 1], ((d.year() % 100) + 100) % 100);
}

// Builds one name per key in the same order, so an index into `countries` also fits
// `countryNames`.
std::vector<std::string> buildCountryNames() {
  std::vector<std::string> names;
  for (const std::string& key : countries) {
    std::string spaced = key;
    for (char& c : spaced)
      if (c == '_') c = ' ';
    // Lower-casing comes first because capitalizeEachWord leaves the rest of a word alone:
    // UNITED_STATES becomes "united states", then "United States".
    names.push_back(capitalizeEachWord(s(q(spaced).toLower())));
  }
  return names;
}

// Whole seconds, cut rather than rounded: 1999 ms gives 1, and a negative duration gives 0.
int64_t nonNegativeSeconds(std::chrono::milliseconds d) { return d.count() < 0 ? 0 : d.count() / 1000; }

}  // namespace

// Has no anchors and matches a single character, so test one character at a time; on a longer text
// a match only shows that some character is allowed.
const QRegularExpression allowedCharacters(
    QStringLiteral("[QWERTYUIOPLKJHNMBGFASDZXCVqwertyuioplkmjnhbgvfcdxsza1234567890._-]"));
// The domain class contains the dot itself, so sub-domains match and the last group takes the
// letters after the final dot.
const QRegularExpression emailRegex(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));

// `countryNames` is computed from these keys, so a new key needs "_" between its words and gets
// its display name without further edits.
const std::vector<std::string> countries{"INDIA",
                                         "UNITED_STATES",
                                         "GERMANY",
                                         "FRANCE",
                                         "CANADA",
                                         "AUSTRALIA",
                                         "BRAZIL",
                                         "RUSSIA",
                                         "CHINA",
                                         "JAPAN",
                                         "SOUTH_KOREA",
                                         "NORTH_KOREA",
                                         "SOUTH_AFRICA",
                                         "NIGERIA",
                                         "EGYPT",
                                         "SAUDI_ARABIA",
                                         "UNITED_ARAB_EMIRATES",
                                         "QATAR",
                                         "KUWAIT",
                                         "OMAN",
                                         "BAHRAIN",
                                         "SINGAPORE",
                                         "MALAYSIA",
                                         "INDONESIA",
                                         "PHILIPPINES",
                                         "THAILAND",
                                         "VIETNAM",
                                         "CAMBODIA",
                                         "LAOS",
                                         "MYANMAR",
                                         "BANGLADESH",
                                         "PAKISTAN",
                                         "AFGHANISTAN",
                                         "IRAN",
                                         "IRAQ",
                                         "SYRIA",
                                         "TURKEY",
                                         "GREECE",
                                         "ITALY",
                                         "SPAIN",
                                         "PORTUGAL",
                                         "NETHERLANDS",
                                         "BELGIUM",
                                         "SWITZERLAND",
                                         "AUSTRIA",
                                         "POLAND",
                                         "CZECH_REPUBLIC",
                                         "SLOVAKIA",
                                         "HUNGARY",
                                         "ROMANIA",
                                         "BULGARIA",
                                         "SERBIA",
                                         "CROATIA",
                                         "BOSNIA",
                                         "MONTENEGRO",
                                         "ALBANIA",
                                         "MACEDONIA",
                                         "KOSOVO",
                                         "UKRAINE",
                                         "BELARUS",
                                         "LITHUANIA",
                                         "LATVIA",
                                         "ESTONIA",
                                         "FINLAND",
                                         "SWEDEN",
                                         "NORWAY",
                                         "DENMARK",
                                         "MEXICO",
                                         "UNITED_KINGDOM",
                                         "VENEZUELA",
                                         "PARAGUAY",
                                         "PERU",
                                         "TAIWAN"};

// Defined after `countries`: both live in this file, so they are initialised in this order.
const std::vector<std::string> countryNames = buildCountryNames();

// ---- text ----

bool isNumeric(const std::string& text) {
  // Compares with ASCII digits only, so "007" passes while "-5" and "1.5" fail. Length is not
  // limited: a text that passes may still be too large for an integer type.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string formatString(const std::string& text) {
  // The split keeps empty parts, so "" yields one empty word and takes the logging branch below,
  // giving "" back.
  QStringList words = q(text).replace('_', ' ').split(' ');
  for (qsizetype i = 0; i < words.size(); ++i) {
    if (words[i].isEmpty()) {
      logger().e("message RangeError (index): Invalid value: Valid value range is empty: 0");
      // Leaves the loop but not the function: the words converted so far are joined with the
      // untouched remainder.
      break;
    }
    words[i] = capitalizeFirst(words[i], /*lowerRest=*/true);
  }
  return s(words.join(' '));
}

std::string formatGenreTitle(const std::string& text) {
  QString t = q(text);
  // The longer separators must go before the plain "_", which would otherwise consume their
  // underscores. They match upper case only, so lower-casing waits until after them.
  // HACK_AND_SLASH_OR_ACTION becomes "HACK & SLASH/ACTION" and ends as "Hack & Slash/Action".
  t.replace(QStringLiteral("_AND_"), QStringLiteral(" & "));
  t.replace(QStringLiteral("_OR_"), QStringLiteral("/"));
  t.replace('_', ' ');
  QStringList words = t.toLower().split(' ');
  for (QString& word : words) {
    QStringList parts = word.split('/');
    for (QString& part : parts) part = capitalizeFirst(part, false);
    word = parts.join('/');
  }
  return s(words.join(' '));
}

std::string formatStatusString(const std::string& text) {
  if (text.empty()) return {};
  // The whole text is lower-cased beforehand, so capitalizeFirst can leave the rest as it is.
  return s(capitalizeFirst(q(text).replace('_', ' ').toLower(), false));
}

std::string capitalizeEachWord(const std::string& text) {
  QStringList words = q(text).split(' ');
  // Longer words keep the case of their remaining letters, so "iOS app" gives "IOS App";
  // lower-case the text first where that is unwanted. Empty words stay empty, which preserves
  // repeated spaces.
  for (QString& word : words) word = word.size() < 2 ? word.toUpper() : capitalizeFirst(word, false);
  return s(words.join(' '));
}

std::string substringAfterLast(const std::string& text) {
  auto slash = text.rfind('/');
  // Testing for a trailing slash here gives "" for "a/b/"; "a/b.mp4" gives "b.mp4".
  if (slash == std::string::npos || slash + 1 == text.size()) return {};
  return text.substr(slash + 1);
}

// ---- numbers ----

std::string toStringAsFixed(double value, int digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // Rounding works on the magnitude and the sign is put back at the end, so negative values mirror
  // positive ones.
  const double magnitude = std::fabs(value);
  // printf-style formatting breaks exact ties to even; a tie here rounds away from zero.
  // Exact digits decide whether the value is a tie: a binary fraction that is an exact decimal
  // half at this precision has at most digits + 1 fractional decimal digits.
  std::string exact = fmt::format("{:.{}f}", magnitude, digits + 60);
  const auto point = exact.find('.');
  // A tie has a 5 right after the last kept digit and only zeros behind it. 1.25 to one digit is a
  // tie; 1.005 to two digits is not, since the nearest double lies slightly below it, and it gives
  // "1.00".
  bool tie = exact[point + digits + 1] == '5' && exact.find_first_not_of('0', point + digits + 2) == std::string::npos;
  // Moving a tie to the next larger double takes it off the exact half, so the formatter rounds
  // up: 1.25 gives "1.3" instead of "1.2".
  double toFormat = tie ? std::nextafter(magnitude, INFINITY) : magnitude;
  std::string out = fmt::format("{:.{}f}", toFormat, digits);
  // A result made only of zeros gets no sign: -0.04 to one digit is "0.0", not "-0.0".
  if (value < 0 && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
  return out;
}

std::string formatNumber(int64_t n) {
  // Negative numbers also leave here and are never abbreviated.
  if (n < 1000) return std::to_string(n);
  if (n % 1000 == 0) return std::to_string(n / 1000) + "K";
  // 1250 becomes 1.25, a tie, and so "1.3K"; 2000 has already returned as "2K".
  return toStringAsFixed(static_cast<double>(n) / 1000.0, 1) + "K";
}

std::string formatFileSize(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  // The unit is chosen from the byte count itself, before any rounding. Negative counts end here
  // too and are printed as they are.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return toStringAsFixed(b / 1024.0, 2) + " KB";
  if (bytes >= 1073741824) return toStringAsFixed(b / 1073741824.0, 2) + " GB";
  return toStringAsFixed(b / 1048576.0, 2) + " MB";
}

std::string formatSpeed(double kilobytesPerSecond) {
  if (kilobytesPerSecond >= 1024) return toStringAsFixed(kilobytesPerSecond / 1024.0, 2) + " MB/s";
  return toStringAsFixed(kilobytesPerSecond, 2) + " KB/s";
}

int getPlayHours(const std::string& option) {
  if (option == "< 10 Hrs") return 0;
  if (option == "10-20 Hrs") return 10;
  // The comparisons need the exact option text, spaces included; an unknown or empty option lands
  // here as well.
  return 25;
}

// ---- durations ----

std::string formatDurationForUploads(std::chrono::milliseconds duration) {
  const int64_t secs = nonNegativeSeconds(duration);
  // Hours modulo 60 is the record format the upload queue already stores and reads back.
  return pad2((secs / 3600) % 60) + ":" + pad2((secs / 60) % 60) + ":" + pad2(secs % 60);
}

std::chrono::seconds parseDurationFromUploads(const std::string& text) {
  QStringList parts = q(text).split(':');
  if (parts.size() != 3) {
    logger().e("Invalid duration format: " + text);
    return std::chrono::seconds(0);
  }
  // A part that does not parse counts as 0 instead of rejecting the whole text.
  auto part = [&](int i) { return json_read::parseDecimalInt(s(parts[i])).value_or(0); };
  // Saturating sums: a huge hour count gives the largest duration instead of overflowing.
  int64_t total = 0;
  const int64_t factors[3] = {3600, 60, 1};
  for (int i = 0; i < 3; ++i) {
    int64_t scaled = 0;
    // The builtins report overflow and store a wrapped result, which is why `total` is replaced at
    // once and the loop left. In the normal case "01:02:03" adds 3600, 120 and 3 to 3723.
    if (__builtin_mul_overflow(part(i), factors[i], &scaled) || __builtin_add_overflow(total, scaled, &total)) {
      // The sign of the part that overflowed decides which end of the range is used.
      total = (part(i) < 0) ? INT64_MIN : INT64_MAX;
      break;
    }
  }
  return std::chrono::seconds(total);
}

std::string formatDuration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  return pad2(seconds / 3600) + ":" + pad2((seconds % 3600) / 60) + ":" + pad2(seconds % 60);
}

std::string formatDurationHours(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Seconds are cut, not rounded: 3599 gives "00:59".
  return pad2(seconds / 3600) + ":" + pad2((seconds % 3600) / 60);
}

std::string formatDurationString(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // Seconds are shown only below an hour: 125 gives "02m 05s", while 3725 gives "01h 02m".
  if (seconds < 3600) return pad2(seconds / 60) + "m " + pad2(seconds % 60) + "s";
  return pad2(seconds / 3600) + "h " + pad2((seconds % 3600) / 60) + "m";
}

std::string formatRemainingDuration(std::chrono::milliseconds duration) {
  const int64_t secs = nonNegativeSeconds(duration);
  // These are running totals, not clock parts; the modulo is applied on output. For 90061 s they
  // are 1, 25 and 1501, which gives "1D 01:01:01".
  const int64_t days = secs / 86400, hours = secs / 3600, minutes = secs / 60;
  const std::string hms = pad2(hours % 24) + ":" + pad2(minutes % 60) + ":" + pad2(secs % 60);
  if (days > 0) return std::to_string(days) + "D " + hms;
  // No modulo on the hours is needed, as they are below 24 once the days are 0; the same holds for
  // the minutes in the next branch.
  if (hours > 0) return pad2(hours) + ":" + pad2(minutes % 60) + ":" + pad2(secs % 60);
  if (minutes > 0) return "00:" + pad2(minutes) + ":" + pad2(secs % 60);
  if (secs > 0) return "00:00:" + pad2(secs);
  // Reached when less than one full second is left, including negative durations.
  return {};
}

std::string formatSessionBreak(std::optional<int64_t> seconds) {
  // Only an absent value takes the default; an explicit 0 stays 0 and gives "0 mins", and a
  // negative value is treated as 0.
  const int64_t total = std::max<int64_t>(0, seconds.value_or(180));
  // Leftover seconds are dropped: 7500 gives 2 hours and 5 minutes, and so does 7559.
  const int64_t h = total / 3600, m = (total / 60) % 60;
  const std::string hr = h == 1 ? "hr" : "hrs";
  if (h < 1) return std::to_string(m) + " mins";
  if (m < 1) return std::to_string(h) + " " + hr;
  return std::to_string(h) + " " + hr + " " + std::to_string(m) + " mins";
}

// ---- dates ----

std::string formatDate(const std::string& isoText) {
  auto parsed = iso_date::parse(isoText);
  if (!parsed) throw std::invalid_argument("Invalid date format: " + isoText);
  // A text with an offset is converted to local time here; one without an offset was already read
  // as local.
  return formatDatePattern(parsed->toLocalTime());
}

std::string formatDateFromEpoch(int64_t seconds) {
  return formatDatePattern(QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime));
}

std::string getNextDay(const QDateTime& now) {
  // Adds 24 elapsed hours rather than one calendar day, so the time of day shifts when the clock
  // changes in between.
  const QDate d = now.toLocalTime().addSecs(24 * 3600).date();
  return fmt::format("{:02d} {}", d.day(), kMonths[d.month() - 1]);
}

std::optional<QDateTime> parseDob(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (text->find('/') != std::string::npos) {
    QStringList parts = q(*text).split('/');
    // With any other number of parts the text falls through to the ISO parser, which accepts no
    // "/" and returns absent.
    if (parts.size() == 3) {
      auto day = json_read::parseDecimalInt(s(parts[0]));
      auto month = json_read::parseDecimalInt(s(parts[1]));
      auto year = json_read::parseDecimalInt(s(parts[2]));
      if (!day || !month || !year) return std::nullopt;
      // A date that does not exist (31/02) is refused rather than rolled into the next month.
      if (*year < -9999 || *year > 9999 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
      QDate date(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day));
      if (!date.isValid()) return std::nullopt;
      // Where a clock change skips midnight, localDateTime returns the first valid quarter hour
      // after it, so such a birthday is still accepted.
      QDateTime local = iso_date::localDateTime(date, QTime(0, 0));
      if (!local.isValid()) return std::nullopt;
      return local;
    }
  }
  return iso_date::parse(*text);
}

// ---- statuses and upload rows ----

QColor getStatusColor(const std::string& status) {
  if (status == "NOT_APPROVED") return QColor(0xBE, 0x52, 0x4C);
  if (status == "CLOSED") return QColor(0x6D, 0x6D, 0x6D);
  if (status == "INCOMPLETE") return QColor(0xFF, 0xE1, 0x7B);
  // Every other status, an empty or unknown one included, gets this default.
  return QColor(0xA0, 0xD4, 0x9B);
}

bool isUploadRowIdle(const std::string& queueState) {
  // The names must match the queue's state texts exactly; an unlisted state counts as not idle and
  // so gets the active label colour.
  return queueState == "queued" || queueState == "waitingForNetwork" || queueState == "paused" ||
         queueState == "failed" || queueState == "checking";
}

QColor uploadRowLabelColor(const std::string& queueState) {
  return isUploadRowIdle(queueState) ? QColor(0xBE, 0x52, 0x4C) : QColor(0x90, 0x61, 0xFF);
}

// ---- other ----

namespace {
// Function-local statics are created on first use, so the list and its mutex also work when called
// during another file's static initialisation.
std::mutex& urlsMutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& urlsStorage() {
  static std::vector<std::string> urls;
  return urls;
}
}  // namespace

void setProfileImageUrls(std::vector<std::string> urls) {
  std::lock_guard lock(urlsMutex());
  // Replaces the whole list; nothing is merged with earlier addresses.
  urlsStorage() = std::move(urls);
}

std::vector<std::string> profileImageUrls() {
  std::lock_guard lock(urlsMutex());
  // Returns a copy made under the lock, so callers can go through it while another thread sets a
  // new list.
  return urlsStorage();
}

std::string getRandomProfileImageUrl() {
  std::lock_guard lock(urlsMutex());
  const auto& urls = urlsStorage();
  // Must precede the distribution: its upper bound is inclusive, and size() - 1 would wrap to a
  // huge index for an empty list.
  if (urls.empty()) return {};
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<size_t> pick(0, urls.size() - 1);
  return urls[pick(rng)];
}

void deleteSharedVideo(const std::string& path) {
  namespace fs = std::filesystem;
  // The path comes from an upload record in the local store; only files under the recordings
  // folder are ours to delete.
  const std::string recordings = platform::recordingsDir();
  // Both sides are resolved first, so ".." and symbolic links are followed before comparing. This
  // overload throws on a file system error, at which point nothing has been deleted.
  const fs::path root = fs::weakly_canonical(fs::path(recordings));
  const fs::path target = fs::weakly_canonical(fs::path(path));
  // Compares whole path components rather than characters, so a sibling such as "/rec2" does not
  // count as lying under "/rec".
  auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  // An empty root has no components and would match every target, hence the separate test. The
  // folder itself is refused too.
  if (recordings.empty() || rootEnd != root.end() || target == root) {
    logger().e("Refusing to delete a file outside the recordings folder: " + path);
    return;
  }

  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link still counts as present and is
  // removed itself.
  if (fs::exists(fs::symlink_status(path, ec)))
    fs::remove(path);  // throws filesystem_error, and the sidecar stays
  else
    logger().e("Video not found at path: " + path);

  const std::string sidecar = path + ".meta";
  try {
    // Unlike the chunk's check this one throws on error; the handler below turns that into a log
    // line, as the chunk is already dealt with.
    if (fs::exists(fs::symlink_status(sidecar))) fs::remove(sidecar);
  } catch (const std::exception& e) {
    logger().e("Could not delete meta sidecar for " + path + ": " + e.what());
  }
}

void showErrorToast(QWidget* context, const std::optional<std::string>& msg) {
  if (!context) return;
  // The default text replaces only an absent message; an empty string is shown as given.
  ToastOverlay::of(context)->showToast(ToastKind::error, QString::fromStdString(msg.value_or("Something went wrong!")));
}

void showInfoToast(QWidget* context) {
  if (!context) return;
  ToastOverlay::of(context)->showToast(ToastKind::info, QStringLiteral("This video is already uploading"));
}

void showSuccessToast(QWidget* context) {
  if (!context) return;
  ToastOverlay::of(context)->showToast(ToastKind::success, QStringLiteral("Profile Updated Successfully!"));
}

std::string assetPath(const std::string& relative) {
  namespace fs = std::filesystem;
  // An empty variable counts as unset. Otherwise the result is returned without checking that the
  // file exists.
  if (const char* root = std::getenv("VORLA_ASSET_ROOT"); root && root[0] != '\0')
    return (fs::path(root) / relative).string();
  const fs::path exe = platform::executableDir();
  std::error_code ec;
  for (const fs::path& base : {exe, exe / ".."}) {
    // The error_code overloads turn a failed lookup into "not found", so the search moves on to
    // the next folder instead of throwing.
    if (fs::exists(base / relative, ec)) return fs::weakly_canonical(base / relative, ec).string();
  }
  // Nothing was found, yet a path is still returned; callers notice the missing asset when they
  // open it.
  return (exe / relative).string();
}

std::optional<std::string> getIpAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    logger().e(std::string("Failed to get IP: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::optional<std::string> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    // An interface can be listed without an address, so the null test must come before the family
    // is read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    // In host byte order the first octet is the highest byte, which the shifts below rely on.
    const uint32_t host = ntohl(in->sin_addr.s_addr);
    if ((host >> 24) == 127) continue;                   // loopback
    if ((host >> 16) == ((169u << 8) | 254u)) continue;  // link-local 169.254/16
    char text[INET_ADDRSTRLEN] = {};
    // A failed conversion leaves `found` empty and the loop goes on to the next interface.
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) found = text;
  }
  // The list belongs to this function and is freed once, after the loop; `found` holds its own
  // copy of the text.
  freeifaddrs(list);
  return found;
}

}  // namespace common_utils
