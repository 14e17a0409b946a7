// Free text in the application shell's events (Qt messages, URLs, paths) is
// written quoted: wrapped in double quotes, tab, line feed and carriage
// return turned into a blank, and a backslash put before each double quote
// and backslash. Reason codes and numbers are written bare.
#pragma once

#include <string>
#include <string_view>

class QString;

namespace vell {

std::string QuoteEventText(std::string_view utf8);
std::string QuoteEventText(const QString& text);

}  // namespace vell
