/*
 * Answers path queries on a system that has /proc: the executable's location from the
 * /proc/self/exe link, the current directory, absolute and link-resolved forms of a path, and
 * process and environment lookups. executable_dir builds on executable_path, and resolved_path
 * builds on make_absolute, giving the input back whenever that step fails.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace fs = std::filesystem;

namespace korvel {

std::optional<fs::path> executable_path() {
    std::error_code ec;
    // A missing link, a read error or an empty target all give nothing.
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
        // Only "." is dropped; with the current directory /w, "./a/../b" becomes /w/a/../b.
        if (part == ".") continue;
        whole /= part;
    }
    return whole;
}

fs::path resolved_path(const fs::path& path) {
    auto absolute = make_absolute(path);
    if (!absolute || absolute->empty()) return path;
    // The system's own bound on links met while resolving one path.
    constexpr int kMaxLinks = 40;
    int links = 0;
    // `done` holds no link as far as it exists; `rest` is read from the back.
    fs::path done = absolute->root_path();
    std::vector<fs::path> rest;
    const auto push_parts = [&rest](const fs::path& p) {
        std::vector<fs::path> parts;
        for (const fs::path& part : p.relative_path()) parts.push_back(part);
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    };
    push_parts(*absolute);
    while (!rest.empty()) {
        const fs::path part = std::move(rest.back());
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The parent of the root is the root itself, so "/.." stays "/".
            done = done.parent_path();
            continue;
        }
        fs::path next = done / part;
        std::error_code ec;
        // A part that cannot be looked up, such as one that does not exist, counts as no link and
        // is appended as it stands; past kMaxLinks no link is read.
        if (links < kMaxLinks && fs::is_symlink(fs::symlink_status(next, ec))) {
            fs::path target = fs::read_symlink(next, ec);
            if (!ec && !target.empty()) {
                ++links;
                // A relative target carries on from done, the link's folder: /x/l pointing to ../y
                // leaves done at /x with ".." and "y" next in rest, which gives /y.
                if (target.is_absolute()) done = target.root_path();
                push_parts(target);
                continue;
            }
        }
        done = std::move(next);
    }
    return done;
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
