// Escaping of text written into diagnostic log lines.
//
// Log values are written as they are given, with one exception: control
// bytes (0x00 to 0x1f and 0x7f) are escaped, so that no value (a file name,
// an exception text) can end a line early or forge another line. Line feed,
// carriage return and tab become \n, \r and \t; the other control bytes
// become \x followed by two lower-case hex digits. Every other byte,
// backslash and UTF-8 sequences included, is written unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vell {

constexpr bool IsLogControlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Longest escape of one control byte ("\xhh").
inline constexpr std::size_t kMaxLogEscapeLength = 4;

// Writes the escape of one control byte into `out` (room for
// kMaxLogEscapeLength characters) and returns its length. Allocates nothing
// and calls nothing, so crash handlers may use it.
std::size_t EscapeLogControlByte(unsigned char c, char* out);

// Appends `text` to `line` with its control bytes escaped.
void AppendEscapedLogText(std::string& line, std::string_view text);

}  // namespace vell
