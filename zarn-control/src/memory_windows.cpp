#include "memory.hpp"

namespace zarn::control::detail {

// The Windows heap decommits large freed blocks by itself.
void return_free_memory() {}

}  // namespace zarn::control::detail
