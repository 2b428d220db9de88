#pragma once
// Whole-file reads and writes, folder creation, and whether a path names
// anything at all.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvel {

// Whether the file system gives the metadata of `path` (links followed),
// whatever kind of entry it is: false when it is missing, is a dangling link
// or cannot be reached.
bool metadata_readable(const std::filesystem::path& path);

// The most that a whole-file read takes: far above any preset or job file,
// so that a device or a pipe without an end is not read into memory.
inline constexpr std::size_t kTextFileLimit = std::size_t{4} << 20;

// Reads a whole file that must hold UTF-8 text: any kind of file that can be
// opened for reading (a pipe or a process substitution too), up to
// kTextFileLimit bytes. The error is the system's error text, "File too
// large" past the bound, or "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// The same for a file that must be a regular file (links followed), which is
// never waited for: a fifo is not opened for blocking reads, and nothing is
// read from what is not a regular file. A folder fails with "Is a
// directory", a fifo, device or socket with "Invalid argument" (system error
// texts).
Result<std::string> read_regular_text_file(const std::filesystem::path& path);

// Makes the file at `path` hold exactly `bytes`, as a write in place would:
// a link is followed to the file it leads to, which is the one written, and a
// file that could not be written in place (read-only, say) is not written.
// A link is followed only where the kernel's protection of links would let
// an open follow it, whatever the machine's setting: in a folder that
// everybody may write and that is sticky (such as /tmp), only a link of this
// process's user or of the folder's owner; another is refused with
// "Permission denied". Links among the folders of `path` are the system's
// to follow.
// The bytes go to a temporary file in the same folder first (its name never
// ends in ".json"; a name left by another writer is passed over), which
// takes the mode of the file it replaces, is flushed to disk and renamed
// over it: a reader sees the old file or the whole new one, never a part.
// Where the rename would change more than the bytes, the file is written in
// place instead: when it has other names (hard links), when the new file
// would have another owner or group, and when the folder cannot be written
// but the file can. A write in place writes only the file it looked at: a
// name that has come to give anything else since (a link, a fifo, another
// file) fails it, and nothing is written. Writes in place to one file take
// turns (an advisory lock, flock): one waits up to 5 s for the other, then
// fails with "Resource temporarily unavailable". A name that has come to
// give another file (or nothing) during that wait, when the file waited for
// may have no name left, makes the write start over once with what the name
// gives then; a name that moves again fails it with "Resource temporarily
// unavailable", and the file that lost the name is not written. The room for
// the new bytes is taken before any old byte is overwritten (reserved, or
// where the file system cannot reserve, by writing the part past the old end
// first), then the file is cut to their length: a disk too full fails the
// write with the file as it was. What is left open there: a reader may see a
// part of the file during the write, and a file system that needs new room to
// overwrite (copying on write, or the holes of a sparse file where it cannot
// reserve) or an I/O error after the room was taken may leave new bytes over
// part of the old ones.
// The error is the system's error text; a failure leaves no temporary file,
// and leaves `path` as it was except for that case.
Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` with every missing parent; an existing folder is fine. The
// error is the system's error text: a name that exists but is not a folder
// is "File exists", a file among the parents "Not a directory".
Status create_folders(const std::filesystem::path& dir);

}  // namespace korvel
