// The JSON reader, on its own and through the preset reader. Whatever reads
// must write back and read again to the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "presets/preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto doc = korvel::parse_json(text)) {
        const std::string written = korvel::write_pretty_json(*doc);
        auto again = korvel::parse_json(written);
        if (!again || !(*again == *doc)) std::abort();
    }

    if (auto preset = korvel::preset_from_json(text)) {
        auto written = korvel::preset_to_json(*preset);
        if (written) {
            auto again = korvel::preset_from_json(*written);
            if (!again || !(*again == *preset)) std::abort();
        }
    }
    return 0;
}
