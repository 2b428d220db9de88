#include "platform/console.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

namespace korvel {

namespace {

std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

void write_all(std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report to
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void print_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::lock_guard<std::mutex> lock(console_mutex());
    write_all(whole);
}

void print_text(std::string_view text) {
    std::lock_guard<std::mutex> lock(console_mutex());
    write_all(text);
}

}  // namespace korvel
