/*
 * Checks which names `is_database_file` treats as the store's database. Any name that reaches
 * korvel.db or its SQLite side files (-journal, -wal, -shm) counts: a symlink, a hard link, a
 * linked folder, dot segments, or a path relative to the working folder. This holds even while the
 * side files are absent. Names that only look alike do not count.
 */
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
    // Both forms of `database_file` must name the same file once links and dots are resolved.
    EXPECT_EQ(fs::canonical(db), fs::canonical(database_file()));
    EXPECT_EQ(db.filename(), "korvel.db");

    fs::create_symlink(home, tmp / "home-link");
    fs::create_symlink(db, tmp / "db-link");
    fs::create_hard_link(db, tmp / "db-hard");
    fs::create_directories(tmp / "work");
    // Links to SQLite's files while they do not exist, as a run would meet
    // them: straight, in a chain, and through a linked folder.
    fs::create_symlink(home / "korvel.db-journal", tmp / "j.mp4");
    // A relative target is resolved from the link's own folder, tmp, so this chain leads through
    // j.mp4 to the journal.
    fs::create_symlink("j.mp4", tmp / "j-chain.mp4");
    // The target climbs out of work and then passes through the linked home folder.
    fs::create_symlink("../home-link/korvel.db-wal", tmp / "work" / "w.mp4");
    // This link leads to a different name, korvel.db-journal.mp4, so it belongs with the allowed
    // names.
    fs::create_symlink(home / "korvel.db-journal.mp4", tmp / "elsewhere.mp4");
    // The working folder is work, so "w.mp4" and "../home/korvel.db" resolve there.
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
        tmp / "j.mp4",
        tmp / "j-chain.mp4",
        "w.mp4",
    };
    // The side files are confirmed absent, so the refusals below come from names alone and not
    // from the files existing.
    ASSERT_FALSE(fs::exists(home / "korvel.db-journal"));
    ASSERT_FALSE(fs::exists(home / "korvel.db-wal"));
    for (const fs::path& p : refused) EXPECT_TRUE(is_database_file(db, p)) << p;

    // Each of these misses: an extra suffix, a different letter case, the same file name in
    // another folder, a relative "korvel.db" taken from work, the folder itself, and the empty
    // path.
    const std::vector<fs::path> allowed = {
        home / "korvel.db.bak", home / "korvel.db-journal2", home / "other.db", home / "Korvel.db",
        tmp / "korvel.db",      "korvel.db",                  home,            "",
        tmp / "elsewhere.mp4",
    };
    for (const fs::path& p : allowed) EXPECT_FALSE(is_database_file(db, p)) << p;
}

}  // namespace
}  // namespace korvel
