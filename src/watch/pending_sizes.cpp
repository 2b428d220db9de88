/*
 * Lookups by string_view need no temporary string because the map's comparator is transparent; a
 * std::string is built only when put inserts a key not yet present.
 */
#include "watch/pending_sizes.h"

namespace korvel {

std::optional<std::uint64_t> PendingSizes::find(std::string_view source) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sizes_.find(source);
    if (it == sizes_.end()) return std::nullopt;
    return it->second;
}

void PendingSizes::put(std::string_view source, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sizes_.find(source);
    if (it == sizes_.end())
        sizes_.emplace(std::string(source), size);
    else
        it->second = size;
}

void PendingSizes::remove(std::string_view source) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sizes_.find(source);
    if (it != sizes_.end()) sizes_.erase(it);
}

PendingSizes& pending_sizes() {
    // A function-local static is initialised once, thread-safely, on the first call.
    static PendingSizes sizes;
    return sizes;
}

}  // namespace korvel
