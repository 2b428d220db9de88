// korvel-gui: the windowed front end.

#include <cstdio>
#include <cstdlib>

#include "bin/korvel-gui/gui_main.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

int main() {
    // First, before anything opens a file (standard_streams.h).
    korvel::open_closed_standard_streams();
    // The runner's lines go to a standard output nobody may be reading.
    korvel::ignore_broken_pipes();
    korvel::Status result = korvel::gui_main();
    if (!result) std::fprintf(stderr, "%s\n", result.error().c_str());
    // A queue worker may still be in the middle of a task. The window is gone,
    // so end the process here without running static destructors under it;
    // the task it was running is recovered by the next opening of the store.
    std::fflush(nullptr);
    std::_Exit(result ? 0 : 1);
}
