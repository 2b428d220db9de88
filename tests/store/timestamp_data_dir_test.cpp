/*
 * Checks the timestamp text and the choice of data folder. timestamp_text must give a calendar
 * text with a fixed +08:00 offset, whatever the process time zone, and now_text must agree with
 * it. data_dir reads KORVEL_HOME and creates the folder it names, and open_store reports a folder
 * that cannot be created.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "store/data_dir.h"
#include "store/task_store.h"
#include "store/timestamp.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using namespace std::chrono;
using test::ScopedCwd;
using test::ScopedEnv;
using test::TempDir;

TEST(TimestampText, CalendarAndEightHourOffset) {
    struct Case {
        system_clock::time_point when;
        const char* text;
    };
    // Times before the epoch read as the epoch itself. Fractions of a second are cut, not rounded,
    // as the 999 ms case shows. Other cases cross a day's end, and the leap day both of an
    // ordinary leap year and of a year divisible by 400.
    const Case cases[] = {
        {system_clock::time_point{}, "1970-01-01T08:00:00+08:00"},
        {system_clock::time_point{} - seconds(86400 * 400), "1970-01-01T08:00:00+08:00"},
        {system_clock::time_point{} - milliseconds(500), "1970-01-01T08:00:00+08:00"},
        {system_clock::time_point{seconds(1700000000)}, "2023-11-15T06:13:20+08:00"},
        {system_clock::time_point{seconds(1709251199)}, "2024-03-01T07:59:59+08:00"},
        {system_clock::time_point{seconds(951854400)}, "2000-03-01T04:00:00+08:00"},
        {system_clock::time_point{seconds(946656000)}, "2000-01-01T00:00:00+08:00"},
        {system_clock::time_point{seconds(1719835200) + milliseconds(999)}, "2024-07-01T20:00:00+08:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(timestamp_text(c.when), c.text);
}

// "0000-00-00T00:00:00+08:00" with any digit in place of each 0 but the offset's.
bool has_timestamp_shape(const std::string& text) {
    // A 'd' marks a digit; every other character must match itself.
    const std::string shape = "dddd-dd-ddTdd:dd:dd+08:00";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

TEST(TimestampText, NowIgnoresTheTimeZone) {
    for (const char* tz : {"America/New_York", "Asia/Tokyo", "UTC", "EST5EDT"}) {
        ScopedEnv env("TZ", tz);
        // tzset makes the changed TZ take effect in the C library.
        tzset();
        const auto before = timestamp_text(system_clock::now());
        const auto now = now_text();
        const auto after = timestamp_text(system_clock::now());
        EXPECT_TRUE(has_timestamp_shape(now)) << now;
        // Fixed-width texts with one offset sort by time as plain strings, so now_text must fall
        // between the two.
        EXPECT_LE(before, now) << tz;
        EXPECT_LE(now, after) << tz;
    }
    // ScopedEnv has restored TZ by now, so tzset applies the original zone again for later tests.
    tzset();
}

TEST(DataDir, KorvelHomeIsCreatedAndReturnedUnchanged) {
    TempDir tmp;
    const auto home = tmp / "a" / "b" / "c";
    ScopedEnv env("KORVEL_HOME", home.string());
    EXPECT_EQ(data_dir(), home);
    // The path comes back as given, and the folder is created together with its missing parents.
    EXPECT_TRUE(std::filesystem::is_directory(home));
}

TEST(DataDir, RelativeHomeStaysRelative) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    ScopedEnv env("KORVEL_HOME", "rel/data");
    // The path is not made absolute, yet the folder is created below the current folder.
    EXPECT_EQ(data_dir(), std::filesystem::path("rel/data"));
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "rel" / "data"));
}

TEST(DataDir, UnsetOrNotUnicodeFallsBackToTheExecutableFolder) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    // Unset, and a value holding a byte that is not valid UTF-8; neither one creates a folder.
    for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"bad\xff"}}) {
        ScopedEnv env("KORVEL_HOME", value);
        EXPECT_EQ(data_dir(), executable_dir().value());
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "bad\xff"));
}

TEST(DataDir, HomeBelowAFileIsReturnedAndOpeningReportsIt) {
    TempDir tmp;
    test::write_file(tmp / "file", "x");
    struct Case {
        std::filesystem::path home;
        std::errc error;
    };
    for (const Case& c : {Case{tmp / "file" / "sub", std::errc::not_a_directory},
                          Case{tmp / "file", std::errc::file_exists}}) {
        ScopedEnv env("KORVEL_HOME", c.home.string());
        // data_dir still returns the path. Only open_store, which creates the folder, fails, with
        // the system's text for that error code.
        EXPECT_EQ(data_dir(), c.home);
        auto store = open_store();
        ASSERT_FALSE(store.ok());
        EXPECT_EQ(store.error(), "创建数据目录失败: " + os_error_text(std::make_error_code(c.error).value()));
    }
}

TEST(DataDir, EmptyHomeUsesTheDatabaseInTheCurrentDirectory) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    ScopedEnv env("KORVEL_HOME", "");
    // An empty value gives an empty path, so the database file is created in the current folder.
    EXPECT_EQ(data_dir(), std::filesystem::path());
    ASSERT_TRUE(open_store().ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "korvel.db"));
}

}  // namespace
}  // namespace korvel
