/*
 * Releases free glibc heap memory to the system; the 0 keeps no extra padding at the heap top.
 */
#include <malloc.h>

#include "memory.hpp"

namespace zarn::control::detail {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace zarn::control::detail
