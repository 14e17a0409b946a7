#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "cache/roll/cache_write_authority.h"
#include "cache/roll/calibration_algorithm_version.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/roll_cache_manifest.h"
#include "tests/cache/cache_test_files.h"
#include "tests/cache/roll/fake_cache_write_coordinator.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

RollCacheManifest Sample() {
  RollCacheManifest m;
  m.ccmRef = "builtin_default";
  m.timing = "t=1";
  m.analysisLongEdge = 1536;
  m.demaskMethod = "m1";
  m.rollResponseAlgorithm = "spectral_v1";
  m.demaskActive = true;
  m.demaskScope = "selected";
  m.demaskSourceFrames = {0, 4};
  m.demaskProfileRev = 3;
  m.rollResident = false;
  m.perFrameMappingVersion = 2;
  RollCacheManifestFrame a;
  a.index = 0;
  a.calibSig = "sig0";
  a.thumbKey = "k0";
  a.thumbFile = "0000000000000001.png";
  a.viewerThumbKey = "v0";
  a.viewerThumbFile = "0000000000000002.png";
  a.autoGate.valid = true;
  a.autoGate.top = 1.5f;
  a.autoGate.inputIdentity = "gate-input";
  a.autoGate.algorithmVersion = 4;
  RollCacheManifestFrame b;
  b.index = 1;
  b.autoGate.valid = true;  // no input identity: not stored
  m.frames = {a, b};
  return m;
}

TEST(RollCacheManifest, NewRecordCarriesTheDefaults) {
  const RollCacheManifest m;
  EXPECT_EQ(m.cacheFormatVersion, 1);
  EXPECT_EQ(m.calibAlgoVersion, CurrentCalibrationAlgorithmVersion());
  EXPECT_EQ(m.displayCacheVersion, 10);
  EXPECT_EQ(m.rollResponseAlgorithm, "v5");
  EXPECT_EQ(m.demaskScope, "whole_roll");
  EXPECT_TRUE(m.rollResident);
  EXPECT_TRUE(m.perFrameResident);
  const std::string text = SerializeRollCacheManifest(m);
  EXPECT_EQ(text.find("perFrameMappingVersion"), std::string::npos);
  EXPECT_NE(text.find("\n    \"analysisLongEdge\": 0,\n    \"cacheFormatVersion\": 1,"), std::string::npos) << text;
}

TEST(RollCacheManifest, RoundTripsThroughItsText) {
  for (const RollCacheManifest& original : {RollCacheManifest(), Sample()}) {
    const std::string text = SerializeRollCacheManifest(original);
    RollCacheManifest back;
    back.timing = "to be replaced";
    std::string error;
    ASSERT_TRUE(ReadRollCacheManifest("", &back, &error, &text)) << error;
    RollCacheManifest expected = original;
    for (RollCacheManifestFrame& frame : expected.frames) {
      if (frame.autoGate.inputIdentity.empty()) frame.autoGate = AutoGateRecord{};
    }
    EXPECT_EQ(back, expected);
  }
  EXPECT_EQ(SerializeRollCacheManifest(Sample()).find("\"autoGate\""),
            SerializeRollCacheManifest(Sample()).rfind("\"autoGate\""));  // only the first frame has one
}

struct ReadCase {
  const char* label;
  std::string json;
  std::function<void(const RollCacheManifest&)> check;
};

TEST(RollCacheManifest, ReadsEveryKeyWithItsDefault) {
  const ReadCase cases[] = {
      {"empty_object", "{}",
       [](const RollCacheManifest& m) {
         EXPECT_EQ(m.cacheFormatVersion, 0);  // missing reads as 0, not 1
         EXPECT_EQ(m.calibAlgoVersion, 0);
         EXPECT_TRUE(m.rollResident);
         EXPECT_TRUE(m.perFrameResident);
         EXPECT_EQ(m.rollResponseAlgorithm, "v5");
         EXPECT_EQ(m.demaskScope, "whole_roll");
       }},
      {"resident_false", R"({"rollResident": false, "perFrameResident": 1})",
       [](const RollCacheManifest& m) {
         EXPECT_FALSE(m.rollResident);
         EXPECT_FALSE(m.perFrameResident);
       }},
      {"perframe", R"({"rollResponseAlgorithm": "perframe"})",
       [](const RollCacheManifest& m) { EXPECT_EQ(m.rollResponseAlgorithm, "v5"); }},
      {"unknown_algorithm", R"({"rollResponseAlgorithm": "v9"})",
       [](const RollCacheManifest& m) { EXPECT_EQ(m.rollResponseAlgorithm, "v5"); }},
      {"spectral", R"({"rollResponseAlgorithm": "spectral_v1"})",
       [](const RollCacheManifest& m) { EXPECT_EQ(m.rollResponseAlgorithm, "spectral_v1"); }},
      {"legacy", R"({"rollResponseAlgorithm": "legacy_v1"})",
       [](const RollCacheManifest& m) { EXPECT_EQ(m.rollResponseAlgorithm, "legacy_v1"); }},
      {"source_frames", R"({"demaskSourceFrames": [3, -1, "a", 5]})",
       [](const RollCacheManifest& m) {
         EXPECT_EQ(m.demaskSourceFrames, (std::vector<std::int32_t>{3, 5}));
       }},
      {"frame_without_index", R"({"frames": [{"calibSig": "s"}, 7]})",
       [](const RollCacheManifest& m) {
         ASSERT_EQ(m.frames.size(), 2u);
         EXPECT_EQ(m.frames[0].index, -1);
         EXPECT_EQ(m.frames[0].calibSig, "s");
         EXPECT_EQ(m.frames[1].index, -1);
       }},
      {"scope_not_text", R"({"demaskScope": 3, "analysisLongEdge": 2.5})",
       [](const RollCacheManifest& m) {
         EXPECT_EQ(m.demaskScope, "whole_roll");
         EXPECT_EQ(m.analysisLongEdge, 0);
       }},
  };
  for (const ReadCase& c : cases) {
    RollCacheManifest m;
    std::string error;
    ASSERT_TRUE(ReadRollCacheManifest("", &m, &error, &c.json)) << c.label << " " << error;
    SCOPED_TRACE(c.label);
    c.check(m);
  }
}

TEST(RollCacheManifest, GateNumberBeyondSinglePrecisionStillWritesAReadableManifest) {
  const std::string text = R"({"frames": [{"index": 0, "autoGate": {"valid": true, "top": 1e60, "left": 2.5,
                                                   "inputIdentity": "g"}}]})";
  RollCacheManifest m;
  std::string error;
  ASSERT_TRUE(ReadRollCacheManifest("", &m, &error, &text)) << error;
  ASSERT_EQ(m.frames.size(), 1u);
  EXPECT_TRUE(std::isinf(m.frames[0].autoGate.top));
  const std::string written = SerializeRollCacheManifest(m);
  EXPECT_NE(written.find("\"top\": null"), std::string::npos) << written;
  RollCacheManifest back;
  ASSERT_TRUE(ReadRollCacheManifest("", &back, &error, &written)) << error;
  EXPECT_EQ(back.frames[0].autoGate.top, 0.0f);
  EXPECT_EQ(back.frames[0].autoGate.left, 2.5f);
  EXPECT_EQ(back.frames[0].autoGate.inputIdentity, "g");
}

TEST(RollCacheManifest, ParseFailuresLeaveTheRecordAlone) {
  RollCacheManifest m = Sample();
  std::string error;
  const std::string array = "[1, 2]";
  EXPECT_FALSE(ReadRollCacheManifest("", &m, &error, &array));
  EXPECT_EQ(error, "manifest parse failed: no error occurred");
  const std::string broken = "{\"a\": ";
  EXPECT_FALSE(ReadRollCacheManifest("", &m, &error, &broken));
  EXPECT_EQ(error.rfind("manifest parse failed: ", 0), 0u);
  EXPECT_GT(error.size(), std::string("manifest parse failed: ").size());
  EXPECT_EQ(m, Sample());
}

TEST(RollCacheManifest, WrittenFileReadsBackAndIsReportedAsUsed) {
  testing::TemporaryFolder folder("vell-roll-manifest");
  const fs::path roll = folder / "p-0000000000000000.kestrine-cache";
  cache_test::FakeCacheWriteCoordinator coordinator;
  auto installed = CacheWriteAuthorityInstallation::Install(&coordinator);
  std::string error;
  ASSERT_TRUE(WriteRollCacheManifest(roll, Sample(), &error)) << error;
  EXPECT_EQ(coordinator.log->Count("AdmitWrite"), 1u);
  RollCacheManifest back;
  ASSERT_TRUE(ReadRollCacheManifest(roll, &back, &error)) << error;
  EXPECT_EQ(back.frames.size(), 2u);
  ASSERT_EQ(coordinator.log->used.size(), 1u);
  EXPECT_EQ(coordinator.log->used[0], RollCacheManifestPath(roll));
  installed->Retire();
}

TEST(RollCacheManifest, MissingAndOversizedFilesAreRefused) {
  testing::TemporaryFolder folder("vell-roll-manifest");
  const fs::path roll = folder / "r";
  RollCacheManifest m;
  std::string error;
  EXPECT_FALSE(ReadRollCacheManifest(roll, &m, &error));
  EXPECT_EQ(error, "open manifest failed: qt_error=5: No such file or directory");
  // A sparse 2 GB file is refused from its size.
  fs::create_directories(RollCacheDir(roll));
  cache_test::WriteFile(RollCacheManifestPath(roll), "{}");
  ASSERT_EQ(::truncate(RollCacheManifestPath(roll).c_str(), 2'000'000'000), 0);
  EXPECT_FALSE(ReadRollCacheManifest(roll, &m, &error));
  EXPECT_EQ(error, "manifest parse failed: manifest larger than 67108864 bytes");
}

}  // namespace
}  // namespace vell
