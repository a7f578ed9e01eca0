// Text for the terminal: the one escaping of file names and of a file's own texts, used by every
// line the programs print, so that no name can move the cursor, set a title or split a line.
#pragma once

#include <string>
#include <string_view>

namespace files {

// A name or a text as it may be shown on a terminal: control bytes (0x00-0x1f, 0x7f and the
// C1 controls U+0080-U+009F), bytes that are not UTF-8, and the backslash itself are written
// as C escapes (\n, \t, \r, \\, \xHH); printable ASCII and UTF-8 stay as they are.
std::string printable(std::string_view text);

}  // namespace files
