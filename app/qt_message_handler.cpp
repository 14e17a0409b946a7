#include "app/qt_message_handler.h"

#include <QtCore/QString>

#include "app/quoted_event_text.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

const char* MessageTypeName(QtMsgType type) {
  switch (static_cast<int>(type)) {
    case 0: return "debug";
    case 1: return "warning";
    case 2: return "critical";
    case 3: return "fatal";
    case 4: return "info";
    default: return "unknown";
  }
}

}  // namespace

void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string category = context.category != nullptr ? QuoteEventText(std::string_view(context.category))
                                                            : QuoteEventText(std::string_view());
  const std::string detail = QuoteEventText(message);
  EmitStructuredEvent("qt.message", {{"type", MessageTypeName(type)}, {"category", category}, {"detail", detail}});
}

}  // namespace vell
