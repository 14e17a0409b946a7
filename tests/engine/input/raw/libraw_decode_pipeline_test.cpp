#include "engine/input/raw/libraw_decode_pipeline.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libraw/libraw.h>

#include <cstring>
#include <filesystem>

#include "engine/input/raw/dng_qualification.h"
#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/raw_decode_context.h"
#include "foundation/hashing/sha256.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_bayer_buffer.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/engine/input_icc_fixtures.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

class LibRawPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ClearRawInputEnvironment(env_);
    dir_ = scratch_.path();
  }

  std::string Write(const SyntheticDngOptions& options, const std::string& name = "capture.dng") {
    const std::string path = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  testing::ScopedEnvironment env_;
  testing::TemporaryFolder scratch_{"vell-pipe"};
  std::filesystem::path dir_;
};

TEST(PentaxPixelShift, Decisions) {
  constexpr unsigned kPentax = 49;
  EXPECT_TRUE(IsPentaxPixelShiftCapture(4, kPentax, 7, 0x94949494u, 3));
  EXPECT_FALSE(IsPentaxPixelShiftCapture(1, kPentax, 7, 0x94949494u, 3));
  EXPECT_FALSE(IsPentaxPixelShiftCapture(4, kPentax + 1, 7, 0x94949494u, 3));
  EXPECT_FALSE(IsPentaxPixelShiftCapture(4, kPentax, 4, 0x94949494u, 3));
  EXPECT_TRUE(IsMergedPentaxPixelShift(0, 1, kPentax, 7, 0, 4, true, "pentax_4shot_load_raw()"));
  EXPECT_FALSE(IsMergedPentaxPixelShift(0, 1, kPentax, 7, 0, 3, true, "pentax_4shot_load_raw()"));  // colors 3
  EXPECT_FALSE(IsMergedPentaxPixelShift(0, 1, kPentax, 7, 0, 4, true, "packed_load_raw()"));
  EXPECT_FALSE(IsMergedPentaxPixelShift(0, 1, kPentax, 7, 0, 4, false, "pentax_4shot_load_raw()"));
  EXPECT_FALSE(IsMergedPentaxPixelShift(-2, 1, kPentax, 7, 0, 4, true, "pentax_4shot_load_raw()"));
}

// Bytes in memory with a movable position.
class MemorySource : public RawByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Tell() override { return position_; }
  bool Seek(std::int64_t offset) override {
    if (offset < 0 || offset > static_cast<std::int64_t>(bytes_.size())) return false;
    position_ = offset;
    return true;
  }
  std::size_t Read(void* buffer, std::size_t n) override {
    const std::size_t got = std::min(n, bytes_.size() - static_cast<std::size_t>(position_));
    std::memcpy(buffer, bytes_.data() + position_, got);
    position_ += static_cast<std::int64_t>(got);
    reads_ += 1;
    return got;
  }
  int reads_ = 0;

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t position_ = 0;
};

// Packs 14-bit values 9 to every 16 bytes, little-endian bit order.
std::vector<std::uint8_t> PackC7Row(const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> row(values.size() / 9 * 16, 0);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::size_t bit = (k / 9) * 128 + 14 * (k % 9);
    for (int b = 0; b < 14; ++b) {
      if (values[k] & (1u << b)) row[(bit + static_cast<std::size_t>(b)) / 8] |= static_cast<std::uint8_t>(1u << ((bit + static_cast<std::size_t>(b)) % 8));
    }
  }
  return row;
}

TEST(PanasonicC7, TailRowsAreReadAndPositionRestored) {
  const int width = 18;
  const int height = 21;  // 5 rows left over after 16
  std::vector<std::uint8_t> file(100, 0xee);  // data starts at offset 100
  std::vector<std::vector<std::uint16_t>> expected;
  for (int r = 0; r < height; ++r) {
    std::vector<std::uint16_t> values(width);
    for (int k = 0; k < width; ++k) values[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>((r * 977 + k * 131) & 0x3fff);
    expected.push_back(values);
    const auto packed = PackC7Row(values);
    file.insert(file.end(), packed.begin(), packed.end());
  }
  MemorySource source(file);
  source.Seek(42);
  PanasonicC7Layout layout{14, width, height, static_cast<unsigned>(width * 2 + 4), 100,
                           static_cast<std::uint32_t>(width / 9 * 16 * height)};
  const int pitch = width + 2;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(pitch * height), 0);
  ASSERT_EQ(RepairPanasonicC7TailRows(layout, &source, image.data()), 0);
  EXPECT_EQ(source.Tell(), 42);
  EXPECT_EQ(source.reads_, 5);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(image[static_cast<std::size_t>(r * pitch)], 0) << r;  // untouched
  for (int r = 16; r < height; ++r) {
    for (int k = 0; k < width; ++k) {
      EXPECT_EQ(image[static_cast<std::size_t>(r * pitch + k)], expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)]);
    }
  }

  PanasonicC7Layout aligned = layout;
  aligned.rawHeight = 16;
  aligned.dataSize = static_cast<std::uint32_t>(width / 9 * 16 * 16);
  MemorySource untouched(file);
  EXPECT_EQ(RepairPanasonicC7TailRows(aligned, &untouched, image.data()), 0);
  EXPECT_EQ(untouched.reads_, 0);

  PanasonicC7Layout twelveBit = layout;
  twelveBit.bitsPerSample = 12;
  EXPECT_EQ(RepairPanasonicC7TailRows(twelveBit, &source, image.data()), -2);
  PanasonicC7Layout badSize = layout;
  badSize.dataSize += 1;
  EXPECT_EQ(RepairPanasonicC7TailRows(badSize, &source, image.data()), LIBRAW_DATA_ERROR);
  MemorySource shortFile(std::vector<std::uint8_t>(file.begin(), file.end() - 3));
  shortFile.Seek(7);
  EXPECT_EQ(RepairPanasonicC7TailRows(layout, &shortFile, image.data()), LIBRAW_IO_ERROR);
  EXPECT_EQ(shortFile.Tell(), 7);
}

TEST_F(LibRawPipelineTest, OpenUnpackAndProcessedImage) {
  SyntheticDngOptions options;
  options.layout = SyntheticLayout::kBayerGrbg;
  const std::string path = Write(options);
  VellLibRaw raw;
  std::string reason;
  ASSERT_EQ(OpenLibRawFile(raw, path, &reason, false), 0) << reason;
  EXPECT_TRUE(reason.empty());
  EXPECT_EQ(VisibleWidth(raw), 64);
  EXPECT_EQ(PixelsPerRawRow(raw), 64);
  EXPECT_EQ(CameraText(raw), "Vellum Synthetic One");
  EXPECT_EQ(RawCfaColor(raw, 0, 1), 0);  // GRBG: red at (0, 1)
  EXPECT_EQ(RawCfaColor(raw, 1, 0), 2);

  const libraw_compat::RawParamsSnapshot snapshot = libraw_compat::SaveRawParams(raw);
  RawDecodeProfile profile;
  ASSERT_EQ(UnpackRaw(raw, &profile), 0);
  EXPECT_EQ(profile.unpackCount, 1);
  cv::Mat display;
  DecodeProcessedRawImage(display, raw, snapshot, true, &profile, 1000);
  ASSERT_FALSE(display.empty());
  EXPECT_EQ(display.type(), CV_8UC3);
  EXPECT_EQ(display.size(), cv::Size(32, 24));  // half size
  EXPECT_GT(profile.peakPayloadBytes, 1000u + display.total() * 3);
  EXPECT_FALSE(libraw_compat::LibRawHasDngSdk());  // this build has no DNG SDK
}

TEST_F(LibRawPipelineTest, ProbesRefuseUnqualifiedDngs) {
  SyntheticDngOptions floatDng;
  floatDng.layout = SyntheticLayout::kLinearRaw;
  floatDng.bitsPerSample = 32;
  floatDng.sampleFormat = 3;
  floatDng.blackLevels = {0.0};
  VellLibRaw raw;
  std::string reason;
  EXPECT_NE(OpenLibRawFile(raw, Write(floatDng, "f.dng"), &reason, false), 0);
  EXPECT_FALSE(reason.empty());  // a refused DNG always names its reason

  SyntheticDngOptions linear;
  linear.layout = SyntheticLayout::kLinearRaw;
  linear.blackLevels = {64.0, 64.0, 64.0};
  linear.whiteLevel = 65535;
  linear.colorMatrix1 = testing::Matrix3x3{1, 2, 3, 2, 4, 6, 1, 1, 1};  // singular
  reason.clear();
  EXPECT_EQ(OpenLibRawFile(raw, Write(linear, "singular.dng"), &reason, false), LIBRAW_FILE_UNSUPPORTED);
  EXPECT_EQ(reason, "dng_color_matrix_invalid");

  reason.clear();
  const std::string text = (dir_ / "notes.txt").string();
  testing::WriteFileBytes(text, std::vector<std::uint8_t>(64, 'x'));
  EXPECT_NE(OpenLibRawFile(raw, text, &reason, false), 0);
  EXPECT_TRUE(reason.empty());  // not a DNG: the caller reports its own failure
  testing::WriteFileBytes((dir_ / "fake.dng").string(), std::vector<std::uint8_t>(64, 'x'));
  EXPECT_NE(OpenLibRawFile(raw, (dir_ / "fake.dng").string(), &reason, false), 0);
  EXPECT_EQ(reason, "dng_probe_failed");

  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(Write(SyntheticDngOptions{}, "b.dng"));
  reason.clear();
  EXPECT_EQ(OpenLibRawBuffer(raw, bytes.data(), bytes.size(), "", &reason, false), 0) << reason;
  EXPECT_TRUE(LibRawOpensAsCameraRaw("", bytes.data(), bytes.size()));
}

std::shared_ptr<InputIccRuntime> RawBindingRuntime(const std::string& make, const std::string& model,
                                                   std::int32_t whiteBalance) {
  auto profile = testing::ValidatedLinearRec2020Profile();
  InputColorRecipe recipe;
  recipe.raw.emplace();
  recipe.raw->sha256 = profile->sha256;
  recipe.raw->cameraMake = make;
  recipe.raw->cameraModel = model;
  recipe.raw->whiteBalance = whiteBalance;
  return VerifyInputIccProfileIdentity(recipe, profile, nullptr);
}

TEST_F(LibRawPipelineTest, LayoutChecksByContext) {
  SyntheticDngOptions bayer;
  SyntheticDngOptions xtrans;
  xtrans.layout = SyntheticLayout::kXTrans;
  xtrans.width = 72;
  SyntheticDngOptions linear;
  linear.layout = SyntheticLayout::kLinearRaw;
  linear.blackLevels = {64.0, 64.0, 64.0};
  linear.whiteLevel = 65535;
  SyntheticDngOptions noNeutral;
  noNeutral.asShotNeutral.reset();
  const std::string bayerPath = Write(bayer, "bayer.dng");
  const std::string xtransPath = Write(xtrans, "xtrans.dng");
  const std::string linearPath = Write(linear, "linear.dng");
  const std::string noNeutralPath = Write(noNeutral, "noneutral.dng");

  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  auto photo = DeriveRawDecodeContext(primary, 1);
  auto spectral = DeriveRawDecodeContext(primary, 3);
  auto camera = std::make_shared<RawDecodeContext>(BuildPrimaryRawDecodeContext(10));
  RawDecodeContext bound = primary;
  bound.inputColorRecipe = RawBindingRuntime("", "Synthetic One", kInputWhiteBalanceMetadata);
  RawDecodeContext wrongModel = primary;
  wrongModel.inputColorRecipe = RawBindingRuntime("Vellum", "Synthetic Two", kInputWhiteBalanceUnity);

  struct Case {
    const char* name;
    const std::string* path;
    const RawDecodeContext* context;
    const char* reason;  // empty: passes
  };
  const Case cases[] = {
      {"no context", &linearPath, nullptr, ""},
      {"default intent", &linearPath, &primary, ""},
      {"photo bayer", &bayerPath, photo.get(), ""},
      {"photo xtrans skips the cell test", &xtransPath, photo.get(), ""},
      {"photo linear dng", &linearPath, photo.get(), ""},
      {"spectral linear dng", &linearPath, spectral.get(), "spectral_native_layout_unqualified"},
      {"camera rgb linear dng", &linearPath, camera.get(), "input_color_native_rgb_requires_mosaic_raw"},
      {"camera rgb bayer", &bayerPath, camera.get(), ""},
      {"binding with empty make", &bayerPath, &bound, ""},
      {"binding for another model", &bayerPath, &wrongModel, "input_icc_camera_mismatch"},
      {"metadata wb missing", &noNeutralPath, &bound, "input_icc_metadata_wb_unavailable"},
  };
  for (const Case& c : cases) {
    VellLibRaw raw;
    std::string reason;
    ASSERT_EQ(OpenLibRawFile(raw, *c.path, &reason, false), 0) << c.name << ": " << reason;
    RawOriginalProgram program;
    const bool ok = CheckRawLayoutForContext(raw, c.context, program, &reason);
    EXPECT_EQ(ok, std::string(c.reason).empty()) << c.name;
    if (!ok) {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
    EXPECT_EQ(program.mosaicKind, *c.path == linearPath ? 4 : 3) << c.name;
    if (c.context != nullptr) {
      EXPECT_EQ(program.inputColorRecipeKey, c.context->inputColorRecipeKey) << c.name;
    }
  }

  // A photo decode records the as-shot white balance.
  VellLibRaw raw;
  std::string reason;
  ASSERT_EQ(OpenLibRawFile(raw, bayerPath, &reason, false), 0);
  RawOriginalProgram program;
  ASSERT_TRUE(CheckRawLayoutForContext(raw, photo.get(), program, &reason)) << reason;
  EXPECT_TRUE(program.metadataWhiteBalanceAvailable);
  EXPECT_NEAR(program.metadataWhiteBalance[0], 2.0f, 1e-3f);  // neutral 0.5, 1, 0.7
  EXPECT_EQ(program.sourceIntent, 1);
}

}  // namespace
}  // namespace vell
