/*
 * Hands out source-group labels from one per-process atomic counter.
 */
#include "queue/source_group.h"

#include <fmt/format.h>

#include "platform/paths.h"

namespace korvel {

std::atomic<std::uint64_t> group_counter{0};

std::string next_source_group() {
    // fetch_add gives each caller its own value, across threads too.
    const std::uint64_t n = group_counter.fetch_add(1);
    return fmt::format("grp-{}-{}", static_cast<unsigned long>(process_id()), n);
}

}  // namespace korvel
