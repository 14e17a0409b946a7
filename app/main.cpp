// The program's entry point: prepares the process, opens the diagnostic log,
// creates the Qt GUI application, loads the user interface and runs the event
// loop. Each main step leaves an app.startup event in the diagnostic log.
#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QColorSpace>
#include <QtGui/QGuiApplication>
#include <QtGui/QSurfaceFormat>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>

#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/process_reexec.h"
#include "app/qml_module_loader.h"
#include "app/qt_message_handler.h"
#include "app/quoted_event_text.h"
#include "foundation/diagnostics/diagnostic_clock.h"
#include "foundation/diagnostics/diagnostics_session_log.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

Q_IMPORT_QML_PLUGIN(KestrinePlugin)

namespace {

constexpr char kStartupCategory[] = "app.startup";

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

void LogStartup(const char* event) { vell::EmitStructuredEvent(kStartupCategory, {{"event", event}}); }

void LogAllocatorPolicy() {
  const char* large_cache = std::getenv("MallocLargeCache");
  const bool disabled = large_cache != nullptr && std::strcmp(large_cache, "0") == 0;
  vell::EmitStructuredEvent(kStartupCategory,
                            {{"event", "allocator_policy"}, {"large_cache", disabled ? "disabled" : "not_disabled"}});
}

// First frame of the main window: a diagnostic, then (once the frame has
// been handled) whether the window really is on screen.
void WatchFirstFrame(QQuickWindow* window) {
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [window] {
        LogStartup("first_frame_swapped");
        QMetaObject::invokeMethod(
            window,
            [window] {
              const bool shown = window->isVisible() && window->isExposed();
              vell::EmitStructuredEvent(kStartupCategory,
                                        {{"event", "ui_ready"}, {"result", shown ? "pass" : "incomplete"}});
            },
            Qt::QueuedConnection);
      },
      Qt::SingleShotConnection);
}

}  // namespace

int main(int argc, char** argv) {
  vell::ReexecuteOnce(argv);

  vell::StartDiagnosticClock();
  LogAllocatorPolicy();
  vell::OpenDiagnosticsLog();
  qInstallMessageHandler(&vell::HandleQtMessage);
  LogStartup("diag_ready");

  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setColorSpace(QColorSpace::SRgb);
  QSurfaceFormat::setDefaultFormat(format);
  // OpenCV stays on one thread: the engine spreads its passes itself, over
  // the process-wide thread budget.
  cv::setNumThreads(1);

  const bool smoke = HasArgument(argc, argv, "--qml-construction-smoke");

  auto app = std::make_unique<QGuiApplication>(argc, argv);
  LogStartup("qt_application_ready");
  QCoreApplication::setOrganizationName(QStringLiteral("Kestrine"));
  QCoreApplication::setApplicationName(QStringLiteral("Kestrine Ridadidi"));
  QQuickStyle::setStyle(QStringLiteral("Material"));

  auto engine = std::make_unique<QQmlApplicationEngine>();

  QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [] { LogStartup("about_to_quit"); });
  QObject::connect(
      engine.get(), &QQmlApplicationEngine::objectCreationFailed, app.get(),
      [](const QUrl& url) {
        const std::string quoted_url = vell::QuoteEventText(url.toString());
        vell::EmitStructuredEvent(kStartupCategory, {{"event", "qml_object_creation_failed"}, {"url", quoted_url}});
        QCoreApplication::exit(-1);
      },
      Qt::QueuedConnection);

  vell::EmitStructuredEvent(kStartupCategory, {{"event", "qml_load_start"}, {"module", "Kestrine"}, {"type", "Main"}});
  vell::LoadQmlModuleType(*engine, QStringLiteral("Kestrine"), QStringLiteral("Main"));

  const auto roots = engine->rootObjects();
  if (!roots.isEmpty()) {
    if (auto* window = qobject_cast<QQuickWindow*>(roots.front())) WatchFirstFrame(window);
  }

  if (smoke) {
    const bool pass = roots.size() == 1 && qobject_cast<QQuickWindow*>(roots.front()) != nullptr;
    vell::EmitStructuredEvent(kStartupCategory,
                              {{"event", "qml_construction_smoke"}, {"result", pass ? "pass" : "fail"}});
    engine.reset();
    app.reset();
    return pass ? 0 : 1;
  }

  const std::string root_count = vell::FormatInteger(roots.size());
  vell::EmitStructuredEvent(kStartupCategory, {{"event", "qml_load_return"}, {"root_count", root_count}});
  LogStartup("event_loop_enter");

  const int status = app->exec();
  const std::string exit_code = vell::FormatInteger(status);
  vell::EmitStructuredEvent(kStartupCategory, {{"event", "app_exec_return"}, {"exit_code", exit_code}});

  engine.reset();
  app.reset();
  return status;
}
