#pragma once

#include <string>

// Where the recording engine keeps its files on this machine.
namespace platform {

// The current user's private temporary folder, with a trailing '/'. It is
// "$TMPDIR/vorla-<uid>" (or "/tmp/vorla-<uid>" when TMPDIR is unset or relative), created
// with mode 0700. A shared /tmp lets any local user pre-create a predictable name, so an
// existing entry is accepted only when it is a real directory (not a link) owned by us and
// not open to group or others. Returns "" when no such folder can be had.
std::string privateTempDir();

// The folder of the running executable (from /proc/self/exe), with a trailing '/'; "" when
// it cannot be read.
std::string executableDir();

}  // namespace platform
