#include "foundation/files/path_utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

namespace vell {

QString PathToQString(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return QString::fromUtf8(native.data(), static_cast<qsizetype>(native.size()));
}

QString AbsoluteCleanPath(const QString& path) {
  if (path.isEmpty()) return QString();
  const QString normal = QDir::fromNativeSeparators(path);
  const QString absolute = QDir::isRelativePath(normal) ? QDir(QDir::currentPath()).absoluteFilePath(normal)
                                                        : QFileInfo(normal).absoluteFilePath();
  return QDir::cleanPath(absolute);
}

std::string AbsoluteCleanPathUtf8(const QString& path) { return AbsoluteCleanPath(path).toUtf8().toStdString(); }

std::string LocalPathFromUrl(const QUrl& url) {
  if (url.isLocalFile()) return AbsoluteCleanPathUtf8(url.toLocalFile());
  if (!url.scheme().isEmpty()) return std::string();
  return AbsoluteCleanPathUtf8(url.toString());
}

bool MakeDirectoryPath(const std::filesystem::path& path) {
  if (path.empty()) return false;
  return QDir().mkpath(PathToQString(path));
}

}  // namespace vell
