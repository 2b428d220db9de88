#pragma once
// The database file korvel.db, and the files SQLite keeps beside it while it
// writes ("-journal", "-wal", "-shm").

#include <filesystem>

#include "store/task_store.h"

namespace korvel {

// The database file of the data directory, as open_store opens it.
std::filesystem::path database_file();

// The database file that `store` has open, as SQLite names it.
std::filesystem::path database_file(const TaskStore& store);

// The one name of the database file `database`, whichever name it was
// reached by (the data directory's spelling, a link to the file or to its
// folder, the name SQLite opened): `database` resolved through every link
// (resolved_path). Every lock of the database lives beside it (task_lock.h)
// and is_database_file starts from it, so that every program and thread that
// opens one database meets the same locks and refuses the same files.
std::filesystem::path resolved_database_file(const std::filesystem::path& database);

// Whether `path`, however spelled or linked, names the database file
// `database` (any of its names) or one of SQLite's files beside it, whether
// they exist yet or not: a run must never write there.
bool is_database_file(const std::filesystem::path& database, const std::filesystem::path& path);

}  // namespace korvel
