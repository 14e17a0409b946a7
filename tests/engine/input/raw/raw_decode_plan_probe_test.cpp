#include "engine/input/raw/raw_decode_plan_probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_bayer_buffer.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

// Every developer switch the plan reads, unset for the test's scope.
class CleanRawEnvironment {
 public:
  CleanRawEnvironment() {
    for (const char* name : {"KESTRINE_CAMCONST_JSON", "KESTRINE_RAW_CONTENT_AUTO_WB", "KESTRINE_BAYER_DEMOSAIC",
                             "KESTRINE_LIBRAW_HALF", "KESTRINE_REDUCED_HALF_BAYER_CELLS", "KESTRINE_RAW_INPUT",
                             "KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL"}) {
      env.Unset(name);
    }
  }
  testing::ScopedEnvironment env;
};

std::vector<std::uint8_t> EncodeBlock(const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
  cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
  return testing::EncodeLosslessJpeg(image);
}

class RawDecodePlanProbeTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, SyntheticDngOptions options) {
    const std::string path = dir_.File(name);
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }
  static SyntheticDngOptions Options(SyntheticLayout layout, int width = 64, int height = 48) {
    SyntheticDngOptions options;
    options.layout = layout;
    options.width = width;
    options.height = height;
    return options;
  }
  static SyntheticDngOptions LosslessLinear(int width, int height) {
    SyntheticDngOptions options = Options(SyntheticLayout::kLinearRaw, width, height);
    options.blackLevels = {0.0};
    options.whiteLevel = 65535;
    options.tileWidth = 32;
    options.tileHeight = 32;
    options.blockEncoder = EncodeBlock;
    return options;
  }

  CleanRawEnvironment clean_;
  testing::TempDir dir_;
};

TEST_F(RawDecodePlanProbeTest, BayerFamiliesOfEveryPhase) {
  struct Case {
    SyntheticLayout layout;
    bool lossless;
    std::uint32_t mode;
  };
  const Case cases[] = {
      {SyntheticLayout::kBayerRggb, false, kRawDecodePackedDngBayer},
      {SyntheticLayout::kBayerBggr, false, kRawDecodePackedDngBayer},
      {SyntheticLayout::kBayerGrbg, false, kRawDecodePackedDngBayer},
      {SyntheticLayout::kBayerGbrg, false, kRawDecodePackedDngBayer},
      {SyntheticLayout::kBayerRggb, true, kRawDecodeLosslessDngBayer},
      {SyntheticLayout::kBayerGbrg, true, kRawDecodeLosslessDngBayer},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    SyntheticDngOptions options = Options(c.layout, 64, 48);
    if (c.lossless) {
      options.tileWidth = 32;
      options.tileHeight = 16;
      options.blockEncoder = EncodeBlock;
    }
    const std::string path = Write("bayer" + std::to_string(index++) + ".dng", options);
    const RawDecodePlan plan = ProbeRawDecodePlan(path);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.width, 64);
    EXPECT_EQ(plan.height, 48);
    EXPECT_EQ(plan.rawBytes, 64u * 48u * 2u);
    EXPECT_FALSE(plan.exactRowStride);
    EXPECT_EQ(plan.extraWorkingBytes, 0u);
    EXPECT_FALSE(plan.tiledLinearDng);
    EXPECT_FALSE(plan.phaseOneIq4Qualified);
    EXPECT_EQ(plan.fourColorBytes, 0u);
    EXPECT_EQ(plan.halfCellCount, 0u);
  }
}

TEST_F(RawDecodePlanProbeTest, ActiveAreaGivesTheVisibleSizeAndTheWholeMosaicBytes) {
  SyntheticDngOptions options = Options(SyntheticLayout::kBayerGrbg, 80, 60);
  options.activeArea = std::array<std::uint32_t, 4>{4, 6, 56, 76};  // top, left, bottom, right
  const RawDecodePlan plan = ProbeRawDecodePlan(Write("area.dng", options));
  EXPECT_EQ(plan.mode, kRawDecodePackedDngBayer);
  EXPECT_EQ(plan.width, 70);
  EXPECT_EQ(plan.height, 52);
  EXPECT_EQ(plan.rawBytes, 80u * 60u * 2u);
}

TEST_F(RawDecodePlanProbeTest, SwitchesThatForbidRegionalBayerDecodes) {
  const std::string path = Write("rggb.dng", Options(SyntheticLayout::kBayerRggb));
  ASSERT_EQ(ProbeRawDecodePlan(path).mode, kRawDecodePackedDngBayer);
  const std::string camconst = dir_.File("camconst.json");
  std::ofstream(camconst) << "{\"camera_constants\": []}";
  const std::pair<const char*, std::string> switches[] = {
      {"KESTRINE_BAYER_DEMOSAIC", "libraw"},
      {"KESTRINE_BAYER_DEMOSAIC", "vng"},
      {"KESTRINE_CAMCONST_JSON", camconst},
      {"KESTRINE_RAW_CONTENT_AUTO_WB", "on"},
      {"KESTRINE_RAW_INPUT", "camera-native"},  // codes 0 to 2: no regional family
      {"KESTRINE_RAW_INPUT", "sensor-clean"},
  };
  for (const auto& [name, value] : switches) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    testing::ScopedEnvironment env;
    env.Set(name, value);
    const RawDecodePlan plan = ProbeRawDecodePlan(path);
    EXPECT_EQ(plan.mode, kRawDecodeWhole);
    EXPECT_EQ(plan.width, 0);
    EXPECT_EQ(plan.rawBytes, 0u);
  }
}

TEST_F(RawDecodePlanProbeTest, XTransAndUncompressedLinearDngsHaveNoRegionalFamily) {
  const RawDecodePlan xtrans = ProbeRawDecodePlan(Write("xtrans.dng", Options(SyntheticLayout::kXTrans, 72, 48)));
  EXPECT_EQ(xtrans.mode, kRawDecodeWhole);
  EXPECT_EQ(xtrans.width, 0);
  SyntheticDngOptions linear = Options(SyntheticLayout::kLinearRaw);
  const RawDecodePlan plain = ProbeRawDecodePlan(Write("linear.dng", linear));
  EXPECT_EQ(plain.mode, kRawDecodeWhole);
  EXPECT_FALSE(plain.tiledLinearDng);
  EXPECT_EQ(plain.width, 0);
}

TEST_F(RawDecodePlanProbeTest, LosslessLinearDngIsMarkedForTheTileReader) {
  const std::string path = Write("lossless-linear.dng", LosslessLinear(96, 64));
  const RawDecodePlan plan = ProbeRawDecodePlan(path);
  EXPECT_EQ(plan.mode, kRawDecodeWhole);
  EXPECT_TRUE(plan.tiledLinearDng);
  EXPECT_EQ(plan.width, 96);
  EXPECT_EQ(plan.height, 64);
  EXPECT_EQ(plan.rawBytes, 0u);
  EXPECT_EQ(plan.extraWorkingBytes, 0u);

  // A Bayer demosaic switch does not matter to the tiled route.
  {
    testing::ScopedEnvironment env;
    env.Set("KESTRINE_BAYER_DEMOSAIC", "libraw");
    EXPECT_TRUE(ProbeRawDecodePlan(path).tiledLinearDng);
  }
  // A camera-constants file, another colour-space code, a photographic
  // intent or an odd size all take the route away.
  {
    testing::ScopedEnvironment env;
    env.Set("KESTRINE_CAMCONST_JSON", dir_.File("missing.json"));
    const RawDecodePlan p = ProbeRawDecodePlan(path);
    EXPECT_EQ(p.mode, kRawDecodeWhole);
    EXPECT_FALSE(p.tiledLinearDng);
  }
  {
    testing::ScopedEnvironment env;
    env.Set("KESTRINE_RAW_INPUT", "rt-rec2020");
    EXPECT_FALSE(ProbeRawDecodePlan(path).tiledLinearDng);
  }
  std::string reason;
  auto photo = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentPhotoMetadataWb, &reason);
  if (photo != nullptr) {
    EXPECT_FALSE(ProbeRawDecodePlan(path, photo.get()).tiledLinearDng);
  }
  const RawDecodeContext primary = BuildPrimaryRawDecodeContext(8);
  EXPECT_TRUE(ProbeRawDecodePlan(path, &primary).tiledLinearDng);
  EXPECT_FALSE(ProbeRawDecodePlan(Write("odd.dng", LosslessLinear(95, 64))).tiledLinearDng);
}

TEST_F(RawDecodePlanProbeTest, FailuresGiveTheEmptyPlan) {
  const std::string bayer = Write("bayer.dng", Options(SyntheticLayout::kBayerRggb));
  const std::string text = dir_.File("notes.dng");
  std::ofstream(text) << "not a camera file";
  for (const std::string& path : {dir_.File("missing.dng"), text, std::string()}) {
    SCOPED_TRACE(path);
    const RawDecodePlan plan = ProbeRawDecodePlan(path);
    EXPECT_EQ(plan.mode, kRawDecodeWhole);
    EXPECT_EQ(plan.width, 0);
    EXPECT_EQ(plan.height, 0);
  }
  // A context built under other switches no longer validates.
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  ASSERT_EQ(ProbeRawDecodePlan(bayer, &context).mode, kRawDecodePackedDngBayer);
  testing::ScopedEnvironment env;
  env.Set("KESTRINE_LIBRAW_HALF", "1");
  const RawDecodePlan stale = ProbeRawDecodePlan(bayer, &context);
  EXPECT_EQ(stale.mode, kRawDecodeWhole);
  EXPECT_EQ(stale.width, 0);
}

TEST_F(RawDecodePlanProbeTest, ClassifiesAnOpenedBayerBuffer) {
  VellLibRaw processor;
  testing::SyntheticBayerBuffer buffer;
  buffer.width = 40;
  buffer.height = 30;
  buffer.layout = SyntheticLayout::kBayerGbrg;
  ASSERT_EQ(testing::OpenSyntheticBayerBuffer(processor, buffer), 0);
  RawDecodePlan plan;
  plan.fourColorBytes = 7;  // overwritten
  ClassifyRegionalRawDecoder(plan, processor, 8);
  EXPECT_EQ(plan.mode, kRawDecodeUnpackedBayer);
  EXPECT_EQ(plan.width, 40);
  EXPECT_EQ(plan.height, 30);
  EXPECT_EQ(plan.rawBytes, 40u * 30u * 2u);
  EXPECT_EQ(plan.fourColorBytes, 0u);
  // Codes 0 to 2 take no regional family.
  ClassifyRegionalRawDecoder(plan, processor, 2);
  EXPECT_EQ(plan.mode, kRawDecodeWhole);
  EXPECT_EQ(plan.width, 0);
}

// The special estimates, for facts no synthetic file can produce.
TEST(RawDecodePlanEstimatesTest, PhaseOneHalfCellAndFourColorRules) {
  CleanRawEnvironment clean;
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);

  RawPlanFacts iq4;
  iq4.model = "IQ4 150MP";
  iq4.decoderName = "phase_one_load_raw_c()";
  iq4.rawCount = 1;
  iq4.width = 14204;
  iq4.height = 10652;
  RawDecodePlan phaseOne;
  phaseOne.mode = kRawDecodePhaseOneCorrectedBayer;
  phaseOne.width = iq4.width;
  phaseOne.height = iq4.height;

  RawPlanFacts big;
  big.decoderName = "packed_dng_load_raw()";
  big.dngVersion = 0x01040000;
  big.rawCount = 1;
  big.rawWidth = 8193;
  big.rawHeight = 8192;
  RawDecodePlan packed;
  packed.mode = kRawDecodePackedDngBayer;
  packed.width = 8192;
  packed.height = 8192;

  RawPlanFacts arq;
  arq.decoderName = "sony_arq_load_raw()";
  arq.colors = 4;
  arq.rawCount = 1;
  arq.width = arq.imageWidth = 6000;
  arq.height = arq.imageHeight = 4000;
  arq.rawWidth = 6048;
  arq.rawHeight = 4024;
  RawPlanFacts pentax = arq;
  pentax.decoderName = "pentax_4shot_load_raw()";
  pentax.makerIndex = static_cast<std::uint32_t>(libraw_compat::kMakerPentax);
  pentax.pentaxQuality = 7;
  pentax.pixelShiftOption = true;

  struct Case {
    const char* name;
    RawDecodePlan plan;
    RawPlanFacts facts;
    const RawDecodeContext* context;
    const char* env;
    bool iq4;
    std::uint64_t halfCells;
    std::uint64_t fourColor;
  };
  RawPlanFacts iq4Dng = iq4;
  iq4Dng.dngVersion = 1;
  RawPlanFacts iq4Odd = iq4;
  iq4Odd.height = 10651;
  RawDecodePlan phaseOneOdd = phaseOne;
  phaseOneOdd.height = 10651;
  RawPlanFacts smallSensor = big;
  smallSensor.rawHeight = 8190;  // 8193 x 8190 < 2^26
  RawPlanFacts pentaxNoOption = pentax;
  pentaxNoOption.pixelShiftOption = false;
  RawPlanFacts arqCropped = arq;
  arqCropped.imageWidth = 3000;
  RawPlanFacts otherCode = big;
  otherCode.cameraColorSpace = 6;
  RawDecodePlan lossless = packed;
  lossless.mode = kRawDecodeLosslessDngBayer;
  const std::uint64_t cells = 4097ull * 4096ull;
  const Case cases[] = {
      {"iq4", phaseOne, iq4, &context, nullptr, true, 0, 0},
      {"iq4 without context", phaseOne, iq4, nullptr, nullptr, false, 0, 0},
      {"iq4 dng", phaseOne, iq4Dng, &context, nullptr, false, 0, 0},
      {"iq4 odd height", phaseOneOdd, iq4Odd, &context, nullptr, false, 0, 0},
      {"iq4 user quality", phaseOne, iq4, &context, "KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL", false, 0, 0},
      {"half cells", packed, big, &context, nullptr, false, cells, 0},
      {"half cells without context", packed, big, nullptr, nullptr, false, 0, 0},
      {"half cells small sensor", packed, smallSensor, &context, nullptr, false, 0, 0},
      {"half cells half switch", packed, big, &context, "KESTRINE_REDUCED_HALF_BAYER_CELLS", false, 0, 0},
      {"half cells other code", packed, otherCode, &context, nullptr, false, 0, 0},
      {"half cells lossless family", lossless, big, &context, nullptr, false, 0, 0},
      {"arq", RawDecodePlan{}, arq, &context, nullptr, false, 0, 6048ull * 4024ull * 8ull},
      {"pentax", RawDecodePlan{}, pentax, &context, nullptr, false, 0, 6048ull * 4040ull * 8ull},
      {"pentax without option", RawDecodePlan{}, pentaxNoOption, &context, nullptr, false, 0, 0},
      {"arq cropped image", RawDecodePlan{}, arqCropped, &context, nullptr, false, 0, 0},
      {"arq auto white balance", RawDecodePlan{}, arq, &context, "KESTRINE_RAW_CONTENT_AUTO_WB", false, 0, 0},
      {"arq without context", RawDecodePlan{}, arq, nullptr, nullptr, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnvironment env;
    if (c.env != nullptr) env.Set(c.env, "1");
    RawDecodePlan plan = c.plan;
    AddSpecialRawDecodeEstimates(plan, c.facts, c.context);
    EXPECT_EQ(plan.phaseOneIq4Qualified, c.iq4);
    EXPECT_EQ(plan.halfCellCount, c.halfCells);
    EXPECT_EQ(plan.fourColorBytes, c.fourColor);
    if (c.fourColor != 0) {
      EXPECT_EQ(plan.width, 6000);
      EXPECT_EQ(plan.height, 4000);
    }
  }
}

}  // namespace
}  // namespace vell
