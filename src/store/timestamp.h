#pragma once
// The one timestamp text the system stores and writes: UTC plus a fixed eight
// hours, "2023-11-15T06:13:20+08:00", whatever the machine's time zone.

#include <chrono>
#include <string>

namespace korvel {

// The timestamp text of a clock reading; the fraction of a second is dropped
// and a reading before 1970 counts as the epoch.
std::string timestamp_text(std::chrono::system_clock::time_point when);

// The timestamp text of the system clock now.
std::string now_text();

}  // namespace korvel
