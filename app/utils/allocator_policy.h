#pragma once

// How the process's allocator treats large blocks. A recording passes a few megabytes of
// picture per frame through short-lived recorder threads. By default glibc raises its mmap
// threshold to the size of the largest block freed so far, so after the first frame those
// pictures come from the per-thread arenas; what the threads free stays at the top of their
// arena (up to twice that size, which `malloc_trim` does not give back), and the next recording's
// threads often get other arenas. The resident size then grew by a few megabytes with every
// recording. With a fixed threshold every picture-sized block is mapped on its own and unmapped
// when freed, and an arena keeps no more than the default trim threshold at its top.

#include <cstddef>

namespace allocator_policy {

// Blocks of this size and above are mapped on their own.
inline constexpr std::size_t kMmapThreshold = 256 * 1024;

// Applies the policy to the whole process; called once at start, before any recording.
// False when the allocator refused it (the program then runs with the default behaviour).
bool apply();

}  // namespace allocator_policy
