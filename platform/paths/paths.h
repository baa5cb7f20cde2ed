#pragma once

#include <string>

// Where the application keeps its files on this machine. Every folder here is the current
// user's alone: created with mode 0700 (parents as needed), and an existing entry is accepted
// only when it is a real directory (not a link) owned by us; one that is ours but open to
// others is tightened. The functions return the folder with a trailing '/', or "" when it
// cannot be had; `error`, when given, then says which folder and why.
namespace platform {

// Recordings and their upload queues: "$XDG_DATA_HOME/vorla/recordings" (else
// ~/.local/share/vorla/recordings). Persistent: chunks waiting for upload survive a reboot.
std::string recordingsDir(std::string* error = nullptr);

// The settings: "$XDG_CONFIG_HOME/vorla" (else ~/.config/vorla). Whoever can write here chooses
// the service the access token is sent to, so it is held to the same rule as the others.
std::string configDir(std::string* error = nullptr);

// State and logs: "$XDG_STATE_HOME/vorla" (else ~/.local/state/vorla).
std::string stateDir(std::string* error = nullptr);

// The single-instance lock and socket: "$XDG_RUNTIME_DIR/vorla" when XDG_RUNTIME_DIR is set
// (absolute), else the private temporary folder.
std::string runtimeDir(std::string* error = nullptr);

// Short-lived files: "$TMPDIR/vorla-<uid>" (or "/tmp/vorla-<uid>" when TMPDIR is unset or
// relative). A shared /tmp lets any local user pre-create a predictable name, which is why
// nothing that must last or must stay unique lives here.
std::string privateTempDir(std::string* error = nullptr);

// Moves session folders that an earlier version left in "<private temporary folder>
// vorla_recordings" into recordingsDir(), so chunks that were waiting for upload are not lost
// when that folder is emptied. Folders already present at the target are left where they are.
// Returns how many were moved; problems go to `error` (the rest is still moved).
int moveLegacyRecordings(std::string* error = nullptr);

// The folder of the running executable (from /proc/self/exe), with a trailing '/'; "" when
// it cannot be read.
std::string executableDir();

}  // namespace platform
