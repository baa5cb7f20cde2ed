#pragma once

// What the parts of the upload queue (the queue, the attempt, the submission) share: the log,
// the fire-and-forget and the logged-only awaits, and the texts of progress and analytics.

#include <QCoroTask>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "app/utils/logger.h"

namespace upload {

inline common_utils::Logger& log() { return common_utils::logger(); }

// A watchdog or the tester gave up on an attempt.
class AttemptTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts a task without holding the caller; a failure is only logged, after `what`.
void detach(QCoro::Task<> task, std::string what);

// Awaits a write of the upload's bookkeeping; a failure (a full disk) is only logged, so the
// chunk still goes up: the file is safe, and a lost record costs at most a second upload.
QCoro::Task<> noted(QCoro::Task<> task, std::string what);

// KB/s with two decimals, "0" when not measured.
std::string speedText(double kbps);
// Whole percent, 100 at most.
int percentOf(int64_t transferred, int64_t total);
// "{video duration: 00:10:00, video size: 5.00 MB, video link: key}"
std::string detailsText(const nlohmann::ordered_json& details);
// The last segment of an object key.
std::string fileNameOf(const std::string& key);

// Why the queue must not send `path`, or "" when it may: only a regular file (not a link)
// directly in "<recordings>/<session>/upload_queue/", named by a plain absolute path, in
// folders of the user's own, is a chunk. A file that is not there is left to the queue's own
// "file not found". `recordingsDir` is the recordings folder (a trailing "/" is allowed).
std::string refusalOfChunk(const std::string& recordingsDir, const std::string& path);

// The object key a stored key may give: each "/"-separated part keeps printable ASCII but "\\"
// and well-formed UTF-8; anything else (control bytes, "\\", broken UTF-8) becomes "_", and
// empty, "." and ".." parts become "_", so no key climbs out of its folder. A key the recording
// built (game names hold any character) comes out unchanged; an empty one stays empty.
std::string checkedObjectKey(const std::string& key, const std::string& path);

}  // namespace upload
