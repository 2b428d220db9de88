#pragma once
// The process's own memory.

namespace korvel {

// Gives memory that the process has freed back to the system where the
// allocator keeps it for reuse; call after freeing a large transient buffer.
void release_free_memory();

}  // namespace korvel
