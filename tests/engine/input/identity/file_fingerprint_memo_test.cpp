#include "engine/input/identity/file_fingerprint_memo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::ClearRawInputEnvironment;
using testing::ScopedEnvironment;

class CameraConstantsMemoTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_ = scratch_.path();
    path_ = (folder_ / "camconst.json").string();
    ClearRawInputEnvironment(env_);
    env_.Set("KESTRINE_CAMCONST_JSON", path_);
  }

  void WriteFile(const std::string& text) {
    // Past the file system's timestamp tick, so that each write is a new
    // identity even where times are coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  ScopedEnvironment env_;
  testing::TemporaryFolder scratch_{"vell-fingerprint-memo"};
  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(CameraConstantsMemoTest, RegionReadsHashTheFileOncePerIdentity) {
  WriteFile("{\"camera\": \"first\"}");
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  const std::uint64_t before = FileFingerprintComputations();
  for (int i = 0; i < 200; ++i) {
    std::string reason;
    ASSERT_TRUE(ValidateRawDecodeContext(context, &reason)) << reason;
  }
  EXPECT_EQ(FileFingerprintComputations(), before);  // the context build already hashed it
}

TEST_F(CameraConstantsMemoTest, ChangedFileStillFailsValidation) {
  struct Edit {
    const char* name;
    std::function<void(CameraConstantsMemoTest&)> apply;
  };
  const std::vector<Edit> edits = {
      {"other size", [](CameraConstantsMemoTest& t) { t.WriteFile("{\"camera\": \"second one\"}"); }},
      {"same size, time put back",
       [](CameraConstantsMemoTest& t) {
         const auto stamp = std::filesystem::last_write_time(t.path_);
         t.WriteFile("{\"camera\": \"firsT\"}");
         std::filesystem::last_write_time(t.path_, stamp);
       }},
      {"replaced by another file",
       [](CameraConstantsMemoTest& t) {
         const std::string other = t.path_ + ".new";
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         std::ofstream(other, std::ios::binary) << "{\"camera\": \"fIrst\"}";
         std::filesystem::rename(other, t.path_);
       }},
      {"removed", [](CameraConstantsMemoTest& t) { std::filesystem::remove(t.path_); }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    WriteFile("{\"camera\": \"first\"}");
    const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
    ASSERT_TRUE(ValidateRawDecodeContext(context));
    edit.apply(*this);
    std::string reason;
    EXPECT_FALSE(ValidateRawDecodeContext(context, &reason));
    EXPECT_EQ(reason, "raw_decode_context_changed");
  }
}

TEST(FileFingerprintMemo, MissingFileHasNoFingerprint) {
  EXPECT_EQ(MemoisedFileFingerprint("/nonexistent/vell/camconst.json"), 0u);
}

}  // namespace
}  // namespace vell
