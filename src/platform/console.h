#pragma once
// Console output. Every call writes its text whole and flushes it at once,
// because two threads print and the looping commands are ended from outside.
// A standard output that is non-blocking and full is waited on until it
// takes more.

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Writes `line` and a line feed. False when it did not all get out.
bool print_line(std::string_view line);

// Writes `text` as it is (used for the live progress line and for output
// written in pieces). False when it did not all get out.
bool print_text(std::string_view text);

// The first write to standard output that did not get out, since the
// program started.
struct OutputFault {
    bool reader_gone = false;  // the reading end was closed (a pipe whose reader ended)
    std::string error;         // the system's error text
};
std::optional<OutputFault> output_fault();

// Writes `line` and a line feed to standard error, for what cannot be said
// on standard output.
void print_error_line(std::string_view line);

}  // namespace korvel
