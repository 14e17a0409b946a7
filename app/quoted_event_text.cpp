#include "app/quoted_event_text.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vell {

std::string QuoteEventText(std::string_view utf8) {
  std::string quoted;
  quoted.reserve(utf8.size() + 2);
  quoted.push_back('"');
  for (const char c : utf8) {
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
        quoted.push_back(' ');
        break;
      case '"':
      case '\\':
        quoted.push_back('\\');
        quoted.push_back(c);
        break;
      default:
        quoted.push_back(c);
        break;
    }
  }
  quoted.push_back('"');
  return quoted;
}

std::string QuoteEventText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return QuoteEventText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace vell
