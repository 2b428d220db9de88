/*
 * Checks the watch-folder table through its store calls. Adding returns the new id, listing reads
 * the rows by id, removing reports the rows it changed, and touching records the scan time. Rows
 * whose columns cannot be read are left out of the list.
 */
#include <gtest/gtest.h>

#include "store/timestamp.h"
#include "store/watch_folder.h"
#include "store_fixture.h"

namespace korvel {
namespace {

using test::RawDb;
using test::StoreTest;

TEST_F(StoreTest, WatchFoldersAddListRemove) {
    auto store = open();
    // The same path may be added twice, each time with its own id and preset.
    EXPECT_EQ(*add_watch_folder(store, "/in", "douyin", 30), 1);
    EXPECT_EQ(*add_watch_folder(store, "/in", "bili", 10), 2);
    auto folders = list_watch_folders(store);
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 2u);
    const WatchFolder& f = (*folders)[0];
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.path, "/in");
    EXPECT_EQ(f.preset_id, "douyin");
    // Values not passed to add_watch_folder: the output subfolder defaults to Output, and there is
    // no scan yet.
    EXPECT_EQ(f.output_subdir, "Output");
    EXPECT_EQ(f.poll_interval_sec, 30);
    EXPECT_FALSE(f.last_scanned_at.has_value());
    EXPECT_EQ((*folders)[1].id, 2);

    EXPECT_EQ(*remove_watch_folder(store, 2), 1);
    // The second removal finds no row, so it reports 0.
    EXPECT_EQ(*remove_watch_folder(store, 2), 0);
    EXPECT_EQ(list_watch_folders(store)->size(), 1u);
    // Id 2 is not given out again.
    EXPECT_EQ(*add_watch_folder(store, "/again", "p", 10), 3);
}

TEST_F(StoreTest, TouchSetsLastScan) {
    auto store = open();
    ASSERT_TRUE(add_watch_folder(store, "/in", "p", 10).ok());
    const std::string before = now_text();
    ASSERT_TRUE(touch_watch_folder(store, 1).ok());
    // Touching an id with no row is not an error.
    ASSERT_TRUE(touch_watch_folder(store, 99).ok());
    const auto scanned = (*list_watch_folders(store))[0].last_scanned_at;
    ASSERT_TRUE(scanned.has_value());
    EXPECT_LE(before, *scanned);
    EXPECT_LE(*scanned, now_text());
}

TEST_F(StoreTest, UnreadableFolderRowsAreLeftOut) {
    auto store = open();
    for (const char* p : {"/a", "/b", "/c"}) ASSERT_TRUE(add_watch_folder(store, p, "p", 10).ok());
    {
        RawDb raw(db_file());
        // Row 1 gets a real where an integer is read, and row 3 a blob as its scan time; only row
        // 2 stays readable.
        raw.exec("UPDATE watch_folders SET poll_interval_sec=1.5 WHERE id=1;"
                 "UPDATE watch_folders SET last_scanned_at=x'00' WHERE id=3;");
    }
    auto folders = list_watch_folders(store);
    ASSERT_TRUE(folders.ok());
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_EQ((*folders)[0].path, "/b");
}

}  // namespace
}  // namespace korvel
