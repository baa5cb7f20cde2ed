#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows/vorla_recorder/recorder/ffmpeg_encoder.h"
#include "windows/vorla_recorder/recorder/recording_params.h"

// The "active" and "upload_queue" folders of one session folder, each ending in '/'.
struct SessionDirs {
  std::u16string activeDir;
  std::u16string uploadQueueDir;
};

// One file that the crash recovery moved into its session's "upload_queue".
struct RecoveredChunk {
  std::u16string filePath;  // its new place in "upload_queue"
  std::string gameName;
  std::string username;
  std::string responseId;  // as text; see responseIdToInt64 for the channel form
  std::string requestId;
};

// Session folders live in the recordings folder (platform::recordingsDir()), one per recording,
// named "<sanitized responseId>_<UTC ms>_<process counter>", holding "session.meta", "active"
// and "upload_queue". Chunks survive a crash there until the application takes them over.
namespace session_recovery {

// Creates the recordings folder, a new session folder and its two sub-folders (failures are
// left for the worker to meet when it writes). Empty paths when there is no private
// recordings folder.
SessionDirs createSessionDirs(const std::string& responseId);

// Writes "session.meta" (one line of JSON, no white space) into sessionDir (ending in '/'),
// replacing any file of that name. Failures are ignored.
void writeSessionMeta(const std::u16string& sessionDir, const RecordingParams& params);

struct RecoveryOptions {
  // ffmpeg for joining the picture and sound of a chunk (beside the executable by default).
  FFmpegEncoderOptions encoder;
  // How long a locked session is waited for before it is left for the next start.
  std::chrono::milliseconds lockWait{5000};
};

// Moves what crashed sessions left in their "active" folders into "upload_queue" and returns
// the moved files: sessions and files in name order. Sessions that a running recording holds
// locked (see SessionLock) and sessions without a usable "session.meta" are left alone.
// Per chunk: a whole chunk file is taken over its encoders' outputs; otherwise the video and
// audio outputs are joined into the chunk, or handed on apart when that fails. Only readable
// media is returned, each with a ".meta" of its measured length; unreadable remnants go to
// "upload_queue/abandoned/". Also removes the pipe folders of recorders that were killed.
std::vector<RecoveredChunk> initializeRecovery(const RecoveryOptions& options = {});

// Joins the sound that a full disk kept beside a queued chunk (the chunk followed by
// FFmpegEncoder::kPendingSoundSuffix) into the chunk, in place: the chunk keeps its path and
// gets a ".meta" of its new length. True when joined; false when there was nothing to join or
// the join failed (then both files stay as they were). The chunk must lie in an "upload_queue"
// folder of the recordings folder.
bool joinKeptSound(const std::string& chunkPath, const RecoveryOptions& options = {});

// The session folder's name part for a response id: ASCII letters, digits, '-' and '_' are
// kept, every other byte becomes '_'.
std::string sanitizeResponseId(const std::string& responseId);

// JSON string escaping of "session.meta" values (quotes, backslashes and control characters)
// and the matching reader of one member written that way; "" when the key is absent.
std::string jsonEscape(const std::string& value);
std::string jsonGetString(const std::string& text, const std::string& key);

// The responseId text as the 64-bit integer the application receives: leading white space
// and a sign accepted, reading stops at the first non-digit; no digits or out of range give 0.
int64_t responseIdToInt64(const std::string& text);

}  // namespace session_recovery

// An advisory lock on "session.lock" in a session folder, held for as long as the recording
// writes there. Its descriptor is deliberately inherited by the ffmpeg children, so the
// session stays locked until the last of them has finished its files, even when this process
// dies first. Recovery skips a session whose lock it cannot take: on Linux a file that is
// still being written could otherwise be moved and uploaded half-done.
class SessionLock {
 public:
  SessionLock() = default;
  ~SessionLock();
  SessionLock(SessionLock&& other) noexcept;
  SessionLock& operator=(SessionLock&& other) noexcept;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Takes the lock of sessionDir (ending in '/'); an unlocked object when that fails.
  static SessionLock acquire(const std::u16string& sessionDir);
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
