#pragma once
// The entry of korvel-gui: the window, the toolkit and the event loop.

#include "platform/result.h"

namespace korvel {

// Opens the window (1100 x 720, "Halvex·Korvel"), builds the application state
// once the OpenGL context exists, and runs frames until the window is closed.
// The error is the line to show on standard error: "Error: {toolkit's text}"
// when the window or its context cannot be made, "打开数据库失败: {}" when the
// store cannot be opened.
Status gui_main();

}  // namespace korvel
