// The process-wide compute backend: every film apply, display, preview,
// export and HDR render asks it for the GPU form of its work and takes its
// own CPU road when an operation answers failure (false, an empty image, an
// empty handle, an empty string or an all-zero record, with every output
// released and every out-parameter reset first). Callers never test which
// backend they hold.
//
// The operations are declared in their fixed order. Their bodies here are
// the failure answers, so that a backend overrides only what it runs; the
// operations marked "one body" are the same on every backend and are not
// overridden. The CPU backend runs the film applies only.
//
// This header is deliberately free of OpenCV and of the colour and film
// types so that the colour and input layers hold a backend reference
// without linking the layers above them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace vell {

struct AdjustmentToneParams;
struct AeResult;
struct BalancedShadowGainLut;
struct BwApplyParams;
struct DensityLlfRequest;
struct DensityResponseCurve;
struct FilmAnalysisSettings;
struct FrozenSpectralLut;
struct GpuShaderProgram;
struct HdrBaseTone;
struct LensCorrectionSettings;
struct PerFrameApplyParams;
struct PerforationCompositeRequest;
struct PerforationMaskOverlay;
struct PositiveAdjustParams;
struct PositiveAnalysisTile;
struct PositiveLocalGrid;
struct PreviewFusedRequest;
struct RollFrameProfile;
struct SpatialSourceMap;

// An input-profile program the backend compiled; each backend derives its
// own and remembers there what compiled it.
class InputProfileProgram {
 public:
  virtual ~InputProfileProgram() = default;
};

// An image that stays in GPU memory between passes; owned by the backend
// that made it.
class GpuImage {
 public:
  virtual ~GpuImage() = default;
};
using GpuImageHandle = std::shared_ptr<GpuImage>;

// One retained display or HDR texture; empty means none.
using TextureHandle = std::shared_ptr<void>;

// The film apply options of a roll apply. The per-frame applies read only
// `neutralInverse`.
struct FilmApplyOptions {
  // Non-zero applies the neutral inverse film curve of that model id after
  // the film response.
  std::uint8_t neutralInverse = 0;
  // The roll's frozen spectral table, from which the spectral apply program
  // is built; empty for every other response model.
  std::shared_ptr<const FrozenSpectralLut> spectralProgram;
};

// The output region of a render: active only when `enabled` is 1 and both
// output sizes are above 0.
struct RenderRegion {
  std::uint8_t enabled = 0;
  float ox = 0.0f;
  float oy = 0.0f;
  float sx = 1.0f;
  float sy = 1.0f;
  std::int32_t outWidth = 0;
  std::int32_t outHeight = 0;
  // When 1, the affine map m from an output pixel to an oriented source
  // position; otherwise the map is (sx, 0, ox; 0, sy, oy).
  std::uint8_t hasMatrix = 0;
  float m00 = 1.0f, m01 = 0.0f, m02 = 0.0f;
  float m10 = 0.0f, m11 = 1.0f, m12 = 0.0f;
  std::int32_t tileOriginX = 0;
  std::int32_t tileOriginY = 0;
  std::int32_t tileSourceOriginX = 0;
  std::int32_t tileSourceOriginY = 0;
  std::int32_t sourceWidth = 0;  // <= 0: no tiling
  std::int32_t sourceHeight = 0;
  std::uint8_t tileFlip = 0;
  std::uint8_t tileHflip = 0;
  std::int32_t tileRotation = 0;  // quarter turns
};

struct GpuMemoryBudget {
  bool available = false;
  bool unifiedMemory = false;
  std::uint64_t recommendedWorkingSetBytes = 0;
  std::uint64_t currentAllocatedBytes = 0;
  std::uint64_t maxBufferBytes = 0;
};

struct GpuPurgeReport {
  std::uint64_t releasedBytes = 0;
  std::uint64_t retainedBytes = 0;
  std::uint64_t allocatedBytesBefore = 0;
  std::uint64_t allocatedBytesAfter = 0;
  std::uint32_t releasedObjects = 0;
};

// Kernel modes of ApplyKeyedDisplay.
inline constexpr std::int32_t kKeyedDisplayPlain = 0;
inline constexpr std::int32_t kKeyedDisplayGamutSafety = 1;

// Argument shorthand below: "roll" is the frame's profile, the roll's
// response curve, the exposure pair (aePMin, aeGain; its grade is not read) and the
// settings holding the code mapping; "orient" is flip (vertical mirror),
// hflip (horizontal mirror) and rotation (quarter turns clockwise, modulo 4,
// mirrors first); `adjust` may be null (the identity); a null region is the
// whole frame; `width` and `height` out-pointers may be null and are set to
// 0 on entry.
class ApplyBackend {
 public:
  virtual ~ApplyBackend();

  virtual bool DisplayOutputFloatSpatialMap(const cv::Mat& image, const SpatialSourceMap& map, cv::Mat& output);
  // One body: a radial lens correction through DisplayOutputFloatSpatialMap;
  // false for a recipe that fails its check, mode "off", all coefficients 0
  // with zoom 1, or an empty image.
  virtual bool ApplyLensGeometry(const cv::Mat& image, const LensCorrectionSettings& recipe, cv::Mat& output);
  // One body each: false; kept in place so that the order holds.
  virtual bool ReservedOperation4();
  virtual bool ReservedOperation5();

  virtual bool IsGpu() const = 0;
  // "cpu_backend" for the CPU backend, "none" for a GPU backend that started.
  virtual std::string UnavailableReason() const = 0;
  // One body: no effect.
  virtual void NotifyDeviceEvent(const char* event);
  virtual GpuMemoryBudget QueryMemoryBudget() const;
  virtual bool CanAllocateBuffer(std::uint64_t bytes) const;
  // One body: 0, the shader language handed to the OCIO shader extraction.
  virtual int OcioShaderOption() const;

  // Film applies: a CV_32FC3 transmittance image to normalised codes
  // (10-bit code / 1023), CV_32FC3 of the input's size, or empty.
  virtual cv::Mat ApplyRoll(const cv::Mat& transmittance, const RollFrameProfile& profile,
                            const DensityResponseCurve& curve, const AeResult& ae, const FilmAnalysisSettings& settings,
                            const AdjustmentToneParams* adjust);
  virtual cv::Mat ApplyPerFrame(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                const AdjustmentToneParams* adjust);
  virtual cv::Mat ApplyRollSpectral(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                    const DensityResponseCurve& curve, const AeResult& ae,
                                    const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                    const FilmApplyOptions& options);
  virtual cv::Mat ApplyPerFrameNeutralInverse(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                              const AdjustmentToneParams* adjust, const FilmApplyOptions& options);
  virtual bool SupportsDensityLlf() const;
  // With a density LLF; `llfField`, when given, is released first and
  // receives the applied density delta (CV_32FC1).
  virtual cv::Mat ApplyRollDensityLlf(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                      const DensityResponseCurve& curve, const AeResult& ae,
                                      const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                      const FilmApplyOptions& options, const DensityLlfRequest* llf,
                                      cv::Mat* llfField);
  virtual cv::Mat ApplyPerFrameDensityLlf(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                          const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                          const DensityLlfRequest* llf, cv::Mat* llfField);
  virtual cv::Mat ApplyBlackWhiteDensityLlf(const cv::Mat& transmittance, const BwApplyParams& params,
                                            const AdjustmentToneParams* adjust, const DensityLlfRequest* llf,
                                            cv::Mat* llfField);
  virtual cv::Mat ApplyBlackWhite(const cv::Mat& transmittance, const BwApplyParams& params,
                                  const AdjustmentToneParams* adjust);
  // Reference applies: as ApplyRoll and ApplyPerFrame with a density offset
  // map (CV_32FC1 of the image's size) added to every channel's density.
  virtual cv::Mat ApplyRollOracle(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                  const DensityResponseCurve& curve, const AeResult& ae,
                                  const FilmAnalysisSettings& settings, const AdjustmentToneParams* adjust,
                                  const cv::Mat& densityOffset);
  virtual cv::Mat ApplyPerFrameOracle(const cv::Mat& transmittance, const PerFrameApplyParams& params,
                                      const AdjustmentToneParams* adjust, const cv::Mat& densityOffset);

  // Cineon display programs per display key.
  virtual void CompileCineonPrograms(const std::string& key, const GpuShaderProgram& program, float viewerGamma);
  virtual bool HasCineonPrograms(const std::string& key) const;
  virtual std::string CineonCompileFailure(const std::string& key) const;
  // 768 counters: 256 bins each for R, G, B.
  virtual bool DisplayHistogramTrailing(const TextureHandle& texture, int width, int height,
                                        std::uint32_t* histogram);
  virtual bool HasPerforationComposite() const;
  // One body: the plain SDR composite of the overlay through
  // PerforationComposite; empty here until the overlay record exists.
  virtual TextureHandle PerforationCompositeFromRecord(const TextureHandle& texture, int width, int height,
                                                       const PerforationMaskOverlay& overlay);
  virtual TextureHandle PerforationComposite(const TextureHandle& texture, int width, int height,
                                             const PerforationCompositeRequest& request);

  // Display-output-float passes over CV_32FC3 images.
  virtual bool DisplayOutputFloatHighlightSafety(const cv::Mat& image, cv::Mat& output);
  virtual bool DisplayOutputFloatChainInput(const cv::Mat& image, cv::Mat& output);
  virtual bool DisplayOutputFloatToneLut(const cv::Mat& image, const BalancedShadowGainLut& lut, cv::Mat& output);
  virtual bool DisplayOutputFloatGamutSafety(const cv::Mat& image, std::uint32_t gamut, std::uint32_t transfer,
                                             cv::Mat& output);
  virtual bool DisplayOutputFloatRoiTile(const cv::Mat& image, const RenderRegion& tile, cv::Mat& output);
  virtual bool DisplayOutputFloatRgbaMask(const cv::Mat& image, const cv::Mat& donor, const float* donorOffset,
                                          cv::Mat& output);
  virtual bool DisplayOutputFloatPerforation(const cv::Mat& image, const PerforationMaskOverlay& overlay,
                                             cv::Mat& output);

  // Input profile programs: an "InputProfile" function (analytic or 3D LUT)
  // compiled once per profile slot, then run over CV_32FC3 tiles with the
  // three per-channel gains (0.0625 to 16) applied before the function.
  virtual std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& program);
  virtual bool ApplyKeyedInputProfile(const cv::Mat& image, const std::shared_ptr<const InputProfileProgram>& program,
                                      cv::Mat& output, const float* gains);

  // Keyed display programs (OCIO transforms, user LUTs, positive
  // conversions). ApplyKeyedDisplay runs the program registered under `key`
  // over every pixel of a CV_32FC3 image; kernel mode
  // kKeyedDisplayGamutSafety runs the default display gamut safety (sRGB
  // gamut, sRGB transfer) inside the same pass.
  virtual void CompileOcioDisplayPrograms(const std::string& key, const GpuShaderProgram& program);
  virtual bool HasOcioDisplay(const std::string& key) const;
  virtual bool ApplyKeyedDisplay(const cv::Mat& image, const std::string& key, cv::Mat& output,
                                 std::int32_t kernelMode);

  // Positive pipelines: primary adjustments, local tone and display-domain
  // curves.
  virtual bool HasPositivePipelines() const;
  virtual bool AcesAdjustF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output);
  // A positive's global stage over its parameter block: stage 0 pre-tone,
  // 1 post-tone.
  virtual bool PositivePostF32(const cv::Mat& image, const PositiveAdjustParams& params, std::int32_t stage,
                               cv::Mat& output);
  // The local tone operator: a pre-toned tile's cell statistics, the guide
  // field of a statistics mosaic (kept on the device), and its application.
  virtual bool PositiveLocalReduce(const cv::Mat& tile, const PositiveLocalGrid& grid,
                                   const PositiveAnalysisTile& request, cv::Mat& output);
  virtual GpuImageHandle PositiveLocalAnalysis(const cv::Mat& statistics, const PositiveLocalGrid& grid);
  virtual bool DownloadGpuImage(const GpuImageHandle& image, cv::Mat& output);
  // placement: origin x, origin y, step x, step y.
  virtual bool PositiveLocalApply(const cv::Mat& image, const GpuImageHandle& field, const float* placement,
                                  cv::Mat& output, float shadowAmount, float highlightAmount);
  virtual bool DisplayCurveF32(const cv::Mat& image, const AdjustmentToneParams* adjust, cv::Mat& output);
  virtual bool HdrBaseF32(const cv::Mat& image, cv::Mat& output);
  // Gain-map stages: both outputs are released first.
  virtual bool UhdrGainmapStage(const cv::Mat& hdr, const cv::Mat& sdr, cv::Mat& sdrOutput, cv::Mat& hdrOutput);
  virtual bool AppleGainmapStage(const cv::Mat& hdr, const cv::Mat& sdr, cv::Mat& sdrOutput, cv::Mat& hdrOutput);
  virtual void CompileAcesDisplayPrograms(const std::string& key, const GpuShaderProgram& toAcesCg,
                                          const GpuShaderProgram& toDisplay);
  virtual bool HasAcesDisplayPrograms(const std::string& key) const;
  virtual bool HasAcesRgb16Programs(const std::string& key) const;
  // One body: false.
  virtual bool ApplyFusedDisplayChain(const cv::Mat& image, const std::string& firstKey,
                                      const std::string& secondKey, const AdjustmentToneParams* adjust,
                                      cv::Mat& output, bool flag);

  // Display textures and readbacks.
  virtual TextureHandle DisplayTex(const std::string& key, const cv::Mat& image, int* width, int* height);
  virtual bool HasDisplayTexturePipeline() const;
  virtual bool SupportsTextureExit() const;
  virtual bool SupportsDisplayShader() const;
  virtual bool ReadbackTexture(const TextureHandle& texture, std::uint32_t width, std::uint32_t height,
                               cv::Mat& output);
  virtual bool TextureProbeReadback(const TextureHandle& texture, std::uint32_t width, std::uint32_t height,
                                    cv::Mat& output);
  virtual bool TextureRgb8ExportReadback(const TextureHandle& texture, std::uint32_t width, std::uint32_t height,
                                         cv::Mat& output);
  virtual bool AvifRgb12Quantize(const cv::Mat& image, cv::Mat& output, std::int32_t firstRow);

  // Fused export renders; outputs are released first.
  virtual bool ExportPerFrameDisplayRgb12(const std::string& key, const cv::Mat& transmittance,
                                          const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                          bool flip, bool hflip, std::int32_t rotation, cv::Mat& output,
                                          const RenderRegion* region);
  virtual bool ExportRollDisplayRgb12(const std::string& key, const cv::Mat& transmittance,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings,
                                      const AdjustmentToneParams* adjust, bool flip, bool hflip,
                                      std::int32_t rotation, cv::Mat& output, const RenderRegion* region);
  virtual bool ExportPerFrameUhdrGainmap(const std::string& key, const cv::Mat& transmittance,
                                         const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                         bool flip, bool hflip, std::int32_t rotation, cv::Mat& sdrOutput,
                                         cv::Mat& hdrOutput, const RenderRegion* region);
  virtual bool ExportRollUhdrGainmap(const std::string& key, const cv::Mat& transmittance,
                                     const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                     const AeResult& ae, const FilmAnalysisSettings& settings,
                                     const AdjustmentToneParams* adjust, bool flip, bool hflip,
                                     std::int32_t rotation, cv::Mat& sdrOutput, cv::Mat& hdrOutput,
                                     const RenderRegion* region);
  virtual bool ExportPerFrameAppleGainmap(const std::string& key, const cv::Mat& transmittance,
                                          const PerFrameApplyParams& params, const AdjustmentToneParams* adjust,
                                          bool flip, bool hflip, std::int32_t rotation, cv::Mat& sdrOutput,
                                          cv::Mat& hdrOutput, const RenderRegion* region);
  virtual bool ExportRollAppleGainmap(const std::string& key, const cv::Mat& transmittance,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings,
                                      const AdjustmentToneParams* adjust, bool flip, bool hflip,
                                      std::int32_t rotation, cv::Mat& sdrOutput, cv::Mat& hdrOutput,
                                      const RenderRegion* region);
  // bitDepth: 10 or 16.
  virtual bool HasDpxAdxStage(std::int32_t bitDepth) const;
  virtual bool HasDpxAdxExport(std::int32_t bitDepth) const;
  virtual bool DpxAdx10Stage(const cv::Mat& codes, cv::Mat& output, const RenderRegion* region);
  virtual bool DpxAdx16Stage(const cv::Mat& codes, cv::Mat& output, const RenderRegion* region);
  virtual bool ExportPerFrameDpxAdx10(const cv::Mat& transmittance, const PerFrameApplyParams& params, bool flip,
                                      bool hflip, std::int32_t rotation, cv::Mat& output,
                                      const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ExportPerFrameDpxAdx16(const cv::Mat& transmittance, const PerFrameApplyParams& params, bool flip,
                                      bool hflip, std::int32_t rotation, cv::Mat& output,
                                      const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ExportRollDpxAdx10(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                  const DensityResponseCurve& curve, const AeResult& ae,
                                  const FilmAnalysisSettings& settings, bool flip, bool hflip, std::int32_t rotation,
                                  cv::Mat& output, const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ExportRollDpxAdx16(const cv::Mat& transmittance, const RollFrameProfile& profile,
                                  const DensityResponseCurve& curve, const AeResult& ae,
                                  const FilmAnalysisSettings& settings, bool flip, bool hflip, std::int32_t rotation,
                                  cv::Mat& output, const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ExportPerFrameDisplayFloat(const std::string& key, const cv::Mat& transmittance,
                                          const PerFrameApplyParams& params, bool flip, bool hflip,
                                          std::int32_t rotation, cv::Mat& output,
                                          const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ExportRollDisplayFloat(const std::string& key, const cv::Mat& transmittance,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                      std::int32_t rotation, cv::Mat& output, const AdjustmentToneParams* adjust,
                                      const RenderRegion* region);
  virtual bool HasKeyedExportPrograms(const std::string& key) const;
  virtual bool HasKeyedRgb16ExportPrograms(const std::string& key) const;
  virtual bool HasKeyedHdrPrograms(const std::string& key) const;
  // One body: false for every key.
  virtual bool HasAcesExportPrograms(const std::string& key) const;
  virtual bool HasHdrPreviewPrograms(const std::string& key) const;

  // HDR previews and presentation.
  virtual TextureHandle PositiveP3PqHdrPresent(const std::string& key, const cv::Mat& image, int* width,
                                               int* height);
  virtual TextureHandle AdjustedAdxHdrPreview(const std::string& key, const cv::Mat& codes, bool flip, bool hflip,
                                              std::int32_t rotation, int* width, int* height,
                                              const AdjustmentToneParams* adjust, const RenderRegion* region);
  // `uploaded`, when given, is set to false on entry and to true when the
  // image was uploaded under `sourceKey`.
  virtual TextureHandle HdrPreviewPerFrame(const std::string& key, const cv::Mat& transmittance,
                                           const PerFrameApplyParams& params, bool flip, bool hflip,
                                           std::int32_t rotation, int* width, int* height,
                                           const AdjustmentToneParams* adjust, const RenderRegion* region,
                                           const std::string* sourceKey, bool* uploaded,
                                           const FilmApplyOptions& options);
  virtual TextureHandle HdrPreviewRoll(const std::string& key, const cv::Mat& transmittance,
                                       const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                       const AeResult& ae, const FilmAnalysisSettings& settings, bool flip,
                                       bool hflip, std::int32_t rotation, int* width, int* height,
                                       const AdjustmentToneParams* adjust, const RenderRegion* region,
                                       const std::string* sourceKey, bool* uploaded,
                                       const FilmApplyOptions& options);
  virtual TextureHandle ExportPerFrameDisplayTex(const std::string& key, const cv::Mat& transmittance,
                                                 const PerFrameApplyParams& params, bool flip, bool hflip,
                                                 std::int32_t rotation, int* width, int* height,
                                                 const AdjustmentToneParams* adjust, std::uint32_t* histogram,
                                                 const RenderRegion* region, bool hdrBase,
                                                 const HdrBaseTone& baseTone, const std::string* sourceKey,
                                                 bool* uploaded, const FilmApplyOptions& options);
  virtual TextureHandle ExportRollDisplayTex(const std::string& key, const cv::Mat& transmittance,
                                             const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                             const AeResult& ae, const FilmAnalysisSettings& settings, bool flip,
                                             bool hflip, std::int32_t rotation, int* width, int* height,
                                             const AdjustmentToneParams* adjust, std::uint32_t* histogram,
                                             const RenderRegion* region, bool hdrBase, const HdrBaseTone& baseTone,
                                             const std::string* sourceKey, bool* uploaded,
                                             const FilmApplyOptions& options);
  virtual bool ExportPerFrameDisplayRgb16(const std::string& key, const cv::Mat& transmittance,
                                          const PerFrameApplyParams& params, bool flip, bool hflip,
                                          std::int32_t rotation, cv::Mat& output,
                                          const AdjustmentToneParams* adjust, const RenderRegion* region,
                                          bool hdrBase, const HdrBaseTone& baseTone);
  // One body each, down to RenderPreviewFusedRollRgb16: false (the 8-bit
  // exports release a given output first); the render task then takes the
  // texture export with readback.
  virtual bool ExportPerFrameDisplayRgb8(const std::string& key, const cv::Mat& transmittance,
                                         const PerFrameApplyParams& params, bool flip, bool hflip,
                                         std::int32_t rotation, cv::Mat* output, const AdjustmentToneParams* adjust,
                                         const RenderRegion* region, bool hdrBase, const HdrBaseTone& baseTone);
  virtual bool ExportRollDisplayRgb8(const std::string& key, const cv::Mat& transmittance,
                                     const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                     const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                     std::int32_t rotation, cv::Mat* output, const AdjustmentToneParams* adjust,
                                     const RenderRegion* region, bool hdrBase, const HdrBaseTone& baseTone);
  virtual bool RenderPreviewFusedBlackWhite(const cv::Mat& transmittance, const PreviewFusedRequest& request,
                                            const BwApplyParams& params, const AdjustmentToneParams* adjust,
                                            cv::Mat& output);
  virtual bool RenderPreviewFusedRoll(const cv::Mat& transmittance, const PreviewFusedRequest& request,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings,
                                      const AdjustmentToneParams* adjust, const FilmApplyOptions& options,
                                      cv::Mat& output);
  virtual bool RenderPreviewFusedRollRgb16(const std::string& key, const cv::Mat& transmittance,
                                           const PreviewFusedRequest& request, const RollFrameProfile& profile,
                                           const DensityResponseCurve& curve, const AeResult& ae,
                                           const FilmAnalysisSettings& settings,
                                           const AdjustmentToneParams* adjust, cv::Mat& output);
  virtual bool ExportRollDisplayRgb16(const std::string& key, const cv::Mat& transmittance,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                      std::int32_t rotation, cv::Mat& output, const AdjustmentToneParams* adjust,
                                      const RenderRegion* region, bool hdrBase, const HdrBaseTone& baseTone);

  // Textures of images already rendered, Cineon textures and code probes.
  virtual TextureHandle RgbDisplayTex(const std::string& key, const cv::Mat& image, bool flip, bool hflip,
                                      std::int32_t rotation, int* width, int* height, const RenderRegion* region);
  virtual TextureHandle LinearRgbDisplayTex(const std::string& key, const cv::Mat& image, bool flip, bool hflip,
                                            std::int32_t rotation, int* width, int* height,
                                            const RenderRegion* region);
  virtual TextureHandle Rgb8DisplayTex(const std::string& key, const cv::Mat& image, bool flip, bool hflip,
                                       std::int32_t rotation, int* width, int* height, const RenderRegion* region);
  virtual TextureHandle PerFrameCineonTex(const std::string& key, const cv::Mat& transmittance,
                                          const PerFrameApplyParams& params, bool flip, bool hflip,
                                          std::int32_t rotation, int* width, int* height,
                                          const AdjustmentToneParams* adjust, const RenderRegion* region);
  // `codes`: three floats, zeroed on entry.
  virtual bool ProbePerFrameCineonCodes(const std::string& key, const cv::Mat& transmittance,
                                        const PerFrameApplyParams& params, bool flip, bool hflip,
                                        std::int32_t rotation, std::int32_t probeX, std::int32_t probeY, float* codes,
                                        const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool SamplePerFrameAdxCodes(const std::string& key, const cv::Mat& transmittance,
                                      const PerFrameApplyParams& params, bool flip, bool hflip,
                                      std::int32_t rotation, std::uint32_t* histogram,
                                      const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual TextureHandle RollCineonTex(const std::string& key, const cv::Mat& transmittance,
                                      const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                      const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                      std::int32_t rotation, int* width, int* height,
                                      const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool ProbeRollCineonCodes(const std::string& key, const cv::Mat& transmittance,
                                    const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                    const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                    std::int32_t rotation, std::int32_t probeX, std::int32_t probeY, float* codes,
                                    const AdjustmentToneParams* adjust, const RenderRegion* region);
  virtual bool SampleRollAdxCodes(const std::string& key, const cv::Mat& transmittance,
                                  const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                  const AeResult& ae, const FilmAnalysisSettings& settings, bool flip, bool hflip,
                                  std::int32_t rotation, std::uint32_t* histogram,
                                  const AdjustmentToneParams* adjust, const RenderRegion* region);
  // level: 0, 1 or 2.
  virtual GpuPurgeReport PurgeGpuResources(std::uint32_t level);
  // "cpu" for the CPU backend.
  virtual std::string BackendName() const = 0;
};

// The process-wide backend, created on first use by CreateApplyBackend
// (engine/compute/apply_backend_selection.h); never null.
ApplyBackend& GetApplyBackend();

}  // namespace vell
