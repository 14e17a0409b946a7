#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/input/readers/folder_listing.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
  }
  void Touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  testing::TemporaryFolder scratch_{"vell-folder-listing"};
  fs::path dir_;
};

TEST_F(FolderListing, MatchesExtensionsIgnoringCaseInPathOrder) {
  for (const char* name : {"c.Tif", "b.tif", "A.TIF", "d.tiff", "e.jpg", "tif", "f.tif.bak"}) Touch(name);
  fs::create_directory(dir_ / "x.tif");
  fs::create_directory_symlink(dir_ / "x.tif", dir_ / "dirlink.tif");
  fs::create_symlink(dir_ / "b.tif", dir_ / "link.tif");
  fs::create_symlink(dir_ / "missing.tif", dir_ / "dangling.tif");

  const std::vector<fs::path> expected{dir_ / "A.TIF", dir_ / "b.tif", dir_ / "c.Tif", dir_ / "link.tif"};
  EXPECT_EQ(ListFilesWithExtension(dir_, ".tif"), expected);
  EXPECT_EQ(ListFilesWithExtension(dir_, ".TIF"), expected);
  EXPECT_TRUE(ListFilesWithExtension(dir_, "tif").empty()) << "an extension without its dot matches nothing";
}

TEST_F(FolderListing, NonDirectoriesGiveAnEmptyListAndUnreadableFoldersThrow) {
  Touch("file.tif");
  EXPECT_TRUE(ListFilesWithExtension(dir_ / "absent", ".tif").empty());
  EXPECT_TRUE(ListFilesWithExtension(dir_ / "file.tif", ".tif").empty());
  EXPECT_TRUE(ListFilesWithExtension(dir_ / "file.tif" / "below", ".tif").empty());

  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::none);
  // The superuser reads any folder: the listing then runs in a child that
  // has given up its privileges (as "nobody"), with the way to the folder
  // left open to it.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        if (::access(locked.c_str(), R_OK) == 0) std::_Exit(3);
        try {
          ListFilesWithExtension(locked, ".tif");
        } catch (const fs::filesystem_error&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace vell
