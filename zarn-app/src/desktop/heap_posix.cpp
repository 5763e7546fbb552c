/*
 * Applies the heap limits through glibc's malloc tuning; with any other C library both calls do
 * nothing.
 */
#include "desktop/heap.hpp"

#include <cstddef>  // defines __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarn::desktop {

void limit_heap_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

void release_free_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zarn::desktop
