#include "store/database_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::StoreTest;

TEST_F(StoreTest, DatabaseFileUnderEverySpellingAndLink) {
    const TaskStore store = open();
    const fs::path db = database_file(store);
    EXPECT_EQ(fs::canonical(db), fs::canonical(database_file()));
    EXPECT_EQ(db.filename(), "korvel.db");

    fs::create_symlink(home, tmp / "home-link");
    fs::create_symlink(db, tmp / "db-link");
    fs::create_hard_link(db, tmp / "db-hard");
    fs::create_directories(tmp / "work");
    test::ScopedCwd cwd(tmp / "work");

    // Whether SQLite's side files exist at this moment does not matter.
    const std::vector<fs::path> refused = {
        db,
        home / "korvel.db-journal",
        home / "korvel.db-wal",
        home / "korvel.db-shm",
        home / "." / "korvel.db",
        home / "sub" / ".." / "korvel.db-journal",
        tmp / "home-link" / "korvel.db",
        tmp / "home-link" / "korvel.db-wal",
        tmp / "db-link",
        tmp / "db-hard",
        fs::path("..") / "home" / "korvel.db",
    };
    for (const fs::path& p : refused) EXPECT_TRUE(is_database_file(db, p)) << p;

    const std::vector<fs::path> allowed = {
        home / "korvel.db.bak", home / "korvel.db-journal2", home / "other.db", home / "Korvel.db",
        tmp / "korvel.db",      "korvel.db",                  home,            "",
    };
    for (const fs::path& p : allowed) EXPECT_FALSE(is_database_file(db, p)) << p;
}

}  // namespace
}  // namespace korvel
