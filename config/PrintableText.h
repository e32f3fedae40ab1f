#pragma once
// Texts from files and paths made safe to show on a terminal.
#include <string>
#include <string_view>

namespace covergrid {

// text with every byte that could steer a terminal or is not UTF-8 written as
// \xHH (two lower-case hex digits): the C0 controls and DEL, the C1 controls
// (U+0080 to U+009F), and every byte outside a well-formed UTF-8 sequence.
// Everything else, backslashes and valid non-ASCII characters included, is
// kept, so the result is valid UTF-8 and applying it twice changes nothing.
std::string printable(std::string_view text);

// As printable, but line feeds are kept: for a message of several lines
// (a few of the run's own messages end in one or hold one).
std::string printableLines(std::string_view text);

}  // namespace covergrid
