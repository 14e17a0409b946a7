#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "project/project_display_name.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using testing::BytesOf;

TEST(ProjectDisplayNameScan, FindsTheTopLevelNameWithoutParsingTheRest) {
  struct Case {
    const char* label;
    std::string text;
    bool found;
    std::string name;
  };
  const std::string padding(70000, 'x');
  const Case cases[] = {
      {"plain", R"({"name":"Roll 7"})", true, "Roll 7"},
      {"spaces everywhere", " \t\r\n{ \"name\" :\t\"Roll\" }", true, "Roll"},
      {"escaped quote", R"({"name":"The \"best\" roll"})", true, "The \"best\" roll"},
      {"unicode escape", R"({"name":"Caf\u00e9 \ud83c\udf9e"})", true, "Caf\xc3\xa9 \xf0\x9f\x8e\x9e"},
      {"escaped key", R"({"n\u0061me":"Escaped key"})", true, "Escaped key"},
      {"after other members",
       R"({"version":3,"frames":[{"name":"inner"},"}]{\"",[1,{"x":[]}]],"note":"a,b}","flag":true,"name":"Outer"})",
       true, "Outer"},
      {"nested name only", R"({"frames":[{"name":"inner"}]})", false, ""},
      {"name not a string", R"({"name":12})", false, ""},
      {"name is null", R"({"name":null})", false, ""},
      {"not an object", R"(["name","x"])", false, ""},
      {"unterminated name", R"({"name":"Roll)", false, ""},
      {"missing colon", R"({"name" "x"})", false, ""},
      {"empty", "", false, ""},
      {"member value runs to the end", "{\"other\":\"" + padding, false, ""},
  };
  for (const auto& c : cases) {
    std::string name = "stale";
    EXPECT_EQ(ScanProjectDisplayName(c.text, &name), c.found) << c.label;
    EXPECT_EQ(name, c.name) << c.label;
  }
}

struct DisplayNameBundle : ::testing::Test {
  testing::TemporaryFolder folder{"vell-display-name"};
};

TEST_F(DisplayNameBundle, ReadsTheChainHeadOrTheLegacyFile) {
  testing::WriteFileBytes(folder / "project.json", BytesOf(R"({"name":"Legacy"})"));
  std::string name;
  ASSERT_TRUE(ReadProjectDisplayName(folder.path(), &name));
  EXPECT_EQ(name, "Legacy");

  const auto hashes = testing::WriteSyntheticChain(folder.path(), {BytesOf(R"({"name":"First"})")});
  testing::WriteSyntheticChain(folder.path(), {BytesOf(R"({"name":"Sec\"ond"})")}, "KTPRV001", hashes[0]);
  ASSERT_TRUE(ReadProjectDisplayName(folder.path(), &name));
  EXPECT_EQ(name, "Sec\"ond");

  EXPECT_FALSE(ReadProjectDisplayName(folder / "missing", &name));
  EXPECT_TRUE(name.empty());
}

TEST_F(DisplayNameBundle, OnlyTheFirst64KiBAreScanned) {
  const std::string filler(65536 - 20, 'f');
  struct Case {
    const char* label;
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"name inside the limit", "{\"a\":\"" + filler.substr(0, 100) + "\",\"name\":\"Near\"}" + std::string(100000, ' '),
       true},
      {"name cut off at the limit", "{\"a\":\"" + filler + "\",\"name\":\"Far away name\"}", false},
      {"name beyond the limit", "{\"a\":\"" + filler + filler + "\",\"name\":\"Far\"}", false},
  };
  for (const auto& c : cases) {
    testing::TemporaryFolder legacy("vell-display-name");
    testing::WriteFileBytes(legacy / "project.json", BytesOf(c.text));
    std::string name;
    EXPECT_EQ(ReadProjectDisplayName(legacy.path(), &name), c.found) << c.label;
  }
}

TEST_F(DisplayNameBundle, FifoOrLinkedProjectJsonGivesFalseAtOnce) {
  ASSERT_EQ(::mkfifo((folder / "project.json").c_str(), 0600), 0);
  std::string name;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadProjectDisplayName(folder.path(), &name));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove(folder / "project.json");

  testing::TemporaryFolder elsewhere("vell-display-name");
  testing::WriteFileBytes(elsewhere / "project.json", BytesOf(R"({"name":"Linked"})"));
  fs::create_symlink(elsewhere / "project.json", folder / "project.json");
  EXPECT_FALSE(ReadProjectDisplayName(folder.path(), &name));
  fs::remove(folder / "project.json");

  fs::create_hard_link(elsewhere / "project.json", folder / "project.json");
  EXPECT_FALSE(ReadProjectDisplayName(folder.path(), &name));
  fs::remove(folder / "project.json");
  fs::copy_file(elsewhere / "project.json", folder / "project.json");
  EXPECT_TRUE(ReadProjectDisplayName(folder.path(), &name));
  EXPECT_EQ(name, "Linked");
}

TEST_F(DisplayNameBundle, ChainTooLargeForTheSmallBudgetGivesFalse) {
  std::vector<std::vector<std::uint8_t>> big(3, testing::SyntheticProjectPayload(30000, 2));
  testing::WriteSyntheticChain(folder.path(), big);
  std::string name;
  EXPECT_FALSE(ReadProjectDisplayName(folder.path(), &name));
}

}  // namespace
}  // namespace vell
