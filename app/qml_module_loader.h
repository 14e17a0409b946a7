// Loads a QML module's type into an engine. Qt 6.4 has no
// QQmlApplicationEngine::loadFromModule; the module's file is loaded by its
// resource URL instead. This is the one place that knows that.
#pragma once

class QQmlApplicationEngine;
class QString;
class QUrl;

namespace vell {

QUrl QmlModuleTypeUrl(const QString& module, const QString& type);
void LoadQmlModuleType(QQmlApplicationEngine& engine, const QString& module, const QString& type);

}  // namespace vell
