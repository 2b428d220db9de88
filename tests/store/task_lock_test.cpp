#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "store/database_file.h"
#include "store/task.h"
#include "store/task_lock.h"
#include "store_fixture.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using test::StoreTest;
using test::TempDir;

TEST(FileLock, ExcludesASecondOpeningAndRemovesItsFile) {
    TempDir tmp;
    const auto path = tmp / "x.lock";
    auto first = FileLock::try_lock(path);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE(std::filesystem::exists(path));

    // Same process, another opening: the lock belongs to the open file.
    auto second = FileLock::try_lock(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());

    FileLock moved = std::move(**first);
    EXPECT_TRUE(moved.held());
    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_FALSE(std::filesystem::exists(path));
    auto third = FileLock::try_lock(path);
    ASSERT_TRUE(third.ok());
    EXPECT_TRUE(third->has_value());
}

TEST(FileLock, UnusableFolderIsAnError) {
    TempDir tmp;
    test::write_file(tmp / "file", "x");
    auto lock = FileLock::try_lock(tmp / "file" / "x.lock");
    ASSERT_FALSE(lock.ok());
    EXPECT_NE(lock.error().find("(os error "), std::string::npos);
}

// What a user who may not write the lock file finds, "" when it can take the
// lock, is kept from a second opening and removes the file as it lets go.
std::string lock_without_writing(const std::filesystem::path& path) {
    auto first = FileLock::try_lock(path);
    if (!first.ok()) return "first: " + first.error();
    if (!first->has_value()) return "first: held by another";
    auto second = FileLock::try_lock(path);
    if (!second.ok()) return "second: " + second.error();
    if (second->has_value()) return "second: not excluded";
    (*first)->release();
    if (std::filesystem::exists(path)) return "the file is left";
    return "";
}

// Another user's lock file, left by a run that ended without removing it.
TEST(FileLock, LockFileThatCannotBeWrittenIsLockedReadOnly) {
    TempDir tmp;
    const auto dir = tmp / "locks";
    std::filesystem::create_directories(dir);
    const auto path = dir / "x.lock";
    test::write_file(path, "");
    if (geteuid() != 0) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        EXPECT_EQ(lock_without_writing(path), "");
        return;
    }
    // Root may write any file: the other user must be real. The file stays
    // root's, 0644, in a folder that user may write, as a shared data folder.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string found = "cannot become nobody";
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) found = lock_without_writing(path);
        found += "\n";
        _exit(write(report[1], found.data(), found.size()) == static_cast<ssize_t>(found.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string found;
    char buf[256];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) found.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(found, "\n");
}

TEST_F(StoreTest, OpeningSparesATaskWhoseLockIsHeldInThisProcess) {
    auto runner = open();
    ASSERT_TRUE(insert_task(runner, "a", "o", "p", "g", 0, 1).ok());
    auto lock = lock_task(runner, 1);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    ASSERT_TRUE(*claim_task(runner, 1));

    auto other = open();  // e.g. the window's own connection beside its worker
    EXPECT_EQ((*get_task(other, 1))->status, TaskStatus::InProgress);
    EXPECT_FALSE(lock_task(other, 1)->has_value());
    EXPECT_EQ(*clear_tasks(other), 0);

    (*lock)->release();
    open();
    EXPECT_EQ((*get_task(runner, 1))->status, TaskStatus::Ready);
    EXPECT_FALSE(std::filesystem::exists(home / "locks" / "task-1.lock"));
}

// A database kept on another disk, reached through a link in the data
// directory, or through its real folder as another command's data directory:
// every name of it leads to one set of locks, task and output alike, and to
// the same refusal of SQLite's files beside it.
TEST_F(StoreTest, EveryNameOfTheDatabaseMeetsOneSetOfLocks) {
    namespace fs = std::filesystem;
    const fs::path disk = tmp / "disk";
    {
        test::ScopedEnv real_home("KORVEL_HOME", disk.string());
        open();
    }
    fs::create_directories(home);
    fs::create_symlink(disk / "korvel.db", home / "korvel.db");
    fs::create_symlink(home, tmp / "home-link");
    auto linked = open();
    ASSERT_TRUE(insert_task(linked, "a", "o", "p", "g", 0, 1).ok());

    const fs::path out = tmp / "out.mp4";
    const std::vector<fs::path> names = {database_file(), database_file(linked), disk / "korvel.db",
                                         tmp / "home-link" / "korvel.db"};
    for (const fs::path& held_as : names) {
        auto held = lock_output(held_as, out, UnlockableOutput::Fail);
        ASSERT_TRUE(held.ok() && held->has_value()) << held_as;
        for (const fs::path& other : names) {
            auto again = lock_output(other, out, UnlockableOutput::Fail);
            ASSERT_TRUE(again.ok()) << again.error();
            EXPECT_FALSE(again->has_value()) << held_as << " then " << other;
        }
    }

    // A run through the link holds its task; an opening through the real
    // folder leaves it to that run.
    auto task = lock_task(linked, 1);
    ASSERT_TRUE(task.ok() && task->has_value());
    ASSERT_TRUE(*claim_task(linked, 1));
    {
        test::ScopedEnv real_home("KORVEL_HOME", disk.string());
        auto other = open();
        EXPECT_FALSE(lock_task(other, 1)->has_value());
        EXPECT_EQ((*get_task(other, 1))->status, TaskStatus::InProgress);
    }
    task->reset();
    EXPECT_FALSE(fs::exists(home / "locks"));
    EXPECT_TRUE(fs::is_empty(disk / "locks"));

    for (const char* side : {"korvel.db-journal", "korvel.db-wal"}) {
        EXPECT_TRUE(is_database_file(database_file(), disk / side)) << side;
        EXPECT_TRUE(is_database_file(database_file(), home / side)) << side;
    }
    EXPECT_FALSE(is_database_file(database_file(), disk / "korvel.db-journal2"));
}

// How many of an output lock's parts are held.
std::size_t held_parts(const OutputLock& lock) {
    std::size_t n = 0;
    for (const FileLock* part : lock.files()) n += part->held() ? 1 : 0;
    return n;
}

TEST_F(StoreTest, OneLockPerOutputFileWhateverItsSpelling) {
    const TaskStore store = open();
    const std::filesystem::path db = home / "korvel.db";
    const auto out = tmp / "out";
    std::filesystem::create_directories(out);
    test::write_file(out / "x.mp4", "");
    std::filesystem::create_symlink(out, tmp / "out-link");
    std::filesystem::create_symlink(out / "x.mp4", out / "alias.mp4");
    test::ScopedCwd cwd(tmp.path());

    auto held = lock_output(db, out / "x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(held->has_value());
    const std::vector<std::filesystem::path> same = {
        out / "x.mp4", out / "." / "x.mp4", out / ".." / "out" / "x.mp4", tmp / "out-link" / "x.mp4",
        out / "alias.mp4", "out/x.mp4", "./out-link/x.mp4",
    };
    for (const auto& p : same) {
        auto other = lock_output(db, p, UnlockableOutput::Fail);
        ASSERT_TRUE(other.ok()) << other.error();
        EXPECT_FALSE(other->has_value()) << p;
    }
    for (const auto& p : {out / "y.mp4", out / "X.mp4", tmp / "x.mp4"}) {
        auto other = lock_output(db, p, UnlockableOutput::Fail);
        ASSERT_TRUE(other.ok()) << other.error();
        EXPECT_TRUE(other->has_value()) << p;
    }
    held->reset();
    auto again = lock_output(db, "out-link/x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->has_value());

    // No lock folder can be made: the error names the output, or, for a
    // caller that writes without it, a lock that holds nothing.
    test::write_file(tmp / "file", "");
    auto broken = lock_output(tmp / "file" / "korvel.db", "out/x.mp4", UnlockableOutput::Fail);
    ASSERT_FALSE(broken.ok());
    EXPECT_TRUE(broken.error().starts_with("锁定输出 out/x.mp4 失败: ")) << broken.error();
    auto unlocked = lock_output(tmp / "file" / "korvel.db", "out/x.mp4", UnlockableOutput::WriteUnlocked);
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    ASSERT_TRUE(unlocked->has_value());
    EXPECT_EQ(held_parts(**unlocked), 0u);

    // Nor once the output's folder is made, under a lock taken before.
    for (const auto rule : {UnlockableOutput::Fail, UnlockableOutput::WriteUnlocked}) {
        auto early = lock_output(db, "out/new/x.mp4", rule);
        ASSERT_TRUE(early.ok() && early->has_value());
        std::filesystem::create_directories(out / "new");
        std::filesystem::rename(home / "locks", tmp / "locks-aside");
        test::write_file(home / "locks", "");
        auto late = (*early)->take_missing(db, "out/new/x.mp4", rule);
        EXPECT_EQ(late.ok(), rule == UnlockableOutput::WriteUnlocked);
        if (late.ok()) {
            EXPECT_TRUE(*late);
        } else {
            EXPECT_TRUE(late.error().starts_with("锁定输出 out/new/x.mp4 失败: ")) << late.error();
        }
        EXPECT_EQ(held_parts(**early), 1u);
        std::filesystem::remove(home / "locks");
        std::filesystem::rename(tmp / "locks-aside", home / "locks");
        std::filesystem::remove(out / "new");
    }
}

// Hard links of an existing file, and links followed as far as they go,
// dangling ones and chains included: each name of one file finds its lock.
TEST_F(StoreTest, EveryNameOfOneOutputFileSharesItsLock) {
    namespace fs = std::filesystem;
    const fs::path db = home / "korvel.db";
    const fs::path out = tmp / "out";
    fs::create_directories(out / "sub");
    test::write_file(out / "old.mp4", "");
    fs::create_hard_link(out / "old.mp4", out / "hard.mp4");
    // Links to a file that does not exist yet, each target relative to the
    // link's own folder, and one absolute.
    fs::create_symlink("new.mp4", out / "soon.mp4");
    fs::create_symlink("../soon.mp4", out / "sub" / "chain.mp4");
    fs::create_symlink(out / "sub" / "chain.mp4", tmp / "far.mp4");
    fs::create_symlink("sub", out / "sub-link");
    fs::create_symlink("loop-b", out / "loop-a");
    fs::create_symlink("loop-a", out / "loop-b");

    struct Case {
        fs::path held;
        std::vector<fs::path> same;
    };
    const std::vector<Case> cases = {
        {out / "old.mp4", {out / "hard.mp4"}},
        {out / "hard.mp4", {out / "old.mp4", out / "sub" / ".." / "old.mp4"}},
        {out / "new.mp4",
         {out / "soon.mp4", out / "sub" / "chain.mp4", out / "sub-link" / "chain.mp4", tmp / "far.mp4"}},
        {tmp / "far.mp4", {out / "new.mp4", out / "sub-link" / ".." / "soon.mp4"}},
        {out / "loop-a", {out / "loop-a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        auto held = lock_output(db, c.held, UnlockableOutput::Fail);
        ASSERT_TRUE(held.ok()) << held.error();
        ASSERT_TRUE(held->has_value());
        for (const fs::path& p : c.same) {
            auto other = lock_output(db, p, UnlockableOutput::Fail);
            ASSERT_TRUE(other.ok()) << other.error();
            EXPECT_FALSE(other->has_value()) << p;
        }
        auto free = lock_output(db, out / "sub" / "new.mp4", UnlockableOutput::Fail);
        ASSERT_TRUE(free.ok()) << free.error();
        EXPECT_TRUE(free->has_value());
    }
    EXPECT_TRUE(fs::is_empty(home / "locks"));

    // A file that comes into being under its lock, as ffmpeg makes it, is
    // still locked under its name and its links.
    auto held = lock_output(db, out / "soon.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(held.ok() && held->has_value());
    test::write_file(out / "new.mp4", "written");
    for (const fs::path& p : {out / "new.mp4", out / "soon.mp4", tmp / "far.mp4"}) {
        auto other = lock_output(db, p, UnlockableOutput::Fail);
        ASSERT_TRUE(other.ok()) << other.error();
        EXPECT_FALSE(other->has_value()) << p;
    }
}

// What a watch scan asks before it queues a file: whether a run holds any
// part of its output lock, looked at without making the lock folder or a lock
// file, and without keeping what it looked at.
TEST_F(StoreTest, AnOutputLockIsSeenWithoutBeingMadeOrKept) {
    namespace fs = std::filesystem;
    const fs::path db = home / "korvel.db";
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    test::write_file(out / "x.mp4", "");
    fs::create_hard_link(out / "x.mp4", out / "hard.mp4");
    fs::create_symlink("x.mp4", out / "alias.mp4");
    const auto locked = [&](const fs::path& output) {
        auto held = output_locked(db, output);
        EXPECT_TRUE(held.ok()) << held.error();
        return held.ok() && *held;
    };
    const auto lock_files = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(home / "locks")) files.push_back(entry.path());
        return files;
    };

    EXPECT_FALSE(locked(out / "x.mp4"));
    EXPECT_FALSE(fs::exists(home / "locks"));

    auto run = lock_output(db, out / "x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(run.ok() && run->has_value());
    const std::vector<fs::path> held_files = lock_files();
    for (const fs::path& p : {out / "x.mp4", out / "hard.mp4", out / "alias.mp4"}) EXPECT_TRUE(locked(p)) << p;
    EXPECT_FALSE(locked(out / "y.mp4"));
    EXPECT_EQ(lock_files(), held_files);
    run->reset();

    // Lock files left behind by a run that was killed hold nothing, and the
    // look leaves them free for the next run.
    for (const fs::path& file : held_files) test::write_file(file, "");
    EXPECT_FALSE(locked(out / "x.mp4"));
    auto next = lock_output(db, out / "x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(next.ok() && next->has_value());
    next->reset();

    // A lock folder that cannot be looked into is an error, not a lock.
    fs::remove_all(home / "locks");
    test::write_file(home / "locks", "");
    const Result<bool> unknown = output_locked(db, out / "x.mp4");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("(os error 20)"), std::string::npos) << unknown.error();
}

// A folder under a second name that shares no spelling with the first (a
// bind mount): its outputs, made yet or not, meet in one lock under both,
// also where the folder is made under the lock, as a run makes it.
TEST_F(StoreTest, EveryNameOfOneOutputFolderSharesItsLock) {
    namespace fs = std::filesystem;
    const fs::path db = home / "korvel.db";
    const fs::path out = tmp / "out";
    const fs::path mnt = tmp / "mnt";
    fs::create_directories(out);
    const test::BindMount other_name(out, mnt);
    if (!other_name.mounted()) GTEST_SKIP() << "no bind mount here: " << other_name.error();
    const auto lock = [&](const fs::path& output) {
        auto taken = lock_output(db, output, UnlockableOutput::Fail);
        EXPECT_TRUE(taken.ok()) << taken.error();
        return taken.ok() ? std::move(*taken) : std::optional<OutputLock>{};
    };

    {
        auto held = lock(out / "x.mp4");
        ASSERT_TRUE(held);
        EXPECT_FALSE(lock(mnt / "x.mp4")) << "another name of the folder";
        EXPECT_TRUE(lock(mnt / "y.mp4")) << "another file in it";
    }
    {
        auto held = lock(out / "new" / "x.mp4");
        ASSERT_TRUE(held);
        EXPECT_FALSE(lock(out / "new" / "x.mp4"));
        fs::create_directories(out / "new");
        auto by_folder = held->take_missing(db, out / "new" / "x.mp4", UnlockableOutput::Fail);
        ASSERT_TRUE(by_folder.ok()) << by_folder.error();
        EXPECT_TRUE(*by_folder);
        EXPECT_FALSE(lock(mnt / "new" / "x.mp4"));
        EXPECT_FALSE(lock(out / "new" / "x.mp4"));
        EXPECT_EQ(held_parts(*held), 2u);
    }
    {
        // Another name took the folder's lock between the folder's making and
        // the run's taking it: the output is that run's, and nothing waits.
        auto held = lock(out / "late" / "x.mp4");
        ASSERT_TRUE(held);
        fs::create_directories(out / "late");
        auto first = lock(mnt / "late" / "x.mp4");
        ASSERT_TRUE(first);
        auto by_folder = held->take_missing(db, out / "late" / "x.mp4", UnlockableOutput::Fail);
        ASSERT_TRUE(by_folder.ok()) << by_folder.error();
        EXPECT_FALSE(*by_folder);
        first.reset();
    }
    EXPECT_TRUE(fs::is_empty(home / "locks"));
}

// A run that locked its output before the output's folder existed keeps
// every other run of that output out once the folder is there, whoever made
// it; and a run that, once the folder is made, finds the folder's lock taken
// under another of its names is told so at once instead of waiting.
TEST_F(StoreTest, AnOutputLockedBeforeItsFolderExistedStaysLockedOnceItIs) {
    namespace fs = std::filesystem;
    const fs::path db = home / "korvel.db";
    const fs::path out = tmp / "out";
    fs::create_directories(out);
    fs::create_symlink(out, tmp / "out-link");
    const auto lock = [&](const fs::path& output) {
        auto taken = lock_output(db, output, UnlockableOutput::Fail);
        EXPECT_TRUE(taken.ok()) << taken.error();
        return taken.ok() ? std::move(*taken) : std::optional<OutputLock>{};
    };

    auto early = lock(out / "new" / "x.mp4");
    ASSERT_TRUE(early);
    fs::create_directories(out / "new");  // made by a run of another output there
    for (const fs::path& p : {out / "new" / "x.mp4", out / "new" / "." / "x.mp4", tmp / "out-link" / "new" / "x.mp4"}) {
        EXPECT_FALSE(lock(p)) << p;
    }
    EXPECT_TRUE(lock(out / "new" / "y.mp4"));
    auto by_folder = early->take_missing(db, out / "new" / "x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(by_folder.ok()) << by_folder.error();
    EXPECT_TRUE(*by_folder);
    EXPECT_EQ(held_parts(*early), 2u);
    EXPECT_FALSE(lock(out / "new" / "x.mp4"));
    early.reset();
    EXPECT_TRUE(lock(out / "new" / "x.mp4"));

    // The folder comes into being under the name by a rename, after another
    // run locked its output under the folder's first name.
    auto waiting = lock(out / "soon" / "x.mp4");
    ASSERT_TRUE(waiting);
    fs::create_directories(out / "staging");
    auto first = lock(out / "staging" / "x.mp4");
    ASSERT_TRUE(first);
    fs::rename(out / "staging", out / "soon");
    auto late = waiting->take_missing(db, out / "soon" / "x.mp4", UnlockableOutput::Fail);
    ASSERT_TRUE(late.ok()) << late.error();
    EXPECT_FALSE(*late);
    first.reset();
    waiting.reset();
    EXPECT_TRUE(fs::is_empty(home / "locks"));
}

// A runner in another process locks and claims task 1 and keeps running;
// task 2 was left InProgress by a run that is gone.
TEST_F(StoreTest, RecoverySparesALiveRunnerInAnotherProcessUntilItDies) {
    {
        auto store = open();
        ASSERT_TRUE(insert_task(store, "live", "o", "p", "g", 0, 1).ok());
        ASSERT_TRUE(insert_task(store, "stale", "o", "p", "g", 0, 1).ok());
    }
    // The child runs until it is killed, or until this process ends and
    // with it the write end of `alive`.
    int ready[2], alive[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(alive), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(alive[1]);
        auto store = open_store();
        if (!store) _exit(2);
        auto lock = lock_task(*store, 1);
        if (!lock || !lock->has_value()) _exit(3);
        auto claimed = claim_task(*store, 1);
        if (!claimed || !*claimed) _exit(4);
        if (write(ready[1], "x", 1) != 1) _exit(5);
        char end = 0;
        while (read(alive[0], &end, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(alive[0]);
    pollfd pfd{ready[0], POLLIN, 0};
    char byte = 0;
    const bool signalled = poll(&pfd, 1, 300000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!signalled) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        FAIL() << "runner process did not start";
    }

    {
        auto store = open();
        ASSERT_TRUE(mark_in_progress(store, 2).ok());
    }
    auto store = open();
    EXPECT_EQ((*get_task(store, 1))->status, TaskStatus::InProgress);
    EXPECT_EQ((*get_task(store, 2))->status, TaskStatus::Ready);

    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(alive[1]);
    ASSERT_TRUE(WIFSIGNALED(status));

    open();
    const Task t = **get_task(store, 1);
    EXPECT_EQ(t.status, TaskStatus::Ready);
    EXPECT_FALSE(t.started_at.has_value());
    EXPECT_FALSE(std::filesystem::exists(home / "locks" / "task-1.lock"));
}

}  // namespace
}  // namespace korvel
