#include "engine/compute/cpu_apply_backend.h"

#include <cmath>
#include <cstddef>
#include <memory>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/compute/interface/spatial_source_map.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"
#include "project/records/lens_correction_settings.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

// Every operation the CPU backend does not run answers failure and resets
// what it hands back: output images released, sizes 0, flags false, code
// triples zero. A pre-filled output shows whether it was released.
class CpuAnswers : public ::testing::Test {
 protected:
  CpuApplyBackend backend;
  const cv::Mat image = cv::Mat(4, 6, CV_32FC3, cv::Scalar(0.5, 0.4, 0.3));
  const PerFrameApplyParams perFrame;
  const RollFrameProfile profile;
  const DensityResponseCurve curve;
  const AeResult ae;
  const FilmAnalysisSettings settings;
  const AdjustmentToneParams adjust;
  const GpuShaderProgram program;
  const std::string key = "display_key";
  cv::Mat out = Filled();
  cv::Mat second = Filled();
  int width = 7, height = 9;
  bool uploaded = true;

  static cv::Mat Filled() { return cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(1.0)); }

  // The answer was failure and every output was reset; refills them.
  bool Declined(bool answer) {
    const bool ok = !answer && out.empty() && second.empty() && width == 0 && height == 0 && !uploaded;
    out = Filled();
    second = Filled();
    width = 7;
    height = 9;
    uploaded = true;
    return ok;
  }
  bool Declined(const TextureHandle& handle) { return Declined(handle != nullptr); }
  bool ImageOnly(bool answer) {
    second.release();
    width = height = 0;
    uploaded = false;
    return Declined(answer);
  }
  bool TextureOnly(const TextureHandle& handle) {
    out.release();
    second.release();
    uploaded = false;
    return Declined(handle);
  }
};

TEST_F(CpuAnswers, IdentityAndCapabilities) {
  EXPECT_FALSE(backend.IsGpu());
  EXPECT_EQ(backend.BackendName(), "cpu");
  EXPECT_EQ(backend.UnavailableReason(), "cpu_backend");
  EXPECT_TRUE(backend.SupportsDensityLlf());
  EXPECT_EQ(backend.OcioShaderOption(), 0);
  EXPECT_FALSE(backend.ReservedOperation4());
  EXPECT_FALSE(backend.ReservedOperation5());
  backend.NotifyDeviceEvent("device_removed");
  const GpuMemoryBudget budget = backend.QueryMemoryBudget();
  EXPECT_FALSE(budget.available || budget.unifiedMemory);
  EXPECT_EQ(budget.recommendedWorkingSetBytes + budget.currentAllocatedBytes + budget.maxBufferBytes, 0u);
  EXPECT_FALSE(backend.CanAllocateBuffer(1));
  const GpuPurgeReport purge = backend.PurgeGpuResources(2);
  EXPECT_EQ(purge.releasedBytes + purge.retainedBytes + purge.allocatedBytesBefore + purge.allocatedBytesAfter, 0u);
  EXPECT_EQ(purge.releasedObjects, 0u);
  for (const std::int32_t depth : {10, 16}) {
    EXPECT_FALSE(backend.HasDpxAdxStage(depth));
    EXPECT_FALSE(backend.HasDpxAdxExport(depth));
  }
  backend.CompileOcioDisplayPrograms(key, program);
  backend.CompileCineonPrograms(key, program, 2.2f);
  backend.CompileAcesDisplayPrograms(key, program, program);
  EXPECT_FALSE(backend.HasOcioDisplay(key));
  EXPECT_FALSE(backend.HasCineonPrograms(key));
  EXPECT_EQ(backend.CineonCompileFailure(key), "");
  EXPECT_FALSE(backend.HasAcesDisplayPrograms(key));
  EXPECT_FALSE(backend.HasAcesRgb16Programs(key));
  EXPECT_FALSE(backend.HasAcesExportPrograms(key));
  EXPECT_FALSE(backend.HasKeyedExportPrograms(key));
  EXPECT_FALSE(backend.HasKeyedRgb16ExportPrograms(key));
  EXPECT_FALSE(backend.HasKeyedHdrPrograms(key));
  EXPECT_FALSE(backend.HasHdrPreviewPrograms(key));
  EXPECT_FALSE(backend.HasPerforationComposite());
  EXPECT_FALSE(backend.HasPositivePipelines());
  EXPECT_FALSE(backend.HasDisplayTexturePipeline());
  EXPECT_FALSE(backend.SupportsTextureExit());
  EXPECT_FALSE(backend.SupportsDisplayShader());
  EXPECT_EQ(backend.InputProfileCompile(program), nullptr);
}

TEST_F(CpuAnswers, ImageOperationsReleaseTheirOutputs) {
  const BalancedShadowGainLut lut;
  const RenderRegion region;
  const float triple[3] = {1.0f, 1.0f, 1.0f};
  const cv::Mat donor(4, 6, CV_32FC4, cv::Scalar::all(0.5));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatHighlightSafety(image, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatChainInput(image, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatToneLut(image, lut, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatGamutSafety(image, 0, 1, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatRoiTile(image, region, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatRgbaMask(image, donor, triple, out)));
  EXPECT_TRUE(ImageOnly(backend.ApplyKeyedInputProfile(image, nullptr, out, triple)));
  EXPECT_TRUE(ImageOnly(backend.ApplyKeyedDisplay(image, key, out, kKeyedDisplayGamutSafety)));
  EXPECT_TRUE(ImageOnly(backend.AcesAdjustF32(image, &adjust, out)));
  EXPECT_TRUE(ImageOnly(backend.DisplayCurveF32(image, nullptr, out)));
  EXPECT_TRUE(ImageOnly(backend.HdrBaseF32(image, out)));
  EXPECT_TRUE(ImageOnly(backend.DownloadGpuImage(nullptr, out)));
  EXPECT_TRUE(ImageOnly(backend.PositiveLocalApply(image, nullptr, triple, out, 0.5f, 0.5f)));
  EXPECT_TRUE(ImageOnly(backend.ReadbackTexture(nullptr, 4, 4, out)));
  EXPECT_TRUE(ImageOnly(backend.TextureProbeReadback(nullptr, 4, 4, out)));
  EXPECT_TRUE(ImageOnly(backend.TextureRgb8ExportReadback(nullptr, 4, 4, out)));
  EXPECT_TRUE(ImageOnly(backend.AvifRgb12Quantize(image, out, 3)));
  EXPECT_TRUE(ImageOnly(backend.DpxAdx10Stage(image, out, &region)));
  EXPECT_TRUE(ImageOnly(backend.DpxAdx16Stage(image, out, nullptr)));
  width = height = 0;
  uploaded = false;
  EXPECT_TRUE(Declined(backend.UhdrGainmapStage(image, image, out, second)));
  width = height = 0;
  uploaded = false;
  EXPECT_TRUE(Declined(backend.AppleGainmapStage(image, image, out, second)));
}

TEST_F(CpuAnswers, FusedExportsReleaseTheirOutputs) {
  const auto reset = [this] {
    width = height = 0;
    uploaded = false;
  };
  reset();
  EXPECT_TRUE(Declined(backend.ExportPerFrameUhdrGainmap(key, image, perFrame, nullptr, false, true, 2, out, second,
                                                         nullptr)));
  reset();
  EXPECT_TRUE(Declined(backend.ExportRollUhdrGainmap(key, image, profile, curve, ae, settings, nullptr, false, false,
                                                     0, out, second, nullptr)));
  reset();
  EXPECT_TRUE(Declined(backend.ExportPerFrameAppleGainmap(key, image, perFrame, nullptr, false, false, 0, out,
                                                          second, nullptr)));
  reset();
  EXPECT_TRUE(Declined(backend.ExportRollAppleGainmap(key, image, profile, curve, ae, settings, nullptr, false, false,
                                                      0, out, second, nullptr)));
  const auto imageOnly = [this](bool answer) { return ImageOnly(answer); };
  EXPECT_TRUE(imageOnly(backend.ExportPerFrameDisplayRgb12(key, image, perFrame, &adjust, true, false, 1, out,
                                                           nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportRollDisplayRgb12(key, image, profile, curve, ae, settings, nullptr, false,
                                                       false, 0, out, nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportPerFrameDpxAdx10(image, perFrame, false, false, 0, out, nullptr, nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportPerFrameDpxAdx16(image, perFrame, false, false, 0, out, nullptr, nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportRollDpxAdx10(image, profile, curve, ae, settings, false, false, 0, out,
                                                   nullptr, nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportRollDpxAdx16(image, profile, curve, ae, settings, false, false, 0, out,
                                                   nullptr, nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportPerFrameDisplayFloat(key, image, perFrame, false, false, 0, out, nullptr,
                                                           nullptr)));
  EXPECT_TRUE(imageOnly(backend.ExportRollDisplayFloat(key, image, profile, curve, ae, settings, false, false, 0,
                                                       out, nullptr, nullptr)));
}

TEST_F(CpuAnswers, TexturesAreEmptyWithZeroSizesAndProbesZeroTheirCodes) {
  const RenderRegion region;
  EXPECT_TRUE(TextureOnly(backend.DisplayTex(key, image, &width, &height)));
  EXPECT_TRUE(TextureOnly(backend.PositiveP3PqHdrPresent(key, image, &width, &height)));
  EXPECT_TRUE(TextureOnly(backend.AdjustedAdxHdrPreview(key, image, false, false, 1, &width, &height, nullptr,
                                                        &region)));
  EXPECT_TRUE(TextureOnly(backend.RgbDisplayTex(key, image, false, false, 0, &width, &height, nullptr)));
  EXPECT_TRUE(TextureOnly(backend.LinearRgbDisplayTex(key, image, false, false, 0, &width, &height, nullptr)));
  EXPECT_TRUE(TextureOnly(backend.Rgb8DisplayTex(key, cv::Mat(4, 6, CV_8UC3), false, false, 0, &width, &height,
                                                 nullptr)));
  EXPECT_TRUE(TextureOnly(backend.PerFrameCineonTex(key, image, perFrame, false, false, 0, &width, &height, nullptr,
                                                    nullptr)));
  EXPECT_TRUE(TextureOnly(backend.RollCineonTex(key, image, profile, curve, ae, settings, false, false, 0, &width,
                                                &height, nullptr, nullptr)));
  // Null size pointers are allowed.
  EXPECT_EQ(backend.DisplayTex(key, image, nullptr, nullptr), nullptr);

  const FilmApplyOptions options;
  const std::string source = "source";
  const auto texture = [this](const TextureHandle& handle) {
    out.release();
    second.release();
    return Declined(handle);
  };
  EXPECT_TRUE(texture(backend.HdrPreviewPerFrame(key, image, perFrame, false, false, 0, &width, &height, nullptr,
                                                 nullptr, &source, &uploaded, options)));
  EXPECT_TRUE(texture(backend.HdrPreviewRoll(key, image, profile, curve, ae, settings, false, false, 0, &width,
                                             &height, nullptr, nullptr, &source, &uploaded, options)));

  float codes[3] = {1.0f, 2.0f, 3.0f};
  EXPECT_FALSE(backend.ProbePerFrameCineonCodes(key, image, perFrame, false, false, 0, 1, 1, codes, nullptr,
                                                nullptr));
  EXPECT_EQ(codes[0] + codes[1] + codes[2], 0.0f);
  codes[0] = codes[1] = codes[2] = 5.0f;
  EXPECT_FALSE(backend.ProbeRollCineonCodes(key, image, profile, curve, ae, settings, false, false, 0, 1, 1, codes,
                                            nullptr, nullptr));
  EXPECT_EQ(codes[0] + codes[1] + codes[2], 0.0f);
  std::uint32_t histogram[768] = {};
  EXPECT_FALSE(backend.SamplePerFrameAdxCodes(key, image, perFrame, false, false, 0, histogram, nullptr, nullptr));
  EXPECT_FALSE(backend.SampleRollAdxCodes(key, image, profile, curve, ae, settings, false, false, 0, histogram,
                                          nullptr, nullptr));
  EXPECT_FALSE(backend.DisplayHistogramTrailing(nullptr, 4, 4, histogram));
  cv::Mat untouched = Filled();
  EXPECT_FALSE(backend.ApplyFusedDisplayChain(image, key, "second", nullptr, untouched, true));
  EXPECT_FALSE(untouched.empty());
}

// Records that later subsystems define (the perforation overlay and its
// composite request, the HDR base tone, the fused preview request) are only
// declared to the backend. The CPU backend
// never reads them, so their operations are called with a stand-in
// reference to zeroed storage.
template <typename Record>
const Record& Unread() {
  alignas(std::max_align_t) static const unsigned char storage[1024] = {};
  return *reinterpret_cast<const Record*>(storage);
}

TEST_F(CpuAnswers, OperationsOnRecordsOfLaterSubsystemsAnswerFailure) {
  const auto& overlay = Unread<PerforationMaskOverlay>();
  const auto& baseTone = Unread<HdrBaseTone>();
  const auto& fused = Unread<PreviewFusedRequest>();
  const TextureHandle texture(new int(1), [](void* p) { delete static_cast<int*>(p); });
  EXPECT_EQ(backend.PerforationCompositeFromRecord(texture, 4, 6, overlay), nullptr);
  EXPECT_EQ(backend.PerforationComposite(texture, 4, 6, Unread<PerforationCompositeRequest>()), nullptr);
  EXPECT_TRUE(ImageOnly(backend.DisplayOutputFloatPerforation(image, overlay, out)));

  const FilmApplyOptions options;
  std::uint32_t histogram[768] = {};
  const auto texture0 = [this](const TextureHandle& handle) {
    out.release();
    second.release();
    return Declined(handle);
  };
  EXPECT_TRUE(texture0(backend.ExportPerFrameDisplayTex(key, image, perFrame, false, false, 0, &width, &height,
                                                        &adjust, histogram, nullptr, true, baseTone, nullptr,
                                                        &uploaded, options)));
  EXPECT_TRUE(texture0(backend.ExportRollDisplayTex(key, image, profile, curve, ae, settings, false, false, 0, &width,
                                                    &height, nullptr, histogram, nullptr, true, baseTone, nullptr,
                                                    &uploaded, options)));
  EXPECT_TRUE(ImageOnly(backend.ExportPerFrameDisplayRgb16(key, image, perFrame, false, false, 0, out, nullptr,
                                                           nullptr, true, baseTone)));
  EXPECT_TRUE(ImageOnly(backend.ExportRollDisplayRgb16(key, image, profile, curve, ae, settings, false, false, 0, out,
                                                       nullptr, nullptr, false, baseTone)));
  EXPECT_TRUE(ImageOnly(backend.ExportPerFrameDisplayRgb8(key, image, perFrame, false, false, 0, &out, nullptr,
                                                          nullptr, false, baseTone)));
  EXPECT_TRUE(ImageOnly(backend.ExportRollDisplayRgb8(key, image, profile, curve, ae, settings, false, false, 0, &out,
                                                      nullptr, nullptr, false, baseTone)));
  // A null output is allowed.
  EXPECT_FALSE(backend.ExportPerFrameDisplayRgb8(key, image, perFrame, false, false, 0, nullptr, nullptr, nullptr,
                                                 false, baseTone));
  EXPECT_FALSE(backend.ExportRollDisplayRgb8(key, image, profile, curve, ae, settings, false, false, 0, nullptr,
                                             nullptr, nullptr, false, baseTone));

  // The fused preview renders leave their output as it was.
  const cv::Mat before = out.clone();
  const auto untouched = [&](bool answer) { return !answer && cv::norm(out, before, cv::NORM_INF) == 0.0; };
  EXPECT_TRUE(untouched(backend.RenderPreviewFusedBlackWhite(image, fused, BwApplyParams{}, nullptr, out)));
  EXPECT_TRUE(untouched(
      backend.RenderPreviewFusedRoll(image, fused, profile, curve, ae, settings, nullptr, options, out)));
  EXPECT_TRUE(untouched(
      backend.RenderPreviewFusedRollRgb16(key, image, fused, profile, curve, ae, settings, nullptr, out)));
}

// The one body of the lens geometry: checks, then the spatial map pass.
class SpatialMapRecorder final : public CpuApplyBackend {
 public:
  int calls = 0;
  SpatialSourceMap map;
  bool DisplayOutputFloatSpatialMap(const cv::Mat& image, const SpatialSourceMap& m, cv::Mat& output) override {
    ++calls;
    map = m;
    output = image.clone();
    return true;
  }
};

LensCorrectionSettings ManualRecipe(float amount) {
  LensCorrectionSettings recipe = testing::LensRecipe("manual", {0.0f, amount * 0.0025f, 0.0f, 0.0f}, 1.0f);
  recipe.manualAmount = amount;
  recipe.autoCrop = false;
  recipe.sourceUncorrected = true;
  return recipe;
}

TEST(ApplyLensGeometry, NothingToDoOrAnInvalidRecipeNeverReachesTheSpatialPass) {
  const cv::Mat image(30, 40, CV_32FC3, cv::Scalar::all(0.25));
  ASSERT_TRUE(IsValidLensGeometryRecipe(ManualRecipe(20.0f)));
  ASSERT_TRUE(IsValidLensGeometryRecipe(ManualRecipe(0.0f)));
  LensCorrectionSettings invalid = ManualRecipe(20.0f);
  invalid.zoom = 5.0f;
  const struct {
    const char* name;
    LensCorrectionSettings recipe;
    cv::Mat image;
  } cases[] = {
      {"mode off", testing::LensRecipe("off"), image},
      {"identity", ManualRecipe(0.0f), image},
      {"invalid", invalid, image},
      {"empty image", ManualRecipe(20.0f), cv::Mat()},
  };
  for (const auto& c : cases) {
    SpatialMapRecorder recorder;
    cv::Mat out(2, 2, CV_32FC3);
    EXPECT_FALSE(recorder.ApplyLensGeometry(c.image, c.recipe, out)) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_EQ(recorder.calls, 0) << c.name;
  }
  // The CPU backend has no spatial pass: a real correction is declined too.
  CpuApplyBackend cpu;
  cv::Mat out(2, 2, CV_32FC3);
  EXPECT_FALSE(cpu.ApplyLensGeometry(image, ManualRecipe(20.0f), out));
  EXPECT_TRUE(out.empty());
}

TEST(ApplyLensGeometry, BuildsTheRadialMapOfTheWholeImage) {
  SpatialMapRecorder recorder;
  const cv::Mat image(30, 40, CV_32FC3, cv::Scalar::all(0.25));
  LensCorrectionSettings recipe = ManualRecipe(-40.0f);
  cv::Mat out;
  ASSERT_TRUE(recorder.ApplyLensGeometry(image, recipe, out));
  ASSERT_EQ(recorder.calls, 1);
  const SpatialSourceMap& m = recorder.map;
  EXPECT_EQ(m.sourceWidth, 40);
  EXPECT_EQ(m.sourceHeight, 30);
  EXPECT_EQ(m.outputWidth, 40);
  EXPECT_EQ(m.outputHeight, 30);
  EXPECT_EQ(m.outputOriginX + m.outputOriginY + m.inputOriginX + m.inputOriginY, 0);
  EXPECT_EQ(m.projective, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  for (const SpatialRadialTerm& term : m.radial) {
    EXPECT_EQ(term.centerX, 19.5f);
    EXPECT_EQ(term.centerY, 14.5f);
    EXPECT_EQ(term.inverseScale, 1.0f);
    EXPECT_FLOAT_EQ(term.radiusNormaliser, 2.0f / 50.0f);
    EXPECT_EQ(term.k, recipe.radial);
    EXPECT_FLOAT_EQ(term.k[1], -0.1f);
  }
  EXPECT_EQ(m.samplesX, 1);
  EXPECT_EQ(m.samplesY, 1);
  EXPECT_EQ(m.edgeTolerance, 0);
}

}  // namespace
}  // namespace vell
