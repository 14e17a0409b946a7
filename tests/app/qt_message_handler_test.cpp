#include "app/qt_message_handler.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <string>
#include <vector>

#include "app/quoted_event_text.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(HandleQtMessage, OneQtMessageEventWithTypeAndQuotedTexts) {
  struct Case {
    const char* name;
    QtMsgType type;
    const char* category;
    QString message;
    Fields fields;
  };
  const std::vector<Case> cases = {
      {"warning with category", QtWarningMsg, "qt.qpa.fonts", QStringLiteral("Cannot find font"),
       {{"type", "warning"}, {"category", "\"qt.qpa.fonts\""}, {"detail", "\"Cannot find font\""}}},
      {"no category gives an empty quoted text", QtWarningMsg, nullptr, QStringLiteral("x"),
       {{"type", "warning"}, {"category", "\"\""}, {"detail", "\"x\""}}},
      {"line breaks and tabs become blanks, quotes and backslashes escaped", QtCriticalMsg, "default",
       QStringLiteral("file:///a\\b \"c\"\nline2\r\tend"),
       {{"type", "critical"}, {"category", "\"default\""}, {"detail", "\"file:///a\\\\b \\\"c\\\" line2  end\""}}},
      {"UTF-8 kept", QtInfoMsg, "default", QStringLiteral("Rolle \u00d8"),
       {{"type", "info"}, {"category", "\"default\""}, {"detail", "\"Rolle \xc3\x98\""}}},
      {"debug", QtDebugMsg, "default", QString(), {{"type", "debug"}, {"category", "\"default\""}, {"detail", "\"\""}}},
      {"fatal", QtFatalMsg, "default", QStringLiteral("f"),
       {{"type", "fatal"}, {"category", "\"default\""}, {"detail", "\"f\""}}},
      {"unknown type", static_cast<QtMsgType>(5), "default", QStringLiteral("u"),
       {{"type", "unknown"}, {"category", "\"default\""}, {"detail", "\"u\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventCaptureScope capture;
    const QMessageLogContext context("file.cpp", 1, "function", c.category);
    HandleQtMessage(c.type, context, c.message);
    capture.End();
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(capture.events()[0].category, "qt.message");
    EXPECT_EQ(capture.events()[0].fields, c.fields);
  }
}

TEST(HandleQtMessage, MessageStaysOnOneLogLine) {
  EventCaptureScope capture;
  HandleQtMessage(QtWarningMsg, QMessageLogContext(), QStringLiteral("a\nb\x01" "c"));
  capture.End();
  ASSERT_EQ(capture.events().size(), 1u);
  const std::string line = FormatStructuredEventLine(capture.events()[0]);
  EXPECT_EQ(line.substr(line.find(" type=")), " type=warning category=\"\" detail=\"a b\\x01c\"\n");
}

}  // namespace
}  // namespace vell
