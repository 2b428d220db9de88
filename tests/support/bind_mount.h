#pragma once
// A second name of one folder that no link or spelling gives away: the
// folder bind-mounted at another place, for as long as the object lives.
// Tests that need it skip where the system does not permit mounting.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace korvel::test {

class BindMount {
public:
    // Makes `at` (created when missing) show the folder `folder`.
    BindMount(const std::filesystem::path& folder, const std::filesystem::path& at) : at_(at) {
        std::filesystem::create_directories(at);
        if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    // Unmounted before the folder that holds it is removed: declare it after
    // that folder's TempDir.
    ~BindMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace korvel::test
