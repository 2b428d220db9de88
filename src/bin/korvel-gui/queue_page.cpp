#include "bin/korvel-gui/pages.h"

#include <imgui.h>

namespace korvel {

// The page's body is still to come; the frame around it is drawn already.
void draw_queue_page(GuiApp& app) { (void)app; }

}  // namespace korvel
