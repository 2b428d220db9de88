#pragma once
// The database file korvel.db, and the files SQLite keeps beside it while it
// writes ("-journal", "-wal", "-shm").

#include <filesystem>

#include "store/task_store.h"

namespace korvel {

// The database file of the data directory, as open_store opens it.
std::filesystem::path database_file();

// The database file that `store` has open.
std::filesystem::path database_file(const TaskStore& store);

// Whether `path`, however spelled or linked, names the database file
// `database` or one of SQLite's files beside it, whether they exist yet or
// not: a run must never write there.
bool is_database_file(const std::filesystem::path& database, const std::filesystem::path& path);

}  // namespace korvel
