#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/authority_metadata.h"
#include "platform/fault_seam.h"
#include "tests/foundation/files/authority_fixtures.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;

struct MetadataFixture : ::testing::Test {
  void SetUp() override {
    parent = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
    ASSERT_TRUE(parent);
    durable_test::WriteText(dir / "previous", "old");
    previous = OpenAnchoredChild(parent, "previous", false, false, false);
    replacement = OpenAnchoredChild(parent, "replacement", true, true, false);
    ASSERT_TRUE(previous && replacement);
  }
  ScratchDir dir;
  AnchoredDirectoryPtr parent;
  AnchoredHandlePtr previous, replacement;
};

TEST_F(MetadataFixture, ReplacementTakesOwnerModeAttributesAndAcl) {
  const auto prev = dir / "previous";
  ASSERT_EQ(::chown(prev.c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chmod(prev.c_str(), 0640), 0);
  durable_test_acl::SetAttribute(prev, "user.origin", "scanner");
  durable_test_acl::SetAttribute(prev, "user.empty", "");
  durable_test_acl::SetAccessAcl(prev, 1234);
  durable_test_acl::SetAttribute(dir / "replacement", "user.stray", "remove me");
  durable_test_acl::SetAttribute(dir / "replacement", "user.origin", "different");

  std::string error;
  ASSERT_TRUE(PreserveAuthorityMetadata(previous, replacement, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "replacement").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 2345u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::vector<AuthorityAttribute> before, after;
  bool supported = false;
  ASSERT_TRUE(ReadAuthorityExtendedAttributes(previous->fd, &before, &supported, &error));
  ASSERT_TRUE(ReadAuthorityExtendedAttributes(replacement->fd, &after, &supported, &error));
  EXPECT_TRUE(supported);
  EXPECT_EQ(after, before);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].name, "user.empty");  // sorted by name
  EXPECT_EQ(after[1].name, "user.origin");

  std::vector<unsigned char> acl_before, acl_after;
  ASSERT_TRUE(ReadAuthorityAcl(previous->fd, &acl_before, &supported, &error));
  ASSERT_TRUE(ReadAuthorityAcl(replacement->fd, &acl_after, &supported, &error));
  EXPECT_FALSE(acl_before.empty());
  EXPECT_EQ(acl_after, acl_before);
}

TEST_F(MetadataFixture, AclOfTheReplacementIsClearedWhenThePreviousHasNone) {
  durable_test_acl::SetAccessAcl(dir / "replacement", 99);
  std::string error;
  ASSERT_TRUE(PreserveAuthorityMetadata(previous, replacement, &error)) << error;
  std::vector<unsigned char> acl{1};
  bool supported = false;
  ASSERT_TRUE(ReadAuthorityAcl(replacement->fd, &acl, &supported, &error));
  EXPECT_TRUE(supported);
  EXPECT_TRUE(acl.empty());
}

TEST_F(MetadataFixture, SecurityAttributesAreNeitherCopiedNorRemoved) {
  const bool settable =
      ::setxattr((dir / "previous").c_str(), "security.vell-test", "p", 1, 0) == 0 &&
      ::setxattr((dir / "replacement").c_str(), "security.vell-test2", "r", 1, 0) == 0;
  if (!settable) GTEST_SKIP() << "this file system keeps no custom security attributes";
  std::string error;
  ASSERT_TRUE(PreserveAuthorityMetadata(previous, replacement, &error)) << error;
  char value[4];
  EXPECT_LT(::getxattr((dir / "replacement").c_str(), "security.vell-test", value, sizeof value), 0);
  EXPECT_EQ(::getxattr((dir / "replacement").c_str(), "security.vell-test2", value, sizeof value), 1);
}

TEST_F(MetadataFixture, RefusedStepsNameTheirCause) {
  ASSERT_EQ(::chown((dir / "previous").c_str(), 1234, 1234), 0);
  durable_test_acl::SetAttribute(dir / "previous", "user.a", "1");
  struct Case {
    const char* point;
    const char* text;
  };
  const Case cases[] = {
      {"fchown", "preserve authority owner failed"},
      {"fchmod", "preserve authority mode failed"},
      {"fsetxattr", "preserve authority extended attribute failed"},
      {"flistxattr", "list authority extended attributes failed"},
      {"fgetxattr", "authority extended attribute exceeds limit"},
  };
  for (const auto& c : cases) {
    platform::ScopedFaultHook hook([&](std::string_view point) { return point == c.point ? EPERM : 0; });
    std::string error;
    EXPECT_FALSE(PreserveAuthorityMetadata(previous, replacement, &error)) << c.point;
    EXPECT_EQ(error, c.text) << c.point;
  }
  std::string error;
  EXPECT_FALSE(PreserveAuthorityMetadata(nullptr, replacement, &error));
  EXPECT_EQ(error, "missing authority metadata handle");
}

TEST_F(MetadataFixture, ChangeOfThePreviousFileDuringTheCopyIsDetected) {
  ASSERT_EQ(::chmod((dir / "previous").c_str(), 0644), 0);
  platform::ScopedFaultHook hook([&](std::string_view point) {
    if (point == "fchmod") ::chmod((dir / "previous").c_str(), 0600);
    return 0;
  });
  std::string error;
  EXPECT_FALSE(PreserveAuthorityMetadata(previous, replacement, &error));
  EXPECT_EQ(error, "authority metadata readback changed: source access");
}

TEST_F(MetadataFixture, UnsupportedAttributesOnBothSidesAreSkippedButAMismatchIsNot) {
  std::string error;
  EXPECT_TRUE(ApplyAuthorityExtendedAttributes(replacement->fd, {}, true, &error)) << error;
  platform::ScopedFaultHook hook([](std::string_view point) { return point == "flistxattr" ? ENOTSUP : 0; });
  std::vector<AuthorityAttribute> list;
  bool supported = true;
  ASSERT_TRUE(ReadAuthorityExtendedAttributes(previous->fd, &list, &supported, &error));
  EXPECT_FALSE(supported);
  EXPECT_TRUE(ApplyAuthorityExtendedAttributes(replacement->fd, {}, false, &error));
  EXPECT_FALSE(ApplyAuthorityExtendedAttributes(replacement->fd, {}, true, &error));
  EXPECT_EQ(error, "authority extended-attribute support changed");
}

}  // namespace
}  // namespace vell
