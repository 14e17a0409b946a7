#include "app/qml_module_loader.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/QQmlApplicationEngine>

namespace vell {

QUrl QmlModuleTypeUrl(const QString& module, const QString& type) {
  // qt_add_qml_module places a module's files under ":/<URI path>/".
  QString path = module;
  path.replace(QLatin1Char('.'), QLatin1Char('/'));
  return QUrl(QStringLiteral("qrc:/%1/%2.qml").arg(path, type));
}

void LoadQmlModuleType(QQmlApplicationEngine& engine, const QString& module, const QString& type) {
  engine.load(QmlModuleTypeUrl(module, type));
}

}  // namespace vell
