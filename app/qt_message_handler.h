// Routes Qt's own log messages into the diagnostic log.
#pragma once

#include <QtCore/QtGlobal>

class QMessageLogContext;
class QString;

namespace vell {

// Emits one qt.message event: type (debug, warning, critical, fatal, info,
// or unknown), category (the context's category, quoted; "" when it has
// none) and detail (the message, quoted). Does nothing else; safe from any
// thread. Installed with qInstallMessageHandler at start-up.
void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace vell
