#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/encoder_creation.h"
#include "foundation/files/rename_support.h"
#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"
#include "platform/rename_ops.h"
#include "tests/foundation/files/durable_test_support.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using durable_test::ScratchDir;

// An export directory and an encoder that wrote "frame.tif" inside it.
struct EncoderFixture : ::testing::Test {
  void SetUp() override {
    std::string error;
    auto made = CreateExclusiveExportDirectory(dir.path(), &error);
    ASSERT_TRUE(made) << error;
    export_dir = std::move(*made);
    output = export_dir.path / "frame.tif";
    int fd = ::open(output.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    FileIdentity identity;
    auto retained = RetainEncoderDescriptor(fd, &identity, &error);
    ASSERT_TRUE(retained) << error;
    ASSERT_EQ(::write(fd, "pixels", 6), 6);
    ::close(fd);  // the encoder is done with its own descriptor
    receipt = CreatedEntryGuard(output, identity, export_dir.directory, "frame.tif", retained, nullptr);
  }

  ScratchDir dir;
  CreatedEntryGuard export_dir;
  fs::path output;
  CreatedEntryGuard receipt;
};

TEST_F(EncoderFixture, FinalisedOutputValidatesAndRecoveryObservesIt) {
  EXPECT_EQ(export_dir.name.string().rfind(".kestrine-export-", 0), 0u);
  AnchoredFile completed;
  std::string error;
  ASSERT_TRUE(FinalizeEncoderCreation(receipt, &completed, &error)) << error;
  EXPECT_EQ(completed.sha256, Sha256Hex(std::string("pixels")));
  EXPECT_TRUE(ValidateCompletedEncoderCreation(receipt, completed, &error)) << error;
  EXPECT_TRUE(ObservePendingEncoderRecovery(receipt, &error)) << error;
  // An unfinished export drops everything it created.
  receipt = CreatedEntryGuard();
  export_dir = CreatedEntryGuard();
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
}

TEST_F(EncoderFixture, SecondNameIsRefused) {
  fs::create_hard_link(output, dir / "stolen.tif");
  AnchoredFile completed;
  std::string error;
  EXPECT_FALSE(FinalizeEncoderCreation(receipt, &completed, &error));
  EXPECT_EQ(error, "encoded output has multiple names");
}

TEST_F(EncoderFixture, ReplacedOutputIsRefusedAtEveryStage) {
  AnchoredFile completed;
  std::string error;
  ASSERT_TRUE(FinalizeEncoderCreation(receipt, &completed, &error)) << error;
  fs::rename(output, dir / "original.tif");
  durable_test::WriteText(output, "pixels");
  EXPECT_FALSE(ValidateCompletedEncoderCreation(receipt, completed, &error));
  EXPECT_EQ(error, "completed encoder creation identity or content changed");
  EXPECT_FALSE(FinalizeEncoderCreation(receipt, &completed, &error));
  EXPECT_EQ(error, "encoded output identity changed during finalize");
  EXPECT_FALSE(ObservePendingEncoderRecovery(receipt, &error));
  EXPECT_EQ(error, "pending encoder path no longer names its creation");
  AnchoredFile other;
  EXPECT_FALSE(ValidateCompletedEncoderCreation(receipt, other, &error));
  EXPECT_EQ(error, "completed encoder creation witness changed");
}

TEST(EncoderCreation, RetainRefusesClosedDescriptorAndMissingHandles) {
  std::string error;
  EXPECT_FALSE(RetainEncoderDescriptor(-1, nullptr, &error));
  EXPECT_EQ(error, "retain encoder descriptor failed");
  CreatedEntryGuard empty;
  EXPECT_FALSE(RefreshOriginalCreationIdentity(empty, &error));
  EXPECT_EQ(error, "missing original creation handle");
  EXPECT_FALSE(ObservePendingEncoderRecovery(empty, &error));
  EXPECT_EQ(error, "missing pending encoder creation handle");
  AnchoredFile out;
  error.clear();
  EXPECT_FALSE(FinalizeEncoderCreation(empty, &out, &error));
  EXPECT_TRUE(error.empty());
}

TEST(EncoderCreation, ExportDirectoryFlushFailureLeavesNothing) {
  ScratchDir dir;
  int calls = 0;
  platform::ScopedFaultHook hook([&](std::string_view point) {
    return point == "sync_directory" && ++calls == 1 ? EIO : 0;
  });
  std::string error;
  EXPECT_FALSE(CreateExclusiveExportDirectory(dir.path(), &error));
  EXPECT_EQ(error, "flush anchored directory failed");
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
  EXPECT_FALSE(CreateExclusiveExportDirectory(dir / "missing", &error));
  EXPECT_EQ(error.rfind("unsafe or unavailable directory component", 0), 0u);
}

TEST(EncoderCreation, RenameSupportProbe) {
  ScratchDir dir;
  auto directory = OpenAnchoredDirectory(dir.path(), false, nullptr, nullptr);
  ASSERT_TRUE(directory);
  platform::ClearRenameCapabilityCache();
  EXPECT_EQ(ProbeAtomicRenameSupport(directory, true), 0);
  EXPECT_EQ(ProbeAtomicRenameSupport(nullptr, true), 3);
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_exchange" ? EINVAL : 0; });
    EXPECT_EQ(ProbeAtomicRenameSupport(directory, true), 1);
    EXPECT_EQ(ProbeAtomicRenameSupport(directory, false), 0);
  }
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "rename_noreplace" ? EIO : 0; });
    EXPECT_EQ(ProbeAtomicRenameSupport(directory, false), 2);
  }
  EXPECT_TRUE(durable_test::AllEntries(dir.path()).empty());
  fs::rename(dir.path(), dir.path().string() + ".moved");
  fs::create_directory(dir.path());
  EXPECT_EQ(ProbeAtomicRenameSupport(directory, false), 3);
  fs::remove_all(dir.path().string() + ".moved");
}

}  // namespace
}  // namespace vell
