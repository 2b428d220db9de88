#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace korvel {

std::optional<fs::path> executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<fs::path> executable_dir() {
    auto p = executable_path();
    if (!p || !p->has_parent_path()) return std::nullopt;
    return p->parent_path();
}

std::optional<fs::path> current_dir() {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec) return std::nullopt;
    return p;
}

Result<fs::path> make_absolute(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return path;
    std::error_code ec;
    fs::path whole = fs::current_path(ec);
    if (ec) return fail(os_error_text(ec.value()));
    for (const fs::path& part : path) {
        if (part == ".") continue;
        whole /= part;
    }
    return whole;
}

fs::path resolved_path(const fs::path& path) {
    auto absolute = make_absolute(path);
    if (!absolute) return path;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(*absolute, ec);
    return ec ? *absolute : resolved;
}

long process_id() { return static_cast<long>(::getpid()); }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

bool usable_as_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::optional<std::string> env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace korvel
