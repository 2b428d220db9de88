// The reader of ffprobe's JSON report.

#include <cstdint>
#include <string_view>

#include "ffmpeg/probe.h"

// Feeds arbitrary bytes to the ffprobe-report parser and, when it fails, formats the error message
// as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto info = korvel::parse_probe_report(text);
    if (!info) (void)korvel::engine_error_message(info.error());
    return 0;
}
