#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "project/bundle_name_reservation.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(BundleNameReservation, FreeNameIsCreatedWithItsMissingParents) {
  testing::TemporaryFolder folder("vell-reserve");
  const fs::path requested = folder / "a/b/Roll.kestrine";
  std::string path;
  std::vector<CreatedEntryGuard> created;
  ProjectBundleStatePtr state;
  std::string message = "stale";
  ASSERT_TRUE(ReserveProjectBundleName(requested, &path, &created, &message, &state)) << message;
  EXPECT_EQ(path, requested.string());
  EXPECT_TRUE(fs::is_directory(requested));
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created.back().path, requested);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, kBundleKindCreated);
  EXPECT_FALSE(state->requiresNewBundle);
  EXPECT_EQ(state->bundleAnchor->path, requested);
  EXPECT_TRUE(GetLoadedRevisionId(state).empty());

  while (!created.empty()) created.pop_back();  // last first: each parent is empty by its turn
  EXPECT_FALSE(fs::exists(folder / "a"));
}

TEST(BundleNameReservation, TakenNameGetsARandomSibling) {
  testing::TemporaryFolder folder("vell-reserve");
  struct Case {
    const char* requested;
    const char* stem;
  };
  const Case cases[] = {{"Roll 12.kestrine", "Roll 12"}, {"NoExtension", "NoExtension"}};
  for (const auto& c : cases) {
    const fs::path requested = folder / c.requested;
    fs::create_directory(requested);
    std::vector<std::string> names;
    std::vector<CreatedEntryGuard> kept;
    for (int i = 0; i < 2; ++i) {
      std::string path;
      std::vector<CreatedEntryGuard> created;
      ASSERT_TRUE(ReserveProjectBundleName(requested, &path, &created)) << c.requested;
      const std::string name = fs::path(path).filename().string();
      EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.stem) + " - [0-9a-f]{8}-[0-9a-f]{3}\\.kestrine")))
          << name;
      EXPECT_EQ(fs::path(path).parent_path(), folder.path());
      ASSERT_EQ(created.size(), 1u);
      EXPECT_TRUE(fs::is_directory(path));
      names.push_back(path);
      for (auto& guard : created) kept.push_back(std::move(guard));
    }
    EXPECT_NE(names[0], names[1]);
    kept.clear();
    for (const auto& name : names) EXPECT_FALSE(fs::exists(name)) << name;
    EXPECT_TRUE(fs::is_directory(requested));
  }
}

TEST(BundleNameReservation, BadArgumentsAndUnusableNamesAreRefused) {
  testing::TemporaryFolder folder("vell-reserve");
  std::string path;
  std::vector<CreatedEntryGuard> created;
  std::string message;
  EXPECT_FALSE(ReserveProjectBundleName(folder / "Roll.kestrine/", &path, &created, &message));
  EXPECT_EQ(message, "invalid project bundle reservation");
  EXPECT_FALSE(ReserveProjectBundleName(folder / "Roll.kestrine", nullptr, &created, &message));
  EXPECT_EQ(message, "invalid project bundle reservation");
  EXPECT_FALSE(ReserveProjectBundleName(folder / "Roll.kestrine", &path, nullptr, &message));
  created.emplace_back();
  EXPECT_FALSE(ReserveProjectBundleName(folder / "Roll.kestrine", &path, &created, &message));
  EXPECT_EQ(message, "invalid project bundle reservation");
  created.clear();
  EXPECT_TRUE(fs::is_empty(folder.path()));

  // A file under the name is not a directory anyone could reserve.
  { std::ofstream(folder / "File.kestrine") << "x"; }
  EXPECT_FALSE(ReserveProjectBundleName(folder / "File.kestrine", &path, &created, &message));
  EXPECT_NE(message.find("unsafe or unavailable directory component"), std::string::npos) << message;
  EXPECT_TRUE(created.empty());
}

}  // namespace
}  // namespace vell
