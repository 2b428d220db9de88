#pragma once
// The three standard streams of a program, which a program may be started
// without (`<&-` in a shell).

namespace korvel {

// Gives each standard stream (input, output, error) that is closed the null
// device, read and write, under its own number. Call it first thing, before
// anything opens a file: a file opened while a standard stream is closed
// takes that stream's number, and a child, whose standard streams are set in
// those numbers, would lose it, a lock held on it included (file_lock.h). A
// null device that cannot be opened leaves the streams as they were.
void open_closed_standard_streams();

}  // namespace korvel
