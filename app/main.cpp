// The program's entry point: prepares the process, creates the Qt GUI
// application, loads the user interface and runs the event loop.
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtGui/QGuiApplication>
#include <QtGui/QSurfaceFormat>
#include <QtGui/QColorSpace>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>

#include <opencv2/core/utility.hpp>

#include <cstring>
#include <memory>

#include "app/process_reexec.h"
#include "app/qml_module_loader.h"

Q_IMPORT_QML_PLUGIN(KestrinePlugin)

namespace {

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  vell::ReexecuteOnce(argv);

  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setColorSpace(QColorSpace::SRgb);
  QSurfaceFormat::setDefaultFormat(format);
  cv::setNumThreads(1);

  const bool smoke = HasArgument(argc, argv, "--qml-construction-smoke");

  auto app = std::make_unique<QGuiApplication>(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Kestrine"));
  QCoreApplication::setApplicationName(QStringLiteral("Kestrine Ridadidi"));
  QQuickStyle::setStyle(QStringLiteral("Material"));

  auto engine = std::make_unique<QQmlApplicationEngine>();
  QObject::connect(
      engine.get(), &QQmlApplicationEngine::objectCreationFailed, app.get(),
      [](const QUrl&) { QCoreApplication::exit(-1); }, Qt::QueuedConnection);

  vell::LoadQmlModuleType(*engine, QStringLiteral("Kestrine"), QStringLiteral("Main"));

  if (smoke) {
    const auto roots = engine->rootObjects();
    const bool pass = roots.size() == 1 && qobject_cast<QQuickWindow*>(roots.front()) != nullptr;
    engine.reset();
    app.reset();
    return pass ? 0 : 1;
  }

  const int status = app->exec();
  engine.reset();
  app.reset();
  return status;
}
