#pragma once
// Writing a whole buffer to an open descriptor, for the POSIX sources of the
// platform layer.

#include <string_view>

namespace korvel {

// Writes all of `bytes` to `fd`: a write cut short by a signal or taken only
// in part goes on, and a descriptor that would block (a non-blocking pipe
// that is full) is waited on until it takes more. 0, or the error number of
// the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace korvel
