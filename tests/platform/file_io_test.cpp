#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "support/seccomp.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::HeldCall;
using test::read_file;
using test::run_filtered;
using test::SmallDisk;
using test::TempDir;
using test::write_file;

std::size_t entries(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

// The outcome of a write, as text: "ok" or its error.
std::string outcome(const Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(FileIo, ReadTextFileErrors) {
    TempDir tmp;
    write_file(tmp / "ok.txt", "中文\n");
    write_file(tmp / "bad.txt", "caf\xe9");
    fs::create_directory(tmp / "dir");

    auto ok = read_text_file(tmp / "ok.txt");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, "中文\n");
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"bad.txt", "stream did not contain valid UTF-8"},
        {"missing.txt", "No such file or directory (os error 2)"},
        {"dir", "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto r = read_text_file(tmp / c.name);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.want);
    }
}

// A named file is read up to a bound far above any preset or job file, also
// when it is a pipe or a device that never ends.
TEST(FileIo, ReadTextFileStopsPastItsBound) {
    TempDir tmp;
    write_file(tmp / "limit.json", std::string(kTextFileLimit, 'a'));
    write_file(tmp / "over.json", std::string(kTextFileLimit + 1, 'a'));
    auto limit = read_text_file(tmp / "limit.json");
    ASSERT_TRUE(limit.ok()) << limit.error();
    EXPECT_EQ(limit->size(), kTextFileLimit);
    auto over = read_text_file(tmp / "over.json");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "File too large (os error 27)");

    // A pipe is read to its end, and held to the same bound; its writer is
    // told by EPIPE, not killed, that the reader stopped.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    for (const std::size_t size : {std::size_t{5}, kTextFileLimit + 1}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread writer([&] {
            const std::string bytes(size, 'p');
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;  // the reader stopped and closed its end
                done += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        auto piped = read_text_file("/dev/fd/" + std::to_string(fds[0]));
        ::close(fds[0]);
        writer.join();
        if (size <= kTextFileLimit) {
            ASSERT_TRUE(piped.ok()) << piped.error();
            EXPECT_EQ(*piped, std::string(size, 'p'));
        } else {
            ASSERT_FALSE(piped.ok());
            EXPECT_EQ(piped.error(), "File too large (os error 27)");
        }
    }
    std::signal(SIGPIPE, old_handler);
}

TEST(FileIo, WholeFileWriteReplacesWholeAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const fs::path target = tmp / "a.json";
    ASSERT_TRUE(write_whole_file(target, "first").ok());
    ASSERT_TRUE(write_whole_file(target, std::string(100000, 'z')).ok());
    EXPECT_EQ(read_file(target), std::string(100000, 'z'));
    ASSERT_TRUE(write_whole_file(target, "").ok());
    EXPECT_EQ(read_file(target), "");
    // A target name too long for a plain suffix still gets its temporary file.
    const fs::path long_target = tmp / (std::string(240, 'n') + ".json");
    ASSERT_TRUE(write_whole_file(long_target, "x").ok());
    EXPECT_EQ(read_file(long_target), "x");
    EXPECT_EQ(entries(tmp.path()), 2u);
}

TEST(FileIo, FailedWholeFileWriteLeavesTheFolderAsItWas) {
    TempDir tmp;
    fs::create_directories(tmp / "taken" / "inside");  // a folder cannot be replaced by a file
    auto r = write_whole_file(tmp / "taken", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_directory(tmp / "taken" / "inside"));
    EXPECT_EQ(entries(tmp.path()), 1u);

    auto missing = write_whole_file(tmp / "no" / "such.json", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(FileIo, WholeFileWriteFollowsLinksAsAWriteInPlaceWould) {
    TempDir tmp;
    fs::create_directory(tmp / "sub");
    write_file(tmp / "sub" / "end.json", "old");
    fs::create_symlink("sub/end.json", tmp / "middle");
    fs::create_symlink(tmp / "middle", tmp / "chain.json");
    fs::create_symlink("sub/made.json", tmp / "dangling.json");
    fs::create_symlink("/dev/null", tmp / "device.json");
    fs::create_symlink("loop.json", tmp / "loop.json");

    // Through two links to the file they end at; both links stay.
    ASSERT_TRUE(write_whole_file(tmp / "chain.json", "new").ok());
    EXPECT_EQ(read_file(tmp / "sub" / "end.json"), "new");
    EXPECT_TRUE(fs::is_symlink(tmp / "middle") && fs::is_symlink(tmp / "chain.json"));
    // A link to nothing: the file is made where it points.
    ASSERT_TRUE(write_whole_file(tmp / "dangling.json", "made").ok());
    EXPECT_EQ(read_file(tmp / "sub" / "made.json"), "made");
    EXPECT_TRUE(fs::is_symlink(tmp / "dangling.json"));
    EXPECT_EQ(entries(tmp / "sub"), 2u);
    // A link to something that is no regular file is not followed: the
    // device is never renamed over.
    ASSERT_TRUE(write_whole_file(tmp / "device.json", "plain").ok());
    EXPECT_EQ(read_file(tmp / "device.json"), "plain");
    EXPECT_FALSE(fs::is_symlink(tmp / "device.json"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    auto loop = write_whole_file(tmp / "loop.json", "x");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(entries(tmp.path()), 6u);
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// A write in place that the disk cannot take fails before any old byte is
// touched: the file keeps its old bytes under every name. With room again,
// the file holds exactly the new bytes, longer or shorter than before. So
// too where the file system cannot reserve room (as ext2 cannot: the
// reservation is refused as unsupported).
TEST(FileIo, WriteInPlaceThatDoesNotFitLeavesTheFileAsItWas) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const fs::path file = disk / "p.json";
    const std::string old_bytes = "{\"name\":\"p\"}";
    const std::string long_bytes(60000, 'n');
    struct Case {
        const char* why;  // what makes the write go in place
        bool needs_root;
        void (*prepare)(const fs::path&);
    };
    const Case cases[] = {
        {"another name", false, [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "other.json"); }},
        {"another owner", true, [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
    };
    // 0: the file system reserves; else the error that refuses it.
    for (const int refusal : {0, EOPNOTSUPP, ENOSYS}) {
        if (const auto why = test::seccomp_unavailable(); refusal != 0 && why) GTEST_SKIP() << *why;
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, reservation refused with {}", c.why, refusal));
            if (c.needs_root && ::geteuid() != 0) continue;
            auto write = [&](const std::string& bytes) {
                auto body = [&] { return outcome(write_whole_file(file, bytes)); };
                if (refusal == 0) return body();
                return run_filtered({{SYS_fallocate, refusal}}, body).value_or("the write did not return");
            };
            fs::remove(disk / "other.json");
            fs::remove(file);
            write_file(file, old_bytes);
            c.prepare(file);
            const struct stat before = stat_of(file);
            disk.fill();

            EXPECT_EQ(write(long_bytes), "No space left on device (os error 28)");
            EXPECT_EQ(read_file(file), old_bytes);
            EXPECT_EQ(stat_of(file).st_size, before.st_size);

            disk.make_room();
            for (const std::string& bytes : {long_bytes, std::string("short")}) {
                ASSERT_EQ(write(bytes), "ok");
                EXPECT_EQ(read_file(file), bytes);
            }
            const struct stat after = stat_of(file);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            if (fs::exists(disk / "other.json")) {
                EXPECT_EQ(read_file(disk / "other.json"), "short");
            }
            // No temporary file is left behind.
            EXPECT_EQ(entries(disk.path()), fs::exists(disk / "other.json") ? 2u : 1u);
        }
    }
}

// A write in place writes the very file it looked at. Another user who
// swaps the name between the look and the open (the test does it while the
// writer's open is held) gets neither a link followed to a file the writer
// may write, nor a writer waiting on a fifo, nor another file written: the
// write fails and nothing is written anywhere.
TEST(FileIo, WriteInPlaceWritesOnlyTheFileItLookedAt) {
    if (const auto why = test::seccomp_unavailable()) GTEST_SKIP() << *why;
    TempDir tmp;
    const fs::path victim = tmp / "victim";
    int reader = -1;  // of the fifo, where one is waiting
    struct Swap {
        const char* what;  // put under the name between look and open
        const char* error;
        std::function<void(const fs::path& made)> make;
    };
    const Swap swaps[] = {
        {"a link to a file the writer may write", "Too many levels of symbolic links (os error 40)",
         [&](const fs::path& made) { fs::create_symlink(victim, made); }},
        {"a fifo nobody reads", "No such device or address (os error 6)",
         [&](const fs::path& made) { ASSERT_EQ(::mkfifo(made.c_str(), 0666), 0); }},
        {"a fifo with a reader", "Invalid argument (os error 22)",
         [&](const fs::path& made) {
             ASSERT_EQ(::mkfifo(made.c_str(), 0666), 0);
             reader = ::open(made.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         }},
        {"another name of a file the writer may write", "Resource temporarily unavailable (os error 11)",
         [&](const fs::path& made) { ASSERT_EQ(::link(victim.c_str(), made.c_str()), 0); }},
    };
    struct Setup {
        const char* why;  // what sends the write in place
        bool needs_root;
        unsigned folder_mode;
        std::function<void(const fs::path& file)> prepare;
    };
    const Setup setups[] = {
        {"another name", false, 0755,
         [](const fs::path& f) { fs::create_hard_link(f, f.parent_path() / "other.json"); }},
        {"another user's file in a shared sticky folder", true, 01777,
         [](const fs::path& f) {
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
         }},
    };
    for (const Setup& setup : setups) {
        if (setup.needs_root && ::geteuid() != 0) continue;
        for (const Swap& swap : swaps) {
            SCOPED_TRACE(fmt::format("{}, swapped for {}", setup.why, swap.what));
            const fs::path folder = tmp / "folder";
            fs::remove_all(folder);
            fs::create_directory(folder);
            ASSERT_EQ(::chmod(folder.c_str(), setup.folder_mode), 0);
            const fs::path file = folder / "r.json";
            write_file(file, "old");
            setup.prepare(file);
            write_file(victim, "precious");
            ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
            // The file that was looked at, whatever becomes of its name.
            const int looked_at = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(looked_at, 0);

            bool swapped = false;
            const auto result = run_filtered(
                {{SYS_openat}}, [&] { return outcome(write_whole_file(file, "receipt")); },
                [&](const HeldCall& call) {
                    if (swapped || call.string_arg(1) != file.string()) return;
                    swapped = true;
                    const fs::path made = tmp / "made";
                    swap.make(made);
                    ASSERT_EQ(::rename(made.c_str(), file.c_str()), 0);
                });
            EXPECT_TRUE(swapped) << "the file was never opened";
            EXPECT_EQ(result.value_or("the write did not return"), swap.error);
            EXPECT_EQ(read_file(victim), "precious");
            EXPECT_EQ(read_file(fmt::format("/proc/self/fd/{}", looked_at)), "old");
            ::close(looked_at);
            if (reader >= 0) {
                char byte;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes were written to the fifo";
                ::close(reader);
                reader = -1;
            }
        }
    }
}

// Writers in place take turns through a lock on the file: a write that
// meets another's lock waits for it, and past its bound fails with the file
// as it was.
TEST(FileIo, WriteInPlaceWaitsItsTurn) {
    TempDir tmp;
    const fs::path file = tmp / "p.json";
    write_file(file, "old");
    fs::create_hard_link(file, tmp / "other.json");
    const int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    // Held for the whole write.
    EXPECT_EQ(outcome(write_whole_file(file, "new")), "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(read_file(file), "old");

    if (const auto why = test::seccomp_unavailable()) GTEST_SKIP() << *why;
    // Let go while the writer waits, once its first try failed.
    int tries = 0;
    const auto waited = run_filtered(
        {{SYS_flock}}, [&] { return outcome(write_whole_file(file, "new")); },
        [&](const HeldCall&) {
            if (++tries == 2) {
                ASSERT_EQ(::flock(holder, LOCK_UN), 0);
            }
        });
    ::close(holder);
    EXPECT_EQ(waited.value_or("the write did not return"), "ok");
    EXPECT_GE(tries, 2);
    EXPECT_EQ(read_file(tmp / "other.json"), "new");
}

// While a write in place waits for its turn, another program may put a new
// file under the name and remove the old file's other name: the file the
// writer holds then has no name left. The write starts over once on what
// the name now gives, and succeeds only with the bytes there; a name that
// moves again during the second try fails the write.
TEST(FileIo, WriteInPlaceStartsOverWhenItsFileLostItsNameDuringTheWait) {
    TempDir tmp;
    const fs::path file = tmp / "r.json";
    const fs::path other = tmp / "other.json";
    const fs::path made = tmp / "made.json";
    struct Case {
        const char* under_the_name;  // once the old file lost its names
        bool another_name;           // the new file has one too (written in place again)
        int moves;                   // how many of the writer's locks see the name move
        const char* result;
    };
    const Case cases[] = {
        {"a new file", false, 1, "ok"},
        {"a new file with another name", true, 1, "ok"},
        {"nothing", false, 1, "ok"},
        {"a new file, and another during the second try", true, 2,
         "Resource temporarily unavailable (os error 11)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.under_the_name);
        for (const fs::path& p : {file, other, made, tmp / "made-other.json"}) fs::remove(p);
        write_file(file, "old");
        fs::create_hard_link(file, other);
        // Puts a new file with `text` under the name, with another name of
        // its own where asked, and takes every name from the file there now.
        auto move_name = [&](const std::string& text) {
            const fs::path old_other = fs::exists(tmp / "made-other.json") ? tmp / "made-other.json" : other;
            fs::remove(old_other);
            if (std::string(c.under_the_name) == "nothing") {
                fs::remove(file);
                return;
            }
            write_file(made, text);
            if (c.another_name) {
                fs::remove(tmp / "made-other.json");
                fs::create_hard_link(made, tmp / "made-other.json");
            }
            ASSERT_EQ(::rename(made.c_str(), file.c_str()), 0);
        };

        auto text_at = [](const fs::path& p) { return fs::exists(p) ? read_file(p) : std::string("no file"); };
        int locks = 0;
        const auto result = run_filtered(
            {{SYS_flock}}, [&] { return outcome(write_whole_file(file, "receipt")); },
            [&](const HeldCall&) {
                if (++locks <= c.moves) move_name(fmt::format("new {}", locks));
            });
        EXPECT_GE(locks, c.moves);
        ASSERT_EQ(result.value_or("the write did not return"), c.result);
        if (std::string(c.result) == "ok") {
            EXPECT_EQ(text_at(file), "receipt");
            if (c.another_name) {
                EXPECT_EQ(text_at(tmp / "made-other.json"), "receipt");
            }
        } else {
            EXPECT_EQ(text_at(file), fmt::format("new {}", c.moves));
            EXPECT_EQ(text_at(tmp / "made-other.json"), fmt::format("new {}", c.moves));
        }
        EXPECT_FALSE(fs::exists(made));
    }
}

// Two writes in place at once leave the file with one of the two texts,
// never with a mix of both (the head of the long one cut to the length of
// the short one, or the short one padded with NULs to the long one's).
TEST(FileIo, WritesInPlaceAtOnceLeaveOneOfTheTexts) {
    TempDir tmp;
    const fs::path file = tmp / "p.json";
    write_file(file, "old");
    fs::create_hard_link(file, tmp / "other.json");
    const std::string texts[2] = {std::string(256 * 1024, 'L'), std::string(64 * 1024, 'S')};
    const int rounds = test::kSanitized ? 100 : 300;
    int mixed = 0;
    for (int round = 0; round < rounds; ++round) {
        std::atomic<int> ready{0};
        std::string results[2];
        auto writer = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            results[i] = outcome(write_whole_file(file, texts[i]));
        };
        std::thread a(writer, 0);
        std::thread b(writer, 1);
        a.join();
        b.join();
        // A writer that waited past its bound (a disk that took seconds to
        // flush the other's bytes) fails and writes nothing.
        for (const std::string& r : results) {
            ASSERT_TRUE(r == "ok" || r == "Resource temporarily unavailable (os error 11)") << r;
        }
        const std::string now = read_file(file);
        if (!(now == texts[0] && results[0] == "ok") && !(now == texts[1] && results[1] == "ok")) ++mixed;
    }
    EXPECT_EQ(mixed, 0) << "rounds that left a mix, of " << rounds;
}

// In a folder that everybody may write and only owners may delete from (a
// sticky one, like /tmp), a link is followed only when it belongs to this
// process's user or to the folder's owner, as the kernel's protection of
// links in such folders has it; a link that someone else planted fails the
// write, and what it leads to is left alone.
TEST(FileIo, WholeFileWriteFollowsOnlyTrustedLinksInASharedStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
    TempDir tmp;
    const uid_t me = ::geteuid();
    const uid_t other = 65534;
    struct Case {
        const char* why;
        unsigned mode;    // of the folder holding the link
        uid_t dir_owner;
        uid_t link_owner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a shared sticky folder", 01777, me, other, false},
        {"this user's link there", 01777, me, me, true},
        {"the folder owner's link", 01777, other, other, true},
        {"this user's link in another user's folder", 01777, other, me, true},
        {"another user's link in a sticky folder only its owner writes", 01755, me, other, true},
        {"another user's link in a shared folder that is not sticky", 0777, me, other, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path shared = tmp / "shared";
        fs::remove_all(shared);
        fs::remove_all(tmp / "mine.json");
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        write_file(tmp / "mine.json", "precious");
        // One link to the file, one to nowhere, and one reached through a
        // link of this user's outside the folder.
        for (const char* name : {"to-mine", "to-nowhere"}) {
            const fs::path link = shared / name;
            fs::create_symlink(std::string(name) == "to-mine" ? tmp / "mine.json" : tmp / "made.json", link);
            ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
        }
        fs::create_symlink(shared / "to-mine", tmp / "outer.json");

        for (const char* name : {"to-mine", "../outer.json"}) {
            SCOPED_TRACE(name);
            write_file(tmp / "mine.json", "precious");
            auto r = write_whole_file(shared / name, "receipt");
            if (c.followed) {
                ASSERT_TRUE(r.ok()) << r.error();
                EXPECT_EQ(read_file(tmp / "mine.json"), "receipt");
            } else {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error(), "Permission denied (os error 13)");
                EXPECT_EQ(read_file(tmp / "mine.json"), "precious");
            }
            EXPECT_TRUE(fs::is_symlink(shared / "to-mine"));
        }
        auto r = write_whole_file(shared / "to-nowhere", "receipt");
        EXPECT_EQ(r.ok(), c.followed) << (r.ok() ? "" : r.error());
        EXPECT_EQ(fs::exists(tmp / "made.json"), c.followed);
        EXPECT_TRUE(fs::is_symlink(shared / "to-nowhere"));
        fs::remove(tmp / "made.json");
        fs::remove(tmp / "outer.json");
    }
}

// Temporary names are made of the process id and a count: one left behind
// by a writer that had this process's id (a killed one, in a container where
// every run is process 1) is passed over for the next free name.
TEST(FileIo, WholeFileWritePassesOverTemporaryNamesThatAreTaken) {
    TempDir tmp;
    // The count grows by one for every name tried in this process: the next
    // one follows that of the name a first write is seen to make.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tmp.path().c_str(), IN_CREATE), 0);
    ASSERT_TRUE(write_whole_file(tmp / "a.json", "old").ok());
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    ASSERT_GT(got, 0);
    const std::string made = reinterpret_cast<const inotify_event*>(events)->name;
    const std::string prefix = fmt::format(".a.json.{}-", ::getpid());
    ASSERT_EQ(made.rfind(prefix, 0), 0u) << made;
    const unsigned long next = std::stoul(made.substr(prefix.size())) + 1;

    // The names of the next 200 writes are taken.
    std::vector<fs::path> stale;
    for (unsigned long n = next; n < next + 200; ++n) {
        stale.push_back(tmp / fmt::format(".a.json.{}-{}.tmp", ::getpid(), n));
        write_file(stale.back(), "left by a killed writer");
    }
    auto r = write_whole_file(tmp / "a.json", "new");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(tmp / "a.json"), "new");
    // Another writer's files are not this writer's to remove.
    for (const fs::path& p : stale) EXPECT_EQ(read_file(p), "left by a killed writer");
    EXPECT_EQ(entries(tmp.path()), stale.size() + 1);
}

}  // namespace
}  // namespace korvel
