#pragma once

#include <string>

namespace platform {

// Starts the program open on `fd` (read-only is enough) as a new detached process in a session
// of its own, with no arguments beyond its name, standard streams on /dev/null and this
// process's environment. The program runs from the descriptor, never by name, so what runs is
// exactly the file that was read through it, whatever happens to its path meanwhile; a script
// reaches its interpreter as /dev/fd/N. Returns once the new program has replaced the child (or
// has failed to); false with `error` set when it could not be started. `fd` stays open here.
bool startDetachedFromFd(int fd, const std::string& name, std::string* error);

}  // namespace platform
