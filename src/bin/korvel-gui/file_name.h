#pragma once
// The file-name part of a path text, for the status bar and the queue page.

#include <string>
#include <string_view>

namespace korvel {

// The last component of `path`, where "\" and "/" both separate components
// and a trailing separator or "." component is passed over. When there is no
// such component (an empty text, a drive or root alone, a path ending in
// ".."), the whole text.
std::string file_name_text(std::string_view path);

}  // namespace korvel
