#include "engine/input/area_planned_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/flatfield/flat_field_correction.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/raw_routes/full_raw_decoder.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/engine/synthetic_flat_field.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

using testing::SyntheticDngOptions;
using testing::SyntheticLayout;

CcmMatrix Diagonal(float value) { return {value, 0, 0, 0, value, 0, 0, 0, value}; }

// What one call hands back.
struct Outcome {
  cv::Mat image;
  std::string identityOrReason;
  InputDecodeReport report;
  AreaDecodeTimings timings;
  cv::Mat rawRows;
};

class AreaPlannedDecodeTest : public ::testing::Test {
 protected:
  AreaPlannedDecodeTest() {
    for (const char* name :
         {"KESTRINE_CAMCONST_JSON", "KESTRINE_RAW_CONTENT_AUTO_WB", "KESTRINE_BAYER_DEMOSAIC", "KESTRINE_LIBRAW_HALF",
          "KESTRINE_REDUCED_HALF_BAYER_CELLS", "KESTRINE_RAW_INPUT", "KESTRINE_POST_CCM_MIN_FLOOR",
          "KESTRINE_BYPASS_KESTRINE_CCM"}) {
      env_.Unset(name);
    }
  }

  static SyntheticDngOptions Options(int width, int height) {
    SyntheticDngOptions options;
    options.layout = SyntheticLayout::kBayerRggb;
    options.width = width;
    options.height = height;
    options.asShotNeutral = std::array<double, 3>{1.0, 1.0, 1.0};
    return options;
  }
  // Every site of a colour at one level: a flat scene.
  static SyntheticDngOptions FlatOptions(int width, int height, std::uint16_t red, std::uint16_t green,
                                         std::uint16_t blue) {
    SyntheticDngOptions options = Options(width, height);
    options.samples.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int colour = testing::SyntheticCfaColor(options, y, x);
        options.samples[static_cast<std::size_t>(y) * width + x] = colour == 0 ? red : colour == 1 ? green : blue;
      }
    }
    return options;
  }
  std::string Write(const std::string& name, const SyntheticDngOptions& options) {
    const std::string path = dir_.File(name);
    std::string error;
    EXPECT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;
    return path;
  }

  static Outcome Decode(const std::string& path, int target, bool lanczos, const FrameSourceContext& source = {},
                        const CcmMatrix& ccm = Diagonal(1.0f), const AreaDecodeHooks& hooks = {},
                        const std::vector<std::uint8_t>* bytes = nullptr) {
    Outcome o;
    o.identityOrReason = "stale";
    o.rawRows = cv::Mat(3, 3, CV_8UC1, cv::Scalar(7));
    const TechnicalNormalizationParams normalization{ccm, 0};
    o.image = DecodeAreaPlannedSource(path, bytes ? bytes->data() : nullptr, bytes ? bytes->size() : 0, target,
                                      normalization, source, hooks, &o.identityOrReason, &o.report, &o.timings,
                                      &o.rawRows, lanczos);
    return o;
  }

  // The decoder's developed rows of the whole frame, at half resolution.
  static cv::Mat WholeRows(const std::string& path, const RawDecodeContext* context = nullptr) {
    std::string reason;
    auto decoder = OpenFullRawDecoder(path, &reason, nullptr, context);
    if (!decoder) return {};
    cv::Mat rows;
    if (!ReadFullRawRows(*decoder, 0, decoder->outputHeight, &rows, &reason)) return {};
    return rows;
  }

  static double MaxDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e30;
    return cv::norm(a, b, cv::NORM_INF);
  }

  testing::ScopedEnvironment env_;
  testing::TempDir dir_;
};

TEST(AreaPlannedSizes, OutputSizesNeverExceedTheSourceAndFollowTheirMode) {
  struct Case {
    int rows, columns, target;
    bool lanczos;
    cv::Size expected;
  };
  const Case cases[] = {
      {4000, 6000, 1500, true, {1500, 1000}},   // the frame of a 24 MP camera
      {4000, 6000, 1500, false, {1500, 1000}},
      {6000, 4000, 1500, true, {1000, 1500}},   // portrait
      {2000, 3000, 5000, true, {3000, 2000}},   // larger target: the full source
      {2000, 3000, 3000, false, {3000, 2000}},
      {999, 1000, 500, true, {500, 499}},       // 499.5 truncated
      {999, 1000, 500, false, {500, 500}},      // 499.5 rounded
      {1, 1000, 10, true, {10, 1}},             // at least one row
      {2000, 3000, 1000, true, {1000, 666}},    // the long edge exactly at the target
      {2000, 3000, 0, true, {}},
      {0, 3000, 100, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.columns) + " -> " + std::to_string(c.target));
    EXPECT_EQ(AreaPlannedOutputSize(c.rows, c.columns, c.target, c.lanczos), c.expected);
  }
}

TEST(AreaPlannedSizes, PlansCoverEveryOutputRowWithUnitWeight) {
  // 2002 rows at 3 source rows per output row round to 667 output rows: the
  // last source row falls outside every output row, and the plan still forms.
  const AreaRowPlan area = BuildAreaRowPlan(2002, 667, 3.0);
  ASSERT_EQ(area.size(), 2002u);
  std::vector<double> areaSums(667, 0.0);
  for (const AreaRowWeight& entry : area) {
    for (int slot = 0; slot < 2; ++slot) {
      if (entry.row[slot] >= 0) areaSums[static_cast<std::size_t>(entry.row[slot])] += entry.weight[slot];
    }
  }
  for (double sum : areaSums) EXPECT_NEAR(sum, 1.0, 1e-5);

  const LanczosRowPlan lanczos = BuildLanczosRowPlan(300, 128);
  ASSERT_EQ(lanczos.size(), 300u);
  std::vector<double> lanczosSums(128, 0.0);
  for (const auto& entries : lanczos) {
    for (const auto& [row, weight] : entries) lanczosSums[static_cast<std::size_t>(row)] += weight;
  }
  for (double sum : lanczosSums) EXPECT_NEAR(sum, 1.0, 1e-5);

  EXPECT_TRUE(BuildAreaRowPlan(100, 50, 0.5).empty());
  EXPECT_TRUE(BuildAreaRowPlan(100, 50, std::nan("")).empty());
  EXPECT_TRUE(BuildAreaRowPlan(40, 50, 1.0).empty());
  EXPECT_TRUE(BuildLanczosRowPlan(40, 50).empty());
  EXPECT_TRUE(BuildLanczosRowPlan(40, 0).empty());
}

TEST_F(AreaPlannedDecodeTest, ThreeToTwoFrameReducesToTheTargetOrStaysWhole) {
  // 600 x 400 sensor: the decoder's half-resolution rows are 300 x 200.
  const std::string path = Write("frame.dng", Options(600, 400));
  struct Case {
    int target;
    bool lanczos;
    cv::Size expected;
  };
  for (const Case& c : {Case{150, true, {150, 100}}, Case{150, false, {150, 100}}, Case{1000, true, {300, 200}},
                        Case{1000, false, {300, 200}}, Case{300, true, {300, 200}}}) {
    SCOPED_TRACE(std::to_string(c.target) + (c.lanczos ? " lanczos" : " area"));
    const Outcome o = Decode(path, c.target, c.lanczos);
    ASSERT_FALSE(o.image.empty()) << o.identityOrReason;
    EXPECT_EQ(o.image.type(), CV_32FC3);
    EXPECT_EQ(o.image.size(), c.expected);
  }
}

TEST_F(AreaPlannedDecodeTest, FlatSceneStaysFlatAtItsNormalisedValue) {
  const std::string path = Write("flat.dng", FlatOptions(200, 136, 3000, 5000, 2000));
  // The developed value of the flat scene, from the decoder itself.
  const cv::Mat whole = WholeRows(path);
  ASSERT_FALSE(whole.empty());
  const cv::Vec3f developed = whole.at<cv::Vec3f>(10, 10);
  const float developedPeak = std::max({developed[0], developed[1], developed[2]});
  ASSERT_GT(developedPeak, 0.1f);
  ASSERT_LT(developedPeak, 1.0f);

  struct Case {
    const char* name;
    float ccmScale;
    bool shutter;
    float shutterFactor;
    float expectedScale;  // of the developed value
  };
  const float big = 4.0f / developedPeak;  // peak after the CCM: 4
  const Case cases[] = {
      {"below 1: kept", 0.5f, false, 1.0f, 0.5f},
      {"above 1: divided by the peak", big, false, 1.0f, 1.0f / developedPeak},
      {"scan shutter: not divided, scaled", big, true, 0.5f, big * 0.5f},
  };
  for (const Case& c : cases) {
    FrameSourceContext source;
    source.scanShutterNormalised = c.shutter;
    source.scanShutterFactor = c.shutterFactor;
    for (bool lanczos : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (lanczos ? " lanczos" : " area"));
      const Outcome o = Decode(path, 37, lanczos, source, Diagonal(c.ccmScale));
      ASSERT_FALSE(o.image.empty()) << o.identityOrReason;
      std::vector<cv::Mat> channels;
      cv::split(o.image, channels);
      for (int k = 0; k < 3; ++k) {
        double low = 0.0, high = 0.0;
        cv::minMaxLoc(channels[k], &low, &high);
        const double expected = developed[k] * c.expectedScale;
        EXPECT_NEAR(low, expected, 2e-5 * std::max(1.0, expected)) << k;
        EXPECT_NEAR(high, expected, 2e-5 * std::max(1.0, expected)) << k;
      }
    }
  }
}

TEST_F(AreaPlannedDecodeTest, ChunkedResultEqualsTheWholeFrameResizedTheSameWay) {
  // The default scene is a gradient, different per colour; 151 rows leave a
  // short last chunk.
  const std::string path = Write("gradient.dng", Options(250, 302));
  const cv::Mat whole = WholeRows(path);
  ASSERT_EQ(whole.size(), cv::Size(125, 151));
  const CcmMatrix ccm{1.2f, -0.1f, 0.0f, -0.1f, 1.1f, 0.0f, 0.0f, -0.1f, 1.3f};
  cv::Mat normalized = whole.clone();
  const float peak = NormalizeRowChunk(normalized, {ccm, 0}, FrameSourceContext{}, 8, false);
  if (peak > 1.0f) normalized *= 1.0 / peak;

  struct Case {
    int target;
    bool lanczos;
  };
  for (const Case& c : {Case{60, true}, Case{60, false}, Case{97, true}, Case{97, false}, Case{151, true}}) {
    SCOPED_TRACE(std::to_string(c.target) + (c.lanczos ? " lanczos" : " area"));
    const Outcome o = Decode(path, c.target, c.lanczos, {}, ccm);
    ASSERT_FALSE(o.image.empty()) << o.identityOrReason;
    cv::Mat expected;
    cv::resize(normalized, expected, o.image.size(), 0, 0, c.lanczos ? cv::INTER_LANCZOS4 : cv::INTER_AREA);
    // Float sums in another order: well below one 16-bit step.
    EXPECT_LT(MaxDifference(o.image, expected), 2e-5);
  }
}

TEST_F(AreaPlannedDecodeTest, RefusalsNameTheirReasonAndLeaveAnEmptyImage) {
  const std::string path = Write("refusals.dng", Options(64, 48));
  const std::string xtrans = Write("xtrans.dng", [] {
    SyntheticDngOptions options;
    options.layout = SyntheticLayout::kXTrans;
    options.width = 72;
    options.height = 48;
    return options;
  }());
  const std::string missing = dir_.File("missing.nef");
  const std::string text = dir_.File("notes.txt");
  ASSERT_TRUE(testing::WriteFileBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'R', 'A', 'W'}));
  std::string why;
  const auto spectral = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentSpectralNative, &why);
  ASSERT_NE(spectral, nullptr) << why;
  const auto photo = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentPhotoMetadataWb, &why);
  ASSERT_NE(photo, nullptr) << why;

  struct Case {
    const char* name;
    std::function<void(FrameSourceContext&)> change;
    std::string path;
    int target;
    const char* floorSwitch;
    const char* reason;
    bool beforeReport;  // refused before the report and the timings are touched
  };
  const auto declining = [](const std::string&, SpectralSourceBytes&, std::int32_t, const TechnicalNormalizationParams&,
                            const FrameSourceContext&, const AreaDecodeHooks&) { return false; };
  const Case cases[] = {
      {"frozen spectral input changed", [](FrameSourceContext& s) { s.spectralMismatch = "scan_shutter_source_changed"; },
       path, 100, nullptr, "spectral_source_identity_changed", true},
      {"spectral identity without provider", [](FrameSourceContext& s) { s.spectralIdentity = "roll-7"; }, path, 100,
       nullptr, "spectral_source_identity_changed", true},
      {"spectral provider declines",
       [&](FrameSourceContext& s) {
         s.spectralIdentity = "roll-7";
         s.spectralProvider = declining;
       },
       path, 100, nullptr, "spectral_source_identity_changed", true},
      {"lens geometry",
       [](FrameSourceContext& s) {
         s.lensCorrection = testing::LensRecipe("manual", {0.0f, 0.01f, 0.0f, 0.0f});
       },
       path, 100, nullptr, "lens_geometry_requires_complete_source", false},
      {"zero target", nullptr, path, 0, nullptr, "invalid_target_edge", false},
      {"negative target", nullptr, path, -5, nullptr, "invalid_target_edge", false},
      {"black and white", [](FrameSourceContext& s) { s.greyMode = 1; }, path, 100, nullptr,
       "black_white_not_row_bounded", false},
      {"trichrome", [](FrameSourceContext& s) { s.trichromeComposite = true; }, path, 100, nullptr,
       "trichrome_not_raw_row_bounded", false},
      {"flat field requested, none bound", [](FrameSourceContext& s) { s.flatFieldRequested = true; }, path, 100,
       nullptr, "flat_field_unresolved", false},
      {"flat field bound without calibration",
       [](FrameSourceContext& s) { s.flatField = std::make_shared<FlatFieldCorrection>(); }, path, 100, nullptr,
       "flat_field_unresolved", false},
      {"spectral native, photo working source",
       [&](FrameSourceContext& s) {
         s.rawContext = spectral;
         s.photoWorkingSource = true;
       },
       path, 100, nullptr, "spectral_native_source_domain_mismatch", false},
      {"spectral native, spectral exclusion",
       [&](FrameSourceContext& s) {
         s.rawContext = spectral;
         s.spectralExclusion = true;
       },
       path, 100, nullptr, "spectral_native_source_domain_mismatch", false},
      {"photo intent, photo working source",
       [&](FrameSourceContext& s) {
         s.rawContext = photo;
         s.photoWorkingSource = true;
       },
       path, 100, nullptr, "photo_working_source_domain_mismatch", false},
      {"post-CCM floor on", nullptr, path, 100, "1", "post_ccm_min_floor_not_row_bounded", false},
      {"missing file", nullptr, missing, 100, nullptr, "open_failed", false},
      {"not a RAW", nullptr, text, 100, nullptr, "not_raw_input", false},
      {"x-trans mosaic", nullptr, xtrans, 100, nullptr, "unsupported_cfa", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnvironment env;
    if (c.floorSwitch != nullptr) env.Set("KESTRINE_POST_CCM_MIN_FLOOR", c.floorSwitch);
    FrameSourceContext source;
    if (c.change) c.change(source);
    Outcome o;
    o.identityOrReason = "stale";
    o.report.peakBytes = 77;
    o.timings.resampling = 5.0;
    o.rawRows = cv::Mat(2, 2, CV_16UC1);
    o.image = DecodeAreaPlannedSource(c.path, nullptr, 0, c.target, {}, source, {}, &o.identityOrReason, &o.report,
                                      &o.timings, &o.rawRows, true);
    EXPECT_TRUE(o.image.empty());
    EXPECT_EQ(o.identityOrReason, c.reason);
    EXPECT_TRUE(o.rawRows.empty());
    EXPECT_FALSE(o.report.decoded);
    if (c.beforeReport) {
      EXPECT_EQ(o.report.peakBytes, 77u);
      EXPECT_EQ(o.timings.resampling, 5.0);
      EXPECT_EQ(o.timings.total, 0.0);
    } else {
      EXPECT_EQ(o.report.reason, c.reason);
      EXPECT_EQ(o.report.peakBytes, 0u);
      EXPECT_EQ(o.timings.resampling, 0.0);
      EXPECT_GT(o.timings.total, 0.0);
    }
  }
}

TEST_F(AreaPlannedDecodeTest, FloorSwitchSparesSourcesThatAreNeverRescaled) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  const std::string path = Write("floor.dng", Options(64, 48));
  std::string why;
  const auto photo = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentPhotoMetadataWb, &why);
  ASSERT_NE(photo, nullptr) << why;
  struct Case {
    const char* name;
    std::function<void(FrameSourceContext&)> change;
  };
  const Case cases[] = {
      {"scan shutter", [](FrameSourceContext& s) { s.scanShutterNormalised = true; }},
      {"linear capture scale", [](FrameSourceContext& s) { s.linearRawCaptureScale = true; }},
      {"photo working source", [](FrameSourceContext& s) { s.photoWorkingSource = true; }},
      {"photo intent", [&](FrameSourceContext& s) { s.rawContext = photo; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSourceContext source;
    c.change(source);
    const Outcome o = Decode(path, 16, true, source, Diagonal(8.0f));
    ASSERT_FALSE(o.image.empty()) << o.identityOrReason;
    // None of them is divided by its peak, which the CCM put above 1.
    double high = 0.0;
    cv::minMaxLoc(o.image.reshape(1), nullptr, &high);
    EXPECT_GT(high, 1.0);
  }
}

TEST_F(AreaPlannedDecodeTest, SpectralNativeKeepsCameraLinearValues) {
  const std::string path = Write("spectral.dng", Options(96, 64));
  std::string why;
  FrameSourceContext source;
  source.rawContext = DeriveRawDecodeContext(BuildPrimaryRawDecodeContext(8), kRawIntentSpectralNative, &why);
  ASSERT_NE(source.rawContext, nullptr) << why;
  const Outcome plain = Decode(path, 48, true, source, Diagonal(1.0f));
  const Outcome withCcm = Decode(path, 48, true, source, Diagonal(6.0f));
  ASSERT_FALSE(plain.image.empty()) << plain.identityOrReason;
  ASSERT_FALSE(withCcm.image.empty()) << withCcm.identityOrReason;
  // Neither the CCM nor a rescale touches the camera-linear rows.
  EXPECT_EQ(MaxDifference(plain.image, withCcm.image), 0.0);
  cv::Mat expected;
  cv::resize(WholeRows(path, source.rawContext.get()), expected, plain.image.size(), 0, 0, cv::INTER_LANCZOS4);
  EXPECT_LT(MaxDifference(plain.image, expected), 2e-5);
}

TEST_F(AreaPlannedDecodeTest, SpectralProviderConfirmsAndMaySubstituteTheSource) {
  const std::string first = Write("first.dng", FlatOptions(64, 48, 3000, 3000, 3000));
  const std::string second = Write("second.dng", FlatOptions(64, 48, 9000, 9000, 9000));
  const std::vector<std::uint8_t> secondBytes = testing::ReadFileBytes(second);
  ASSERT_FALSE(secondBytes.empty());

  FrameSourceContext source;
  source.spectralIdentity = "roll-7";
  source.scanShutterNormalised = true;  // keep absolute values comparable
  int calls = 0;
  source.spectralProvider = [&](const std::string& path, SpectralSourceBytes& bytes, std::int32_t target,
                                const TechnicalNormalizationParams& normalization, const FrameSourceContext& context,
                                const AreaDecodeHooks& hooks) {
    ++calls;
    EXPECT_EQ(path, first);
    EXPECT_EQ(bytes.data, nullptr);
    EXPECT_EQ(target, 20);
    EXPECT_EQ(normalization.ccm, Diagonal(1.0f));
    EXPECT_EQ(context.spectralIdentity, "roll-7");
    EXPECT_TRUE(static_cast<bool>(hooks.canceled));
    auto held = std::make_shared<const std::vector<std::uint8_t>>(secondBytes);
    bytes.data = held->data();
    bytes.size = held->size();
    bytes.holder = held;
    return true;
  };
  AreaDecodeHooks hooks;
  hooks.canceled = [] { return false; };
  const Outcome substituted = Decode(first, 20, true, source, Diagonal(1.0f), hooks);
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(substituted.image.empty()) << substituted.identityOrReason;

  FrameSourceContext plain;
  plain.scanShutterNormalised = true;
  const Outcome expected = Decode(second, 20, true, plain);
  const Outcome original = Decode(first, 20, true, plain);
  EXPECT_LT(MaxDifference(substituted.image, expected.image), 1e-6);
  EXPECT_GT(MaxDifference(substituted.image, original.image), 0.1);
}

TEST_F(AreaPlannedDecodeTest, CancellationStopsAtTheNextQuestionWithAnEmptyImage) {
  // 100 source rows: four chunks.
  const std::string path = Write("cancel.dng", Options(120, 200));
  // Questions: 1 before opening, 2 after opening, 3 to 6 before each chunk,
  // 7 before finishing.
  for (int cancelAt : {1, 2, 3, 5, 7}) {
    SCOPED_TRACE(cancelAt);
    int asked = 0;
    AreaDecodeHooks hooks;
    hooks.canceled = [&] { return ++asked >= cancelAt; };
    const Outcome o = Decode(path, 30, cancelAt % 2 == 1, {}, Diagonal(1.0f), hooks);
    EXPECT_TRUE(o.image.empty());
    EXPECT_EQ(o.identityOrReason, "canceled");
    EXPECT_EQ(o.report.reason, "canceled");
    EXPECT_FALSE(o.report.decoded);
    EXPECT_TRUE(o.rawRows.empty());
    EXPECT_GT(o.timings.total, 0.0);
    // Nothing more is done once the answer was yes.
    EXPECT_EQ(asked, cancelAt);
  }
  int asked = 0;
  AreaDecodeHooks counting;
  counting.canceled = [&] {
    ++asked;
    return false;
  };
  EXPECT_FALSE(Decode(path, 30, true, {}, Diagonal(1.0f), counting).image.empty());
  EXPECT_EQ(asked, 7);
}

TEST_F(AreaPlannedDecodeTest, SuccessFillsReportTimingsIdentityAndRawRows) {
  SyntheticDngOptions options = Options(400, 300);
  const std::string path = Write("report.dng", options);
  const std::vector<std::uint16_t> samples = testing::SyntheticSceneSamples(options);

  const Outcome o = Decode(path, 100, true);
  ASSERT_FALSE(o.image.empty()) << o.identityOrReason;
  ASSERT_EQ(o.image.size(), cv::Size(100, 75));

  EXPECT_EQ(o.identityOrReason.rfind("ordinary_bayer_half_rows_v1|", 0), 0u) << o.identityOrReason;
  EXPECT_EQ(o.identityOrReason.find("flat_field"), std::string::npos);

  // The raw samples of the read window, as written.
  ASSERT_EQ(o.rawRows.type(), CV_16UC1);
  ASSERT_EQ(o.rawRows.size(), cv::Size(400, 300));
  for (int y : {0, 151, 299}) {
    for (int x : {0, 3, 398}) EXPECT_EQ(o.rawRows.at<std::uint16_t>(y, x), samples[y * 400 + x]) << y << "," << x;
  }

  const InputDecodeReport& r = o.report;
  EXPECT_TRUE(r.decoded);
  EXPECT_TRUE(r.reason.empty());
  EXPECT_TRUE(r.rawRoute);
  EXPECT_TRUE(r.directSensorDecode);
  EXPECT_EQ(r.sourceLayout, 3u);
  EXPECT_EQ(r.unpackCount, 1);
  const std::uint64_t outputBytes = 100u * 75u * 12u;
  const std::uint64_t mosaicBytes = 400u * 300u * 2u;
  const std::uint64_t chunkBytes = 32u * 200u * 12u;
  const std::uint64_t resizedBytes = 32u * 100u * 12u;
  EXPECT_EQ(r.outputBytes, outputBytes);
  EXPECT_EQ(r.rawBufferBytes, mosaicBytes);
  EXPECT_EQ(r.inputBytes, testing::ReadFileBytes(path).size());
  // Output, a chunk, the decoder's mosaic with its band, the resized chunk
  // and the handed-out raw rows; far below holding the developed frame.
  EXPECT_EQ(r.peakBytes, outputBytes + chunkBytes + (mosaicBytes + chunkBytes) + resizedBytes + mosaicBytes);
  EXPECT_LT(r.peakBytes - mosaicBytes, mosaicBytes + 200u * 150u * 12u);

  const AreaDecodeTimings& t = o.timings;
  EXPECT_GT(t.decode, 0.0);
  EXPECT_GE(t.decode, r.openMs + r.unpackMs);
  EXPECT_GT(t.resampling, 0.0);
  EXPECT_GE(t.ccm, 0.0);
  EXPECT_GE(t.scale, 0.0);
  EXPECT_GE(t.total, t.ccm + t.scale + t.resampling);
  EXPECT_EQ(t.grey, 0.0);
  EXPECT_EQ(t.floor, 0.0);

  // Without rawRowsOut the plane is neither copied nor counted.
  InputDecodeReport lean;
  std::string identity;
  const TechnicalNormalizationParams none;
  ASSERT_FALSE(DecodeAreaPlannedSource(path, nullptr, 0, 100, none, {}, {}, &identity, &lean, nullptr, nullptr, true)
                   .empty());
  EXPECT_EQ(lean.peakBytes, r.peakBytes - mosaicBytes);
  EXPECT_EQ(identity, o.identityOrReason);
}

TEST_F(AreaPlannedDecodeTest, FlatFieldCorrectsEveryChunkAndNamesItselfInTheIdentity) {
  const std::string path = Write("flat-field.dng", Options(64, 48));
  const RawDecodeContext context = BuildPrimaryRawDecodeContext(8);
  auto calibration = testing::UniformBayerFlatField(64, 48, 2.0f, context.IdentityDigest());
  std::string message;
  ASSERT_TRUE(ValidateFlatFieldCalibration(*calibration, &message)) << message;

  FrameSourceContext plain;
  plain.rawContext = std::make_shared<RawDecodeContext>(context);
  plain.scanShutterNormalised = true;  // absolute values
  FrameSourceContext corrected = plain;
  corrected.flatFieldRequested = true;
  auto binding = std::make_shared<FlatFieldCorrection>();
  binding->calibration = calibration;
  corrected.flatField = binding;

  const Outcome a = Decode(path, 20, false, plain);
  const Outcome b = Decode(path, 20, false, corrected);
  ASSERT_FALSE(a.image.empty()) << a.identityOrReason;
  ASSERT_FALSE(b.image.empty()) << b.identityOrReason;
  EXPECT_LT(MaxDifference(a.image * 2.0, b.image), 1e-5);
  EXPECT_NE(a.identityOrReason, b.identityOrReason);
  EXPECT_NE(b.identityOrReason.find("|flat_field_corrected_v1"), std::string::npos);
  EXPECT_TRUE(b.report.flatFieldApplied);
}

TEST_F(AreaPlannedDecodeTest, MemoryDecodeMatchesTheFileAndNeedsBytes) {
  const std::string path = Write("memory.dng", Options(160, 120));
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  const CcmMatrix ccm{1.1f, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f, 0.0f, 0.0f, 1.0f};
  const Outcome fromFile = Decode(path, 50, true, {}, ccm);
  ASSERT_FALSE(fromFile.image.empty()) << fromFile.identityOrReason;

  std::string identity;
  InputDecodeReport report;
  AreaDecodeTimings timings;
  cv::Mat rawRows;
  const cv::Mat fromMemory = DecodeAreaPlannedFromMemory(path, bytes.data(), bytes.size(), 1, ccm, {}, 50, {},
                                                         &identity, &report, &timings, &rawRows);
  ASSERT_FALSE(fromMemory.empty()) << identity;
  EXPECT_EQ(MaxDifference(fromMemory, fromFile.image), 0.0);
  EXPECT_EQ(identity, fromFile.identityOrReason);
  EXPECT_EQ(report.inputBytes, bytes.size());
  EXPECT_EQ(MaxDifference(rawRows, fromFile.rawRows), 0.0);

  for (std::size_t size : {std::size_t{0}, bytes.size()}) {
    SCOPED_TRACE(size);
    identity = "stale";
    rawRows = cv::Mat(2, 2, CV_16UC1);
    const std::uint8_t* data = size == 0 ? bytes.data() : nullptr;
    EXPECT_TRUE(DecodeAreaPlannedFromMemory(path, data, size, 1, ccm, {}, 50, {}, &identity, nullptr, nullptr,
                                            &rawRows)
                    .empty());
    EXPECT_EQ(identity, "empty_source_buffer");
    EXPECT_TRUE(rawRows.empty());
  }
}

TEST_F(AreaPlannedDecodeTest, ConcurrentCallsShareNothing) {
  const std::string path = Write("threads.dng", Options(240, 160));
  const Outcome serial = Decode(path, 50, true);
  ASSERT_FALSE(serial.image.empty()) << serial.identityOrReason;
  std::vector<Outcome> results(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = Decode(path, 50, i % 2 == 0); });
  }
  for (std::thread& thread : threads) thread.join();
  const Outcome area = Decode(path, 50, false);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MaxDifference(results[i].image, i % 2 == 0 ? serial.image : area.image), 0.0);
    EXPECT_EQ(results[i].identityOrReason, serial.identityOrReason);
  }
}

}  // namespace
}  // namespace vell
