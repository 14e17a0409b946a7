#include "engine/compute/interface/apply_backend.h"

#include <cmath>

#include <opencv2/core/mat.hpp>

#include "engine/compute/interface/spatial_source_map.h"
#include "project/records/lens_correction_settings.h"

namespace vell {
namespace {

// The failure answer of an operation with one output image.
bool Decline(cv::Mat& output) {
  output.release();
  return false;
}

bool Decline(cv::Mat& first, cv::Mat& second) {
  first.release();
  second.release();
  return false;
}

TextureHandle DeclineTexture(int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  return {};
}

TextureHandle DeclineTexture(int* width, int* height, bool* uploaded) {
  if (uploaded) *uploaded = false;
  return DeclineTexture(width, height);
}

bool DeclineProbe(float* codes) {
  if (codes) codes[0] = codes[1] = codes[2] = 0.0f;
  return false;
}

}  // namespace

ApplyBackend::~ApplyBackend() = default;

bool ApplyBackend::DisplayOutputFloatSpatialMap(const cv::Mat&, const SpatialSourceMap&, cv::Mat&) { return false; }

bool ApplyBackend::ApplyLensGeometry(const cv::Mat& image, const LensCorrectionSettings& recipe, cv::Mat& output) {
  output.release();
  if (!IsValidLensGeometryRecipe(recipe) || recipe.mode == "off") return false;
  const auto& k = recipe.radial;
  if ((k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f && k[3] == 0.0f && recipe.zoom == 1.0f) || image.empty()) {
    return false;
  }
  SpatialSourceMap map;
  map.sourceWidth = map.outputWidth = image.cols;
  map.sourceHeight = map.outputHeight = image.rows;
  SpatialRadialTerm term;
  term.centerX = static_cast<float>(image.cols - 1) / 2.0f;
  term.centerY = static_cast<float>(image.rows - 1) / 2.0f;
  term.inverseScale = 1.0f / recipe.zoom;
  term.radiusNormaliser = 2.0f / std::hypot(static_cast<float>(image.cols), static_cast<float>(image.rows));
  term.k = k;
  map.radial = {term, term, term};
  return DisplayOutputFloatSpatialMap(image, map, output);
}

bool ApplyBackend::ReservedOperation4() { return false; }
bool ApplyBackend::ReservedOperation5() { return false; }
void ApplyBackend::NotifyDeviceEvent(const char*) {}
GpuMemoryBudget ApplyBackend::QueryMemoryBudget() const { return {}; }
bool ApplyBackend::CanAllocateBuffer(std::uint64_t) const { return false; }
int ApplyBackend::OcioShaderOption() const { return 0; }

cv::Mat ApplyBackend::ApplyRoll(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                const AeResult&, const FilmAnalysisSettings&, const AdjustmentToneParams*) {
  return {};
}
cv::Mat ApplyBackend::ApplyPerFrame(const cv::Mat&, const PerFrameApplyParams&, const AdjustmentToneParams*) {
  return {};
}
cv::Mat ApplyBackend::ApplyRollSpectral(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                        const AeResult&, const FilmAnalysisSettings&, const AdjustmentToneParams*,
                                        const FilmApplyOptions&) {
  return {};
}
cv::Mat ApplyBackend::ApplyPerFrameNeutralInverse(const cv::Mat&, const PerFrameApplyParams&,
                                                  const AdjustmentToneParams*, const FilmApplyOptions&) {
  return {};
}
bool ApplyBackend::SupportsDensityLlf() const { return false; }
cv::Mat ApplyBackend::ApplyRollDensityLlf(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                          const AeResult&, const FilmAnalysisSettings&, const AdjustmentToneParams*,
                                          const FilmApplyOptions&, const DensityLlfRequest*, cv::Mat* llfField) {
  if (llfField) llfField->release();
  return {};
}
cv::Mat ApplyBackend::ApplyPerFrameDensityLlf(const cv::Mat&, const PerFrameApplyParams&,
                                              const AdjustmentToneParams*, const FilmApplyOptions&,
                                              const DensityLlfRequest*, cv::Mat* llfField) {
  if (llfField) llfField->release();
  return {};
}
cv::Mat ApplyBackend::ApplyBlackWhiteDensityLlf(const cv::Mat&, const BwApplyParams&, const AdjustmentToneParams*,
                                                const DensityLlfRequest*, cv::Mat* llfField) {
  if (llfField) llfField->release();
  return {};
}
cv::Mat ApplyBackend::ApplyBlackWhite(const cv::Mat&, const BwApplyParams&, const AdjustmentToneParams*) {
  return {};
}
cv::Mat ApplyBackend::ApplyRollOracle(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                      const AeResult&, const FilmAnalysisSettings&, const AdjustmentToneParams*,
                                      const cv::Mat&) {
  return {};
}
cv::Mat ApplyBackend::ApplyPerFrameOracle(const cv::Mat&, const PerFrameApplyParams&, const AdjustmentToneParams*,
                                          const cv::Mat&) {
  return {};
}

void ApplyBackend::CompileCineonPrograms(const std::string&, const GpuShaderProgram&, float) {}
bool ApplyBackend::HasCineonPrograms(const std::string&) const { return false; }
std::string ApplyBackend::CineonCompileFailure(const std::string&) const { return {}; }
bool ApplyBackend::DisplayHistogramTrailing(const TextureHandle&, int, int, std::uint32_t*) { return false; }
bool ApplyBackend::HasPerforationComposite() const { return false; }
TextureHandle ApplyBackend::PerforationCompositeFromRecord(const TextureHandle&, int, int,
                                                           const PerforationMaskOverlay&) {
  return {};
}
TextureHandle ApplyBackend::PerforationComposite(const TextureHandle&, int, int, const PerforationCompositeRequest&) {
  return {};
}

bool ApplyBackend::DisplayOutputFloatHighlightSafety(const cv::Mat&, cv::Mat& output) { return Decline(output); }
bool ApplyBackend::DisplayOutputFloatChainInput(const cv::Mat&, cv::Mat& output) { return Decline(output); }
bool ApplyBackend::DisplayOutputFloatToneLut(const cv::Mat&, const BalancedShadowGainLut&, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::DisplayOutputFloatGamutSafety(const cv::Mat&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::DisplayOutputFloatRoiTile(const cv::Mat&, const RenderRegion&, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::DisplayOutputFloatRgbaMask(const cv::Mat&, const cv::Mat&, const float*, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::DisplayOutputFloatPerforation(const cv::Mat&, const PerforationMaskOverlay&, cv::Mat& output) {
  return Decline(output);
}

std::shared_ptr<const InputProfileProgram> ApplyBackend::InputProfileCompile(const GpuShaderProgram&) { return {}; }
bool ApplyBackend::ApplyKeyedInputProfile(const cv::Mat&, const std::shared_ptr<const InputProfileProgram>&,
                                          cv::Mat& output, const float*) {
  return Decline(output);
}
void ApplyBackend::CompileOcioDisplayPrograms(const std::string&, const GpuShaderProgram&) {}
bool ApplyBackend::HasOcioDisplay(const std::string&) const { return false; }
bool ApplyBackend::ApplyKeyedDisplay(const cv::Mat&, const std::string&, cv::Mat& output, std::int32_t) {
  return Decline(output);
}

bool ApplyBackend::HasPositivePipelines() const { return false; }
bool ApplyBackend::AcesAdjustF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::PositivePostF32(const cv::Mat&, const PositiveAdjustParams&, std::int32_t, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::PositiveLocalReduce(const cv::Mat&, const PositiveLocalGrid&, const PositiveAnalysisTile&,
                                       cv::Mat& output) {
  return Decline(output);
}
GpuImageHandle ApplyBackend::PositiveLocalAnalysis(const cv::Mat&, const PositiveLocalGrid&) { return {}; }
bool ApplyBackend::DownloadGpuImage(const GpuImageHandle&, cv::Mat& output) { return Decline(output); }
bool ApplyBackend::PositiveLocalApply(const cv::Mat&, const GpuImageHandle&, const float*, cv::Mat& output, float,
                                      float) {
  return Decline(output);
}
bool ApplyBackend::DisplayCurveF32(const cv::Mat&, const AdjustmentToneParams*, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::HdrBaseF32(const cv::Mat&, cv::Mat& output) { return Decline(output); }
bool ApplyBackend::UhdrGainmapStage(const cv::Mat&, const cv::Mat&, cv::Mat& sdrOutput, cv::Mat& hdrOutput) {
  return Decline(sdrOutput, hdrOutput);
}
bool ApplyBackend::AppleGainmapStage(const cv::Mat&, const cv::Mat&, cv::Mat& sdrOutput, cv::Mat& hdrOutput) {
  return Decline(sdrOutput, hdrOutput);
}
void ApplyBackend::CompileAcesDisplayPrograms(const std::string&, const GpuShaderProgram&, const GpuShaderProgram&) {}
bool ApplyBackend::HasAcesDisplayPrograms(const std::string&) const { return false; }
bool ApplyBackend::HasAcesRgb16Programs(const std::string&) const { return false; }
bool ApplyBackend::ApplyFusedDisplayChain(const cv::Mat&, const std::string&, const std::string&,
                                          const AdjustmentToneParams*, cv::Mat&, bool) {
  return false;
}

TextureHandle ApplyBackend::DisplayTex(const std::string&, const cv::Mat&, int* width, int* height) {
  return DeclineTexture(width, height);
}
bool ApplyBackend::HasDisplayTexturePipeline() const { return false; }
bool ApplyBackend::SupportsTextureExit() const { return false; }
bool ApplyBackend::SupportsDisplayShader() const { return false; }
bool ApplyBackend::ReadbackTexture(const TextureHandle&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::TextureProbeReadback(const TextureHandle&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::TextureRgb8ExportReadback(const TextureHandle&, std::uint32_t, std::uint32_t, cv::Mat& output) {
  return Decline(output);
}
bool ApplyBackend::AvifRgb12Quantize(const cv::Mat&, cv::Mat& output, std::int32_t) { return Decline(output); }

bool ApplyBackend::ExportPerFrameDisplayRgb12(const std::string&, const cv::Mat&, const PerFrameApplyParams&,
                                              const AdjustmentToneParams*, bool, bool, std::int32_t, cv::Mat& output,
                                              const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportRollDisplayRgb12(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          const AdjustmentToneParams*, bool, bool, std::int32_t, cv::Mat& output,
                                          const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportPerFrameUhdrGainmap(const std::string&, const cv::Mat&, const PerFrameApplyParams&,
                                             const AdjustmentToneParams*, bool, bool, std::int32_t,
                                             cv::Mat& sdrOutput, cv::Mat& hdrOutput, const RenderRegion*) {
  return Decline(sdrOutput, hdrOutput);
}
bool ApplyBackend::ExportRollUhdrGainmap(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                         const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                         const AdjustmentToneParams*, bool, bool, std::int32_t, cv::Mat& sdrOutput,
                                         cv::Mat& hdrOutput, const RenderRegion*) {
  return Decline(sdrOutput, hdrOutput);
}
bool ApplyBackend::ExportPerFrameAppleGainmap(const std::string&, const cv::Mat&, const PerFrameApplyParams&,
                                              const AdjustmentToneParams*, bool, bool, std::int32_t,
                                              cv::Mat& sdrOutput, cv::Mat& hdrOutput, const RenderRegion*) {
  return Decline(sdrOutput, hdrOutput);
}
bool ApplyBackend::ExportRollAppleGainmap(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          const AdjustmentToneParams*, bool, bool, std::int32_t, cv::Mat& sdrOutput,
                                          cv::Mat& hdrOutput, const RenderRegion*) {
  return Decline(sdrOutput, hdrOutput);
}
bool ApplyBackend::HasDpxAdxStage(std::int32_t) const { return false; }
bool ApplyBackend::HasDpxAdxExport(std::int32_t) const { return false; }
bool ApplyBackend::DpxAdx10Stage(const cv::Mat&, cv::Mat& output, const RenderRegion*) { return Decline(output); }
bool ApplyBackend::DpxAdx16Stage(const cv::Mat&, cv::Mat& output, const RenderRegion*) { return Decline(output); }
bool ApplyBackend::ExportPerFrameDpxAdx10(const cv::Mat&, const PerFrameApplyParams&, bool, bool, std::int32_t,
                                          cv::Mat& output, const AdjustmentToneParams*, const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportPerFrameDpxAdx16(const cv::Mat&, const PerFrameApplyParams&, bool, bool, std::int32_t,
                                          cv::Mat& output, const AdjustmentToneParams*, const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportRollDpxAdx10(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                      const AeResult&, const FilmAnalysisSettings&, bool, bool, std::int32_t,
                                      cv::Mat& output, const AdjustmentToneParams*, const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportRollDpxAdx16(const cv::Mat&, const RollFrameProfile&, const DensityResponseCurve&,
                                      const AeResult&, const FilmAnalysisSettings&, bool, bool, std::int32_t,
                                      cv::Mat& output, const AdjustmentToneParams*, const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportPerFrameDisplayFloat(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                              bool, std::int32_t, cv::Mat& output, const AdjustmentToneParams*,
                                              const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::ExportRollDisplayFloat(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          bool, bool, std::int32_t, cv::Mat& output, const AdjustmentToneParams*,
                                          const RenderRegion*) {
  return Decline(output);
}
bool ApplyBackend::HasKeyedExportPrograms(const std::string&) const { return false; }
bool ApplyBackend::HasKeyedRgb16ExportPrograms(const std::string&) const { return false; }
bool ApplyBackend::HasKeyedHdrPrograms(const std::string&) const { return false; }
bool ApplyBackend::HasAcesExportPrograms(const std::string&) const { return false; }
bool ApplyBackend::HasHdrPreviewPrograms(const std::string&) const { return false; }

TextureHandle ApplyBackend::PositiveP3PqHdrPresent(const std::string&, const cv::Mat&, int* width, int* height) {
  return DeclineTexture(width, height);
}
TextureHandle ApplyBackend::AdjustedAdxHdrPreview(const std::string&, const cv::Mat&, bool, bool, std::int32_t,
                                                  int* width, int* height, const AdjustmentToneParams*,
                                                  const RenderRegion*) {
  return DeclineTexture(width, height);
}
TextureHandle ApplyBackend::HdrPreviewPerFrame(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                               bool, std::int32_t, int* width, int* height,
                                               const AdjustmentToneParams*, const RenderRegion*, const std::string*,
                                               bool* uploaded, const FilmApplyOptions&) {
  return DeclineTexture(width, height, uploaded);
}
TextureHandle ApplyBackend::HdrPreviewRoll(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                           const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                           bool, bool, std::int32_t, int* width, int* height,
                                           const AdjustmentToneParams*, const RenderRegion*, const std::string*,
                                           bool* uploaded, const FilmApplyOptions&) {
  return DeclineTexture(width, height, uploaded);
}
TextureHandle ApplyBackend::ExportPerFrameDisplayTex(const std::string&, const cv::Mat&, const PerFrameApplyParams&,
                                                     bool, bool, std::int32_t, int* width, int* height,
                                                     const AdjustmentToneParams*, std::uint32_t*,
                                                     const RenderRegion*, bool, const HdrBaseTone&,
                                                     const std::string*, bool* uploaded, const FilmApplyOptions&) {
  return DeclineTexture(width, height, uploaded);
}
TextureHandle ApplyBackend::ExportRollDisplayTex(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                                 const DensityResponseCurve&, const AeResult&,
                                                 const FilmAnalysisSettings&, bool, bool, std::int32_t, int* width,
                                                 int* height, const AdjustmentToneParams*, std::uint32_t*,
                                                 const RenderRegion*, bool, const HdrBaseTone&, const std::string*,
                                                 bool* uploaded, const FilmApplyOptions&) {
  return DeclineTexture(width, height, uploaded);
}
bool ApplyBackend::ExportPerFrameDisplayRgb16(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                              bool, std::int32_t, cv::Mat& output, const AdjustmentToneParams*,
                                              const RenderRegion*, bool, const HdrBaseTone&) {
  return Decline(output);
}
bool ApplyBackend::ExportPerFrameDisplayRgb8(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                             bool, std::int32_t, cv::Mat* output, const AdjustmentToneParams*,
                                             const RenderRegion*, bool, const HdrBaseTone&) {
  if (output) output->release();
  return false;
}
bool ApplyBackend::ExportRollDisplayRgb8(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                         const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                         bool, bool, std::int32_t, cv::Mat* output, const AdjustmentToneParams*,
                                         const RenderRegion*, bool, const HdrBaseTone&) {
  if (output) output->release();
  return false;
}
bool ApplyBackend::RenderPreviewFusedBlackWhite(const cv::Mat&, const PreviewFusedRequest&, const BwApplyParams&,
                                                const AdjustmentToneParams*, cv::Mat&) {
  return false;
}
bool ApplyBackend::RenderPreviewFusedRoll(const cv::Mat&, const PreviewFusedRequest&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          const AdjustmentToneParams*, const FilmApplyOptions&, cv::Mat&) {
  return false;
}
bool ApplyBackend::RenderPreviewFusedRollRgb16(const std::string&, const cv::Mat&, const PreviewFusedRequest&,
                                               const RollFrameProfile&, const DensityResponseCurve&, const AeResult&,
                                               const FilmAnalysisSettings&, const AdjustmentToneParams*, cv::Mat&) {
  return false;
}
bool ApplyBackend::ExportRollDisplayRgb16(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          bool, bool, std::int32_t, cv::Mat& output, const AdjustmentToneParams*,
                                          const RenderRegion*, bool, const HdrBaseTone&) {
  return Decline(output);
}

TextureHandle ApplyBackend::RgbDisplayTex(const std::string&, const cv::Mat&, bool, bool, std::int32_t, int* width,
                                          int* height, const RenderRegion*) {
  return DeclineTexture(width, height);
}
TextureHandle ApplyBackend::LinearRgbDisplayTex(const std::string&, const cv::Mat&, bool, bool, std::int32_t,
                                                int* width, int* height, const RenderRegion*) {
  return DeclineTexture(width, height);
}
TextureHandle ApplyBackend::Rgb8DisplayTex(const std::string&, const cv::Mat&, bool, bool, std::int32_t, int* width,
                                           int* height, const RenderRegion*) {
  return DeclineTexture(width, height);
}
TextureHandle ApplyBackend::PerFrameCineonTex(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                              bool, std::int32_t, int* width, int* height,
                                              const AdjustmentToneParams*, const RenderRegion*) {
  return DeclineTexture(width, height);
}
bool ApplyBackend::ProbePerFrameCineonCodes(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool,
                                            bool, std::int32_t, std::int32_t, std::int32_t, float* codes,
                                            const AdjustmentToneParams*, const RenderRegion*) {
  return DeclineProbe(codes);
}
bool ApplyBackend::SamplePerFrameAdxCodes(const std::string&, const cv::Mat&, const PerFrameApplyParams&, bool, bool,
                                          std::int32_t, std::uint32_t*, const AdjustmentToneParams*,
                                          const RenderRegion*) {
  return false;
}
TextureHandle ApplyBackend::RollCineonTex(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                          const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                          bool, bool, std::int32_t, int* width, int* height,
                                          const AdjustmentToneParams*, const RenderRegion*) {
  return DeclineTexture(width, height);
}
bool ApplyBackend::ProbeRollCineonCodes(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                        const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&,
                                        bool, bool, std::int32_t, std::int32_t, std::int32_t, float* codes,
                                        const AdjustmentToneParams*, const RenderRegion*) {
  return DeclineProbe(codes);
}
bool ApplyBackend::SampleRollAdxCodes(const std::string&, const cv::Mat&, const RollFrameProfile&,
                                      const DensityResponseCurve&, const AeResult&, const FilmAnalysisSettings&, bool,
                                      bool, std::int32_t, std::uint32_t*, const AdjustmentToneParams*,
                                      const RenderRegion*) {
  return false;
}
GpuPurgeReport ApplyBackend::PurgeGpuResources(std::uint32_t) { return {}; }

}  // namespace vell
