#pragma once
// The sizes of the candidate files that the watch scanner saw at its previous
// look, keyed by their source text; one map for the whole process.
//
// A file is queued only once two scans in a row find the same size, so that
// a file still being copied in waits until it stops growing. Each call takes
// the mutex for one lookup or one change only.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

class PendingSizes {
public:
    std::optional<std::uint64_t> find(std::string_view source) const;
    // Inserts the entry or replaces its size.
    void put(std::string_view source, std::uint64_t size);
    void remove(std::string_view source);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> sizes_;
};

// The process-wide map, created empty on first use.
PendingSizes& pending_sizes();

}  // namespace korvel
