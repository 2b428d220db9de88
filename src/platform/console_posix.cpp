/*
 * Writes console text on POSIX. Every write to standard output or standard error made here holds
 * one mutex, so text from the two threads that print never interleaves. The first failed standard
 * output write is kept for output_fault.
 */
#include "platform/console.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/os_error.h"
#include "platform/write_all_posix.h"

namespace korvel {

namespace {

// A function-local static, so the mutex exists before the first print, whatever runs first.
std::mutex& console_mutex() {
    static std::mutex m;
    return m;
}

// Guarded by console_mutex.
std::optional<OutputFault>& first_fault() {
    static std::optional<OutputFault> fault;
    return fault;
}

bool write_out(std::string_view text) {
    std::lock_guard<std::mutex> lock(console_mutex());
    const int error = write_all(STDOUT_FILENO, text);
    if (error == 0) return true;
    // Only the first fault is kept, and EPIPE marks it as the reader having gone, which
    // printed_status leaves unreported.
    if (!first_fault()) first_fault() = OutputFault{error == EPIPE, os_error_text(error)};
    return false;
}

}  // namespace

bool print_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    return write_out(whole);
}

bool print_text(std::string_view text) { return write_out(text); }

std::optional<OutputFault> output_fault() {
    std::lock_guard<std::mutex> lock(console_mutex());
    return first_fault();
}

void print_error_line(std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard<std::mutex> lock(console_mutex());
    // Failures on standard error are not recorded, so they do not change any exit status.
    write_all(STDERR_FILENO, whole);  // nowhere left to report a failure to
}

}  // namespace korvel
