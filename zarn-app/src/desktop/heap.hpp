#pragma once
// What the process keeps of the memory it has freed. The C library gives
// each thread that allocates an arena of its own (up to eight per core) and
// keeps freed pages mapped for reuse; an application that sits idle in the
// tray all day pays for both. Its threads allocate little and never in a
// hurry, so two arenas are enough.

namespace zarn::desktop {

// Caps the number of allocation arenas. Call before any thread starts.
void limit_heap_arenas();

// Gives the pages of free memory back to the system (the arenas keep their
// bookkeeping).
void release_free_heap();

}  // namespace zarn::desktop
