#pragma once

#include <string>

namespace platform {

// Text for one log line. Logged values come from outside (links, answers of the service, file
// names), so whatever could make a line read otherwise than it was written is shown as an
// escape instead: a doubled backslash, C0 controls and DEL ("\n", "\r", "\t", others as "\x1b"), C1 controls, the
// invisible bidirectional marks and overrides ("\u202e") and the Unicode line separators. One event stays one line, no
// terminal sequence reaches a console, and no text is shown reversed. Everything else, invalid
// UTF-8 included, is kept byte for byte.
std::string escapeLogText(const std::string& text);

}  // namespace platform
