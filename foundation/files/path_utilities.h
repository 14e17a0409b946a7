// Path helpers used around the durable file layer by code that handles paths
// as Qt strings and URLs.
#pragma once

#include <filesystem>
#include <string>

class QString;
class QUrl;

namespace vell {

// The path's native bytes decoded as UTF-8.
QString PathToQString(const std::filesystem::path& path);

// Absolute, cleaned form ("/" separators, no "." or ".." components, no
// doubled or trailing separators); a relative path is resolved against the
// current directory. Empty stays empty.
QString AbsoluteCleanPath(const QString& path);
std::string AbsoluteCleanPathUtf8(const QString& path);

// The local path a URL names: a file URL's local path, a plain path's text;
// empty for any other scheme. Returned absolute and cleaned.
std::string LocalPathFromUrl(const QUrl& url);

// Creates the directory and its missing parents without anchoring; false for
// an empty path or when it cannot be made.
bool MakeDirectoryPath(const std::filesystem::path& path);

}  // namespace vell
