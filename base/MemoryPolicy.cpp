/*
 * Caps glibc at two arenas and trims freed heap; elsewhere both do nothing.
 */
#include "base/MemoryPolicy.h"

#include <malloc.h>

void applyMemoryPolicy() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 2);
#endif
}

void releaseFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}
