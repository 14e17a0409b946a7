#include "foundation/diagnostics/log_text_escape.h"

namespace vell {

std::size_t EscapeLogControlByte(unsigned char c, char* out) {
  out[0] = '\\';
  switch (c) {
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default: break;
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out[1] = 'x';
  out[2] = kHexDigits[(c >> 4) & 0x0f];
  out[3] = kHexDigits[c & 0x0f];
  return 4;
}

void AppendEscapedLogText(std::string& line, std::string_view text) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsLogControlByte(c)) continue;
    line.append(text.data() + run_start, i - run_start);
    char escape[kMaxLogEscapeLength];
    line.append(escape, EscapeLogControlByte(c, escape));
    run_start = i + 1;
  }
  line.append(text.data() + run_start, text.size() - run_start);
}

}  // namespace vell
