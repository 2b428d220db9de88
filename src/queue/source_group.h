#pragma once
// The source group stored with every new task: "grp-{process id}-{n}", n the
// next value of one counter per process, shared by every path that inserts.

#include <atomic>
#include <cstdint>
#include <string>

namespace korvel {

// Starts at 0; only ever advanced by next_source_group.
extern std::atomic<std::uint64_t> group_counter;

// Takes the next counter value; call it once per task, just before its insert.
std::string next_source_group();

}  // namespace korvel
