#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The folders the system's shared libraries are installed in, this architecture's own first.
std::vector<std::string> systemLibraryDirs();

// The path of the shared library `name` (e.g. "libjemalloc.so.2") in the first of `dirs` that
// holds it, or nothing. Only a regular file that no other user can have written qualifies:
// owned by root or by this process's user, and writable by neither its group nor others, as
// what is found is loaded into processes this one starts.
std::optional<std::string> findSystemLibrary(const std::string& name,
                                             const std::vector<std::string>& dirs = systemLibraryDirs());

}  // namespace platform
