#include "desktop/heap.hpp"

#include <malloc.h>

namespace zarn::desktop {

// The C runtime's heap on Windows has no arenas to cap.
void limit_heap_arenas() {}

void release_free_heap() { _heapmin(); }

}  // namespace zarn::desktop
