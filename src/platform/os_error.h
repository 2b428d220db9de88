#pragma once
// The operating system's error texts, as shown inside the system's messages.

#include <string>

namespace korvel {

// "{description} (os error {code})" for an OS error number.
std::string os_error_text(int code);

// The same for the calling thread's last OS error.
std::string last_os_error_text();

// The error number of the calling thread's last OS error.
int last_os_error();

}  // namespace korvel
