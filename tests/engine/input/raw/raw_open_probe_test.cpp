#include "engine/input/raw/raw_open_probe.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <filesystem>

#include "engine/input/raw/dng_qualification.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

class RawOpenProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
  }

  std::string Write(const SyntheticDngOptions& options, const std::string& name = "capture.dng") {
    const std::string path = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  static SyntheticDngOptions Linear() {
    SyntheticDngOptions options;
    options.layout = SyntheticLayout::kLinearRaw;
    options.blackLevels = {64.0, 64.0, 64.0};
    options.whiteLevel = 65535;
    return options;
  }

  testing::TemporaryFolder scratch_{"vell-probe"};

  std::filesystem::path dir_;
};

TEST_F(RawOpenProbeTest, DescribesEachCfaKind) {
  struct Case {
    SyntheticLayout layout;
    const char* cfaKind;
    const char* family;
    std::int32_t qualification;  // colour mode
  };
  const Case cases[] = {
      {SyntheticLayout::kBayerRggb, "bayer", "standard_bayer", kDngMosaic},
      {SyntheticLayout::kBayerBggr, "bayer", "standard_bayer", kDngMosaic},
      {SyntheticLayout::kBayerGrbg, "bayer", "standard_bayer", kDngMosaic},
      {SyntheticLayout::kBayerGbrg, "bayer", "standard_bayer", kDngMosaic},
      {SyntheticLayout::kXTrans, "xtrans", "xtrans", kDngMosaic},
      {SyntheticLayout::kLinearRaw, "linear_rgb", "linear_rgb", kDngQualifiedLinearRgb},
  };
  for (const Case& c : cases) {
    SyntheticDngOptions options = c.layout == SyntheticLayout::kLinearRaw ? Linear() : SyntheticDngOptions{};
    options.layout = c.layout;
    options.width = 72;
    options.make = "Vellum  ";  // trailing blanks are dropped
    const std::string path = Write(options);
    const RawOpenResult r = OpenRawFile(path);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(QualifyDngForTechnicalDecoder(path, r, kDngQualifyColor).code, c.qualification);
    EXPECT_EQ(r.cfaKind, c.cfaKind);
    EXPECT_EQ(r.mosaicFamily, c.family);
    EXPECT_EQ(r.cameraMake, "Vellum");
    EXPECT_EQ(r.width, 72);
    EXPECT_EQ(r.rawHeight, 48);
    EXPECT_EQ(r.leftMargin, 0);
    EXPECT_TRUE(r.dngVersion && *r.dngVersion != 0);
    EXPECT_EQ(r.rawImageCount, 1);
    EXPECT_TRUE(r.dngColorMatricesValid);
    EXPECT_TRUE(r.dngHasBlack);
    EXPECT_FALSE(r.dngHasOpcodes);
  }
}

TEST_F(RawOpenProbeTest, TechnicalMonochromeDng) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kLinearRawMono;
  options.blackLevels = {0.0};
  options.whiteLevel = 65535;
  const std::string path = Write(options);
  const RawOpenResult r = OpenRawFile(path);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.samplesPerPixel, 1);
  EXPECT_EQ(r.cfaKind, "non_mosaic");
  EXPECT_EQ(QualifyDngForTechnicalDecoder(path, r, kDngQualifyTechnicalMono).code, kDngQualifiedTechnicalMono);
  EXPECT_EQ(QualifyDngForTechnicalDecoder(path, r, kDngQualifyColor).reason, "dng_channel_layout_unqualified");

  // Even an identity linearisation table keeps it out of the technical road.
  options.linearizationTable.resize(256);
  for (std::size_t i = 0; i < 256; ++i) options.linearizationTable[i] = static_cast<std::uint16_t>(i);
  const std::string linearised = Write(options, "linearised.dng");
  EXPECT_EQ(QualifyDngForTechnicalDecoder(linearised, OpenRawFile(linearised), kDngQualifyTechnicalMono).reason,
            "dng_technical_mono_linearization_unqualified");
}

TEST_F(RawOpenProbeTest, ExposureLevelsAndWhiteBalance) {
  SyntheticDngOptions options;
  options.asShotNeutral = std::array<double, 3>{0.5, 1.0, 0.8};
  options.exposureTime = 0.25;
  options.iso = 200;
  options.fNumber = 4.0;
  const RawOpenResult r = OpenRawFile(Write(options));
  ASSERT_TRUE(r.ok);
  EXPECT_DOUBLE_EQ(*r.shutter, 0.25);
  EXPECT_DOUBLE_EQ(*r.iso, 200.0);
  EXPECT_DOUBLE_EQ(*r.aperture, 4.0);
  EXPECT_EQ(r.whiteLevel, 16383u);
  EXPECT_EQ(r.bitDepth, 14);
  EXPECT_EQ(r.blackLevel, 256u);
  ASSERT_TRUE(r.asShotWhiteBalance);
  EXPECT_NEAR((*r.asShotWhiteBalance)[0], 2.0f, 1e-4f);
  EXPECT_NEAR((*r.asShotWhiteBalance)[2], 1.25f, 1e-4f);
  EXPECT_EQ((*r.asShotWhiteBalance)[3], 1.0f);
  EXPECT_TRUE(r.captureTime && *r.captureTime > 0);
  EXPECT_EQ(r.bitsPerSample, 16);
  EXPECT_EQ(r.sampleFormat, 1);
  EXPECT_EQ(r.samplesPerPixel, 1);
}

TEST_F(RawOpenProbeTest, BufferOpenMatchesFileOpen) {
  const std::string path = Write(Linear());
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  const RawOpenResult fromFile = OpenRawFile(path);
  const RawOpenResult fromBuffer = OpenRawBuffer("", bytes.data(), bytes.size());
  ASSERT_TRUE(fromBuffer.ok);
  EXPECT_EQ(fromBuffer.mosaicFamily, fromFile.mosaicFamily);
  EXPECT_EQ(fromBuffer.width, fromFile.width);

  EXPECT_EQ(OpenRawBuffer(path, nullptr, 10).reason, "empty_input");
  EXPECT_EQ(OpenRawBuffer(path, bytes.data(), 0).reason, "empty_input");
  const RawOpenResult missing = OpenRawFile((dir_ / "none.dng").string());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.reason, "open_failed");
  EXPECT_EQ(OpenRawFile("").reason, "open_failed");
}

TEST_F(RawOpenProbeTest, OpcodeListsAndUserCropReadFromTags) {
  // One WarpRectilinear with three planes: 48 * 3 + 20 parameter bytes.
  std::vector<std::uint8_t> params(164, 0);
  params[3] = 3;
  std::vector<std::uint8_t> body;
  testing::AppendDngOpcode(body, 1, 1, params);
  SyntheticDngOptions options = Linear();
  options.opcodeList3 = testing::FinishDngOpcodeList(body, 1);
  options.defaultUserCrop = std::array<double, 4>{0.1, 0.0, 1.0, 1.0};
  options.rawInSubIfd = true;
  RawOpenResult r = OpenRawFile(Write(options));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.dngHasOpcodes);
  EXPECT_TRUE(r.dngOpcodesSupported);
  EXPECT_TRUE(r.hasCrop);
  EXPECT_EQ(r.mosaicFamily, "linear_rgb");

  options.opcodeList3.push_back(0);  // one trailing byte
  r = OpenRawFile(Write(options, "trailing.dng"));
  EXPECT_FALSE(r.dngOpcodesSupported);
  EXPECT_EQ(QualifyDngForTechnicalDecoder("x.dng", r, kDngQualifyColor).reason, "dng_opcodes_unqualified");
}

TEST(DngOpcodeLists, SupportedForms) {
  auto list = [](std::uint32_t id, std::uint32_t flags, std::size_t paramBytes, std::uint32_t planes,
                 std::array<std::uint8_t, 4> version = {1, 3, 0, 0}) {
    std::vector<std::uint8_t> params(paramBytes, 0);
    if (paramBytes >= 4) params[3] = static_cast<std::uint8_t>(planes);
    std::vector<std::uint8_t> body;
    testing::AppendDngOpcode(body, id, flags, params, version);
    return testing::FinishDngOpcodeList(body, 1);
  };
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool supported;
  };
  const Case cases[] = {
      {list(1, 1, 68, 1), true},     // WarpRectilinear, one plane
      {list(1, 3, 164, 3), true},    // optional and preview-skippable
      {list(1, 1, 116, 2), false},   // two planes
      {list(1, 1, 164, 1), false},   // byte count for three planes, one declared
      {list(3, 1, 56, 0), true},     // FixVignetteRadial
      {list(3, 1, 60, 0), false},
      {list(3, 0, 56, 0), false},    // not optional
      {list(3, 5, 56, 0), false},    // unknown flag bits
      {list(2, 1, 56, 0), false},    // other opcode
      {list(3, 1, 56, 0, {1, 4, 0, 0}), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& b = cases[i].bytes;
    EXPECT_EQ(DngOpcodeListsSupported(0, 0, b.data(), b.size()), cases[i].supported) << i;
  }
  const auto good = list(3, 1, 56, 0);
  EXPECT_FALSE(DngOpcodeListsSupported(4, 0, good.data(), good.size()));  // a list 1 present
  const std::uint8_t zeroCount[20] = {};
  EXPECT_FALSE(DngOpcodeListsSupported(0, 0, zeroCount, sizeof zeroCount));
}

TEST(MosaicFamily, ByMakeAndExtension) {
  struct Case {
    const char* make;
    const char* path;
    std::uint32_t filters;
    const char* family;
  };
  const Case cases[] = {
      {"Canon", "a.cr2", 0, "non_mosaic"},
      {"Phase One", "a.iiq", 9, "xtrans"},
      {"Phase One", "a.iiq", 0x94949494u, "phase_one_bayer"},
      {"LEAF", "a.mos", 0x94949494u, "phase_one_bayer"},
      {"Hasselblad", "/x/A.FFF", 0x94949494u, "hasselblad_3fr_bayer"},
      {"Hasselblad", "/x/A.3FR", 0x94949494u, "hasselblad_3fr_bayer"},
      {"Hasselblad", "", 0x94949494u, "hasselblad_bayer"},
      {"Nikon", "a.nef", 0x16161616u, "standard_bayer"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyMosaicFamily(c.make, c.path, c.filters), c.family) << c.make;
}

}  // namespace
}  // namespace vell
