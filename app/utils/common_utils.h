#pragma once

// The application's box of small shared functions: validation patterns, text, number, size,
// speed, duration and date formatting, status colours, the country keys of the profile form,
// toasts, the deletion of an uploaded chunk and the local IP address. The logger is in
// logger.h, the debounce in debounce.h and the country list loader beside the Country model.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QRegularExpression>

class QWidget;

namespace common_utils {

// ---- validation ----

// One character allowed in a username: ASCII letters, digits, ".", "_" and "-".
extern const QRegularExpression allowedCharacters;
// A valid e-mail address (case-sensitive as written). Top-level domains of two or more letters
// are accepted, so ".online" and ".studio" addresses are valid.
extern const QRegularExpression emailRegex;

// The 73 country keys of the profile form, in form order, and their display names.
extern const std::vector<std::string> countries;
extern const std::vector<std::string> countryNames;

// ---- text ----

bool isNumeric(const std::string& text);  // "^\d+$"; false for ""
// "_" to " ", then every word: first character upper case, rest lower case. An empty word
// (two separators in a row, or a leading one) stops the conversion with a log line; the words
// after it stay as they were.
std::string formatString(const std::string& text);
// "_AND_" to " & ", "_OR_" to "/", "_" to " ", lower-cased, then every word and every
// "/"-separated part capitalised: ROLE_PLAYING_AND_ADVENTURE gives "Role Playing & Adventure".
std::string formatGenreTitle(const std::string& text);
// "" for ""; else "_" to " ", lower-cased, first character upper-cased: "Not approved".
std::string formatStatusString(const std::string& text);
// Words of fewer than 2 characters are upper-cased whole, longer ones get their first
// character upper-cased: "a bc" gives "A Bc".
std::string capitalizeEachWord(const std::string& text);
// The part after the last "/"; "" when there is none or it is the last character.
std::string substringAfterLast(const std::string& text);

// ---- numbers ----

// Below 1000 the number; else n / 1000 and "K", with one decimal unless whole (no "M").
std::string formatNumber(int64_t n);
// "1023 B", "1.50 KB", "1.00 MB", "1.00 GB" (base 1024, two decimals).
std::string formatFileSize(int64_t bytes);
// Kilobytes per second: "512.00 KB/s", from 1024 on "1.00 MB/s".
std::string formatSpeed(double kilobytesPerSecond);
// "< 10 Hrs" gives 0, "10-20 Hrs" 10, anything else 25.
int getPlayHours(const std::string& option);
// A real with `digits` decimals, halves rounded away from zero ("1.25" to one digit is "1.3").
std::string toStringAsFixed(double value, int digits);

// ---- durations (two digits per part at least; negative durations count as zero) ----

// "HH:MM:SS" with hours modulo 60: the "duration" of an upload record.
std::string formatDurationForUploads(std::chrono::milliseconds duration);
// Exactly three ":"-separated parts give h, m, s (a part that is not an integer counts 0);
// anything else is logged "Invalid duration format: <text>" and gives zero.
std::chrono::seconds parseDurationFromUploads(const std::string& text);
std::string formatDuration(int64_t seconds);       // "HH:MM:SS", unbounded hours
std::string formatDurationHours(int64_t seconds);  // "HH:MM", unbounded hours
// Below an hour "MMm SSs", else "HHh MMm".
std::string formatDurationString(int64_t seconds);
// "1D 01:01:01", "01:01:01", "00:01:01", "00:00:01" or "".
std::string formatRemainingDuration(std::chrono::milliseconds duration);
// "3 mins", "1 hr", "2 hrs 5 mins"; absent counts as 180 s.
std::string formatSessionBreak(std::optional<int64_t> seconds);

// ---- dates (local time, English month names) ----

// An ISO-8601 text in local time as "hh:mma, dd MMM ''yy" ("03:04PM, 05 Nov '98"); throws
// std::invalid_argument when the text is not a date.
std::string formatDate(const std::string& isoText);
std::string formatDateFromEpoch(int64_t seconds);
// `now` plus 24 hours as "dd MMM".
std::string getNextDay(const QDateTime& now = QDateTime::currentDateTime());
// "d/m/y" (three integer parts) as a local date, refusing dates that do not exist; else an
// ISO-8601 text; absent for absent or anything that does not parse.
std::optional<QDateTime> parseDob(const std::optional<std::string>& text);

// ---- statuses and upload rows ----

QColor getStatusColor(const std::string& status);
bool isUploadRowIdle(const std::string& queueState);
QColor uploadRowLabelColor(const std::string& queueState);

// ---- other ----

// The avatar addresses are settings of the installation; start-up hands them over here.
void setProfileImageUrls(std::vector<std::string> urls);
std::vector<std::string> profileImageUrls();
// One of the configured avatar addresses picked uniformly at random; "" when none is set.
std::string getRandomProfileImageUrl();

// Toasts on the root view of `context` (any widget of the window). The error and information
// toasts do nothing without a context.
void showErrorToast(QWidget* context, const std::optional<std::string>& msg = std::nullopt);
void showInfoToast(QWidget* context);
void showSuccessToast(QWidget* context);

// Deletes an uploaded chunk and then its ".meta" sidecar. A missing chunk is logged ("Video
// not found at path: ") and the sidecar is still deleted; a failure to delete the chunk is
// thrown (std::filesystem::filesystem_error) and the sidecar is kept; a failure to delete the
// sidecar is logged and swallowed.
void deleteSharedVideo(const std::string& path);

// The full path of a packaged asset such as "assets/country_state.json": under the folder named
// by VORLA_ASSET_ROOT when set, else in the program's folder (the build copies the assets there,
// beside `corvena`), else one level above the executable (test programs sit in a folder below).
std::string assetPath(const std::string& relative);

// The first non-loopback, non-link-local IPv4 address of the machine, or absent.
std::optional<std::string> getIpAddress();

}  // namespace common_utils
