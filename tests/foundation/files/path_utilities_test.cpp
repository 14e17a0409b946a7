#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QUrl>

#include <filesystem>

#include "foundation/files/path_utilities.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

TEST(PathUtilities, CleanAbsolutePaths) {
  const QString cwd = QDir::currentPath();
  EXPECT_EQ(AbsoluteCleanPath(""), QString());
  EXPECT_EQ(AbsoluteCleanPath("/a/./b//c/../d/"), "/a/b/d");
  EXPECT_EQ(AbsoluteCleanPath("rel/x"), QDir::cleanPath(cwd + "/rel/x"));
  EXPECT_EQ(AbsoluteCleanPathUtf8(QString::fromUtf8("/tmp/f\xC3\xA9lm")), "/tmp/f\xC3\xA9lm");
  EXPECT_EQ(PathToQString(std::filesystem::path("/tmp/f\xC3\xA9lm")), QString::fromUtf8("/tmp/f\xC3\xA9lm"));
}

TEST(PathUtilities, LocalPathsFromUrls) {
  EXPECT_EQ(LocalPathFromUrl(QUrl("https://example.com/a.tif")), "");
  EXPECT_EQ(LocalPathFromUrl(QUrl::fromLocalFile("/Users/me/a/../b.tif")), "/Users/me/b.tif");
  EXPECT_EQ(LocalPathFromUrl(QUrl("/plain/./path.tif")), "/plain/path.tif");
}

TEST(PathUtilities, MakeDirectoryPath) {
  EXPECT_FALSE(MakeDirectoryPath(""));
  durable_test::ScratchDir dir;
  EXPECT_TRUE(MakeDirectoryPath(dir / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(MakeDirectoryPath(dir / "a/b/c"));
}

}  // namespace
}  // namespace vell
