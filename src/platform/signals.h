#pragma once
// How a program meets the signals that come from outside it.

namespace korvel {

// A write to a pipe whose reader has gone fails with an error instead of
// ending the program. Children still start with the default (process.h).
void ignore_broken_pipes();

// From here on, a request to end the program (SIGTERM, SIGINT or SIGHUP, each
// unless the program was started with it ignored) first ends the program's
// children and waits for them (end_children_for_exit), and then ends the
// program as that signal ends it by default. Call it before any thread is
// started, so that every thread leaves these signals to the one that waits
// for them.
void end_children_when_told_to_end();

}  // namespace korvel
