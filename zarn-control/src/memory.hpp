#pragma once
// Handing freed memory back to the system.

namespace zarn::control::detail {

// After a large buffer was freed: lets the allocator return the free memory
// it holds to the system, where it can (glibc keeps it otherwise, and the
// process would stay as large as its largest line made it).
void return_free_memory();

}  // namespace zarn::control::detail
