// The progress-line parser, fed line by line as a run feeds it, and the
// percentage computed from what it read.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ffmpeg/ffmpeg_run.h"

namespace {

// Field by field, NaN equal to itself.
bool same(const korvel::ProgressSample& a, const korvel::ProgressSample& b) {
    auto eq = [](double x, double y) { return x == y || (x != x && y != y); };
    return a.out_time_us == b.out_time_us && a.frame == b.frame && eq(a.fps, b.fps) &&
           eq(a.bitrate_kbps, b.bitrate_kbps) && eq(a.speed, b.speed) && a.total_size == b.total_size &&
           a.ended == b.ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    korvel::ProgressSample sample;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
        rest.remove_prefix(line.size());

        const korvel::ProgressSample before = sample;
        korvel::parse_progress_line(line, sample);
        // A line without "=" changes nothing.
        if (line.find('=') == std::string_view::npos && !same(sample, before)) std::abort();

        for (const std::int64_t total : {std::int64_t{0}, std::int64_t{1}, std::int64_t{10'000'000}, INT64_MAX}) {
            const double pct = korvel::progress_percent(sample.out_time_us, total);
            if (!(pct >= 0.0 && pct <= 100.0)) std::abort();
        }
    }
    return 0;
}
