#pragma once
// Helpers shared by the test programs: temporary folders, files, and running
// programs with their output captured.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

// Whether the tests run under AddressSanitizer and UBSan, where every program
// is several times slower and the heaviest tests do less of the same work.
#ifdef KORVEL_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the current directory for the lifetime of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

struct RunOutput {
    int status = -1;        // exit status, or -1 when ended by a signal
    int signal = 0;         // the signal that ended it, if any
    std::string out;        // standard output
    std::string err;        // standard error
};

struct RunOptions {
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::optional<std::string>> env;  // absent value: unset
    double timeout_sec = 120;                                // then SIGKILL
};

// Runs `argv[0]` (a path, or a name looked up on PATH) with `argv`, standard
// input empty, and captures both output streams.
RunOutput run_program(const std::vector<std::string>& argv, const RunOptions& options = {});

// The korvel program under test.
RunOutput run_korvel(const std::vector<std::string>& args, const RunOptions& options = {});

// Makes a small test clip with the real ffmpeg (lavfi test sources).
// Returns false when ffmpeg is not installed or fails.
bool make_clip(const std::filesystem::path& path, double seconds = 1.0, int width = 320, int height = 240,
               bool with_audio = true);

// A file system mounted on a folder for as long as the object lives, and
// detached when it goes away, so that a descriptor a failed test left open
// does not keep it mounted. Where this process may not mount, mounted() is
// false and error() tells why. Declare it after the TempDir that holds the
// folder, so that it is unmounted first.
class Mount {
public:
    Mount(const std::string& source, const std::filesystem::path& at, const char* type, unsigned long flags,
          const std::string& options = "");
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

// A second name of one folder that no link or spelling gives away: `folder`
// bind-mounted at `at` (created when missing).
class BindMount : public Mount {
public:
    BindMount(const std::filesystem::path& folder, const std::filesystem::path& at);
};

// A tmpfs of a few pages mounted on a fresh folder, for writes that meet a
// full disk. Where this process may not mount, the folder is an ordinary one.
class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes = 256 * 1024);
    bool mounted() const { return mount_.mounted(); }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // Writes one file ("filler") until not one more byte fits.
    void fill() const;
    // Removes that file again.
    void make_room() const;

private:
    TempDir dir_;
    Mount mount_;
};

}  // namespace korvel::test
