/*
 * Formats a clock reading as second-precision text at a fixed +08:00 offset by shifting epoch
 * seconds eight hours and splitting them into a civil date and a time of day.
 */
#include "store/timestamp.h"

#include <cstdint>

#include <fmt/format.h>

namespace korvel {

std::string timestamp_text(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    std::int64_t secs = duration_cast<seconds>(when.time_since_epoch()).count();
    // Clamping keeps secs non-negative, so the division and remainder below act as floor; e.g.
    // 1700000000 plus 28800 gives day 19676 with 22400 seconds left, 06:13:20.
    if (secs < 0) secs = 0;
    secs += 8 * 3600;
    const std::int64_t day_count = secs / 86400;
    const std::int64_t of_day = secs % 86400;
    const year_month_day date{sys_days{days{day_count}}};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+08:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), of_day / 3600,
                       of_day % 3600 / 60, of_day % 60);
}

std::string now_text() { return timestamp_text(std::chrono::system_clock::now()); }

}  // namespace korvel
