#include "app/utils/allocator_policy.h"

#include <malloc.h>

namespace allocator_policy {

bool apply() {
  // Setting the threshold explicitly also turns off glibc's dynamic raising of it and of the
  // trim threshold, which stays at its default.
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold)) == 1;
}

}  // namespace allocator_policy
