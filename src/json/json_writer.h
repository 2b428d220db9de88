#pragma once
// The one pretty JSON layout that every JSON text of the system is written in
// (preset files, receipts, the probe output):
//
//   - "{" / "[" opens; each member or item stands on a line of its own,
//     indented by two spaces per nesting level; a member is the quoted key,
//     ": ", then the value; "," ends every line but the last of its object
//     or array; the closing "}" / "]" stands on its own line at the indent
//     of the line that opened it; an empty object is "{}", an empty array
//     "[]";
//   - members in the order they were added; absent values are written by
//     the caller as null;
//   - strings: only quote and backslash (as \" and \\) and the characters
//     below U+0020 are escaped (\b \t \n \f \r, others \u00xx in lower-case
//     hexadecimal); everything else, "/" and non-ASCII included, is written
//     as its UTF-8 bytes;
//   - integers in plain decimal; floating-point numbers as json_float_text
//     (non-finite ones as null);
//   - lines end with "\n" only, and there is no line feed after the last
//     line: callers add one where a printed line needs it.

#include <string>
#include <string_view>

#include "json/json_value.h"

namespace korvel {

std::string write_pretty_json(const JsonValue& value);

// Appends `text` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);

// The shortest decimal form that reads back as the same double; a whole
// number ends in ".0" ("1080.0"); magnitudes from 1e-5 up to 1e16 are written
// without exponent, others as "1e16", "1.5e-7", "-2.5e300".
std::string json_float_text(double value);

}  // namespace korvel
