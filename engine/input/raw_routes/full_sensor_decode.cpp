#include "engine/input/raw_routes/full_sensor_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <string>

#include "engine/input/mosaic/bayer_cell_cache.h"
#include "engine/input/mosaic/bayer_demosaic.h"
#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/camera/camera_working_matrix.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/libraw_processing.h"
#include "engine/input/raw/linear_raw_image.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw_routes/opened_raw.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/camera/rgb_matrix.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"
#include "engine/input/mosaic/sensor_levels.h"
#include "engine/input/mosaic/xtrans_demosaic_options.h"
#include "engine/input/mosaic/xtrans_interpolation.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/environment_switches.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool BuildSites(LibRaw& processor, const SensorBlackRule& rule, const SensorChannelScaling& scaling,
                int unknownColourAs, SensorSiteTable& sites) {
  const libraw_colordata_t& color = processor.imgdata.color;
  const unsigned filters = processor.imgdata.idata.filters;
  const std::array<int, 2> colourPeriod = filters == 9 ? std::array<int, 2>{6, 6} : std::array<int, 2>{8, 2};
  std::array<int, 2> blackPeriod{1, 1};
  if (!rule.hasBlackOverride && color.cblack[4] != 0 && color.cblack[5] != 0) {
    blackPeriod = {static_cast<int>(color.cblack[4]), static_cast<int>(color.cblack[5])};
  }
  return sites.Build([&processor](int r, int c) { return RawCfaColor(processor, r, c); }, colourPeriod,
                     [&color, &rule](int c, int r, int col) { return SensorBlack(color, rule, c, r, col); },
                     blackPeriod, scaling.scale, unknownColourAs);
}

void RecordCounters(RawDecodeProfile* profile, const DemosaicCounters& counters) {
  if (profile == nullptr) return;
  profile->normalizeMs += counters.normalizeMs;
  profile->clampQuantizeMs += counters.clampQuantizeMs;
  profile->demosaicMs += counters.demosaicMs;
  profile->floatConvertMs += counters.floatConvertMs;
  profile->normalizedBytes = std::max(profile->normalizedBytes, counters.normalizedBytes);
  profile->quantizedBytes = std::max(profile->quantizedBytes, counters.quantizedBytes);
  profile->demosaicedBytes = std::max(profile->demosaicedBytes, counters.demosaicedBytes);
  profile->outputBytes = std::max(profile->outputBytes, counters.outputBytes);
  profile->peakPayloadBytes = std::max(profile->peakPayloadBytes, counters.peakPayloadBytes);
  if (counters.tiled) profile->tiledFullBayer = true;
}

// A demosaiced 16-bit tile scaled and carried through a folded stage matrix
// in one pass.
void ConvertTileToWorking(const cv::Mat& core16, cv::Mat& target, float toFloat, const std::array<float, 9>& folded) {
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = folded[static_cast<std::size_t>(i)] * toFloat;
  for (int y = 0; y < core16.rows; ++y) {
    const std::uint16_t* src = core16.ptr<std::uint16_t>(y);
    float* dst = target.ptr<float>(y);
    for (int x = 0; x < core16.cols; ++x, src += 3, dst += 3) {
      const float r = src[0], g = src[1], b = src[2];
      dst[0] = m[0] * r + m[1] * g + m[2] * b;
      dst[1] = m[3] * r + m[4] * g + m[5] * b;
      dst[2] = m[6] * r + m[7] * g + m[8] * b;
    }
  }
}

// What one decode has worked out before it picks a route.
struct SensorDecode {
  LibRaw& processor;
  const OpenedRaw& opened;
  int halfSize = 0;
  int code = 0;
  RawDecodeProfile* profile = nullptr;
  const FlatFieldCalibration* flatField = nullptr;
  RawOriginalCapture* capture = nullptr;
  std::string* reason = nullptr;
  CameraConstants constants;
  std::string constantsPath;  // the camera-constants file read, empty when none
  std::array<float, 4> white{};
  SensorWindow window;
  SensorChannelScaling scaling;
  DecodedRawImage& result;
};

// Flat field, matrix step and result of a finished image. `matrixDefer`
// defers the matrix step along with the flat field.
bool Finish(SensorDecode& d, cv::Mat&& image, bool libRawRoute, bool defer, double offsetX, double offsetY,
            double scale, bool zeroTransformTime = false) {
  if (image.empty()) return false;
  if (!ApplyRawFlatField(image, d.flatField, d.profile, d.reason, d.capture, defer, offsetX, offsetY, scale, scale)) {
    return false;
  }
  if (defer && d.profile != nullptr) d.profile->flatFieldDeferred = true;
  const auto start = Clock::now();
  ApplyCameraMatrixForCode(d.processor, d.constants, d.white, d.scaling, d.code, image, d.capture, libRawRoute, defer);
  if (d.profile != nullptr && !(defer && zeroTransformTime)) d.profile->workingTransformMs += MsSince(start);
  d.result.image = std::move(image);
  d.result.workingPrimaries = LeavesWorkingPrimaries(d.code) ? 1 : 0;
  return true;
}

// LibRaw camera RGB for frames the own path does not take (non-2x2
// patterns, clipped frames): process, flat field, matrix step.
void DecodeLibRawCameraRgb(SensorDecode& d, double offsetX, double offsetY, double scale) {
  const bool half = d.halfSize != 0;
  const bool freeImage = half && d.capture != nullptr && CaptureAllowsEarlyFree(*d.capture);
  cv::Mat image;
  ProcessLibRawCameraRgb(image, d.processor, d.scaling.whiteBalance, half, d.reason, 0, freeImage);
  const bool defer = d.flatField == nullptr && d.capture != nullptr && half;
  Finish(d, std::move(image), true, defer, offsetX, offsetY, scale);
}

void DecodeLinearImage(SensorDecode& d) {
  LibRaw& processor = d.processor;
  const auto& idata = processor.imgdata.idata;
  const auto& raw = processor.imgdata.rawdata;
  if (d.flatField != nullptr || !LeavesWorkingPrimaries(d.code) || idata.filters != 0 || idata.is_foveon != 0 ||
      idata.colors == 1) {
    return;
  }
  const bool four = raw.color4_image != nullptr || raw.float4_image != nullptr;
  const bool three = raw.color3_image != nullptr || raw.float3_image != nullptr;
  if (!((idata.colors > 2 && four) || (idata.colors == 3 && three))) return;
  const libraw_colordata_t& color = processor.imgdata.color;
  const std::string cameraText = CameraText(processor);
  std::array<float, 4> hint{};
  const bool hinted = !d.constants.black.present && !d.constants.hasMaskedBlack &&
                      LinearBlackHint(cameraText, idata.filters, idata.colors, raw.raw_image != nullptr,
                                      raw.color4_image != nullptr, color.black, color.cblack, hint);
  const bool sensorClean = d.capture != nullptr && CaptureRequestsSensorClean(*d.capture);
  const SensorBlackRule rule = BlackRuleFor(d.constants);
  const SensorLevelSource source = SensorLevelSourceFrom(processor);
  if (sensorClean) {
    ComputeSensorCleanLevels(d.scaling, source, d.constants, d.white, d.window);
  } else {
    BuildMetadataChannelScaling(d.scaling, color, rule, hinted ? hint.data() : nullptr, d.white, idata.colors,
                                d.window.top, d.window.left);
  }
  cv::Mat image;
  const std::size_t pitch = raw.sizes.raw_pitch;
  if (d.window.width > 0 && pitch != 0 && idata.colors <= 3) {
    LinearImageView view;
    if (raw.color4_image != nullptr) {
      view = MakeLinearImageView(&raw.color4_image[0][0], 4, pitch, raw.sizes.raw_width, raw.sizes.raw_height);
    } else if (raw.color3_image != nullptr) {
      view = MakeLinearImageView(&raw.color3_image[0][0], 3, pitch, raw.sizes.raw_width, raw.sizes.raw_height);
    }
    const auto start = Clock::now();
    if (view.data != nullptr) ConvertLinearImage(view, d.window, d.scaling, d.halfSize != 0, image);
    if (d.profile != nullptr) d.profile->normalizeMs += MsSince(start);
  }
  if (image.empty()) {
    const bool freeImage = d.capture != nullptr && CaptureAllowsEarlyFree(*d.capture);
    ProcessLibRawSrgb(image, processor, d.scaling.whiteBalance, d.halfSize != 0, d.reason, freeImage);
    if (image.empty()) return;
    ApplySrgbToWorkingMatrix(WorkingSelectorForCode(d.code), image);
    d.result.image = std::move(image);
    d.result.workingPrimaries = 1;
    return;
  }
  if (sensorClean) {
    if (d.capture->preCorrectionSharing) d.capture->cameraImage = image;
    d.capture->program.stages.clear();
    d.capture->pending = false;
    if (d.capture->mode == 1 || d.capture->mode == 2) {
      ApplyCameraMatrixForCode(processor, d.constants, d.white, d.scaling, kRawColorSpaceCmosRec2020, image,
                               d.capture);
    }
  } else {
    ApplyCameraMatrixForCode(processor, d.constants, d.white, d.scaling, d.code, image, d.capture);
  }
  d.result.image = std::move(image);
  d.result.workingPrimaries = 1;
}

void DecodeXTrans(SensorDecode& d, const RawMosaicGeometry& mosaic) {
  if (!IsProcessedSensorColorSpace(d.code)) return;
  const bool sensorClean = d.capture != nullptr && CaptureRequestsSensorClean(*d.capture);
  d.opened.ComputeLevels(d.scaling, d.constants, d.white, d.window, sensorClean, mosaic, false);
  const std::string method = XtransDemosaicMethod();
  if (method == kXTransMethodLibRaw) {
    cv::Mat image;
    ProcessLibRawCameraRgb(image, d.processor, d.scaling.whiteBalance, d.halfSize != 0, d.reason, 0, false);
    if (image.empty()) return;
    const auto start = Clock::now();
    ApplyCameraMatrixForCode(d.processor, d.constants, d.white, d.scaling, d.code, image, d.capture);
    if (d.profile != nullptr) d.profile->workingTransformMs += MsSince(start);
    d.result.image = std::move(image);
    d.result.workingPrimaries = LeavesWorkingPrimaries(d.code) ? 1 : 0;
    return;
  }
  SensorSiteTable sites;
  if (!BuildSites(d.processor, BlackRuleFor(d.constants), d.scaling, 1, sites)) return;
  const auto start = Clock::now();
  cv::Mat base;
  if (!InterpolateXTransWeighted(sites, mosaic.View(), d.window, d.halfSize != 0, base)) return;
  if (method == kXTransMethodGuidedBlue || method == kXTransMethodGuidedBlueAdaptive) {
    XTransRefinementSettings settings;
    settings.threshold = XtransGuidedBlueThreshold();
    settings.lowThreshold = XtransAdaptiveBlueLowThreshold();
    settings.contrast = XtransAdaptiveBlueContrast();
    RefineXTransBlue(base, method, settings, [&](cv::Mat& blue) {
      return EstimateXTransGuidedBlue(sites, mosaic.View(), d.window, d.halfSize != 0, blue);
    });
  }
  if (d.profile != nullptr) d.profile->demosaicMs += MsSince(start);
  const auto matrixStart = Clock::now();
  ApplyCameraMatrixForCode(d.processor, d.constants, d.white, d.scaling, d.code, base, d.capture);
  if (d.profile != nullptr) d.profile->workingTransformMs += MsSince(matrixStart);
  d.result.image = std::move(base);
  d.result.workingPrimaries = LeavesWorkingPrimaries(d.code) ? 1 : 0;
}

// Replaces the per-channel black by the masked-area means or Canon's
// channel black levels where those apply.
void ApplyBlackOverrides(SensorDecode& d, const SensorMosaicView& mosaic) {
  LibRaw& processor = d.processor;
  const auto& sizes = processor.imgdata.sizes;
  if (!d.constants.maskedAreas.empty()) {
    const MaskedAreaMeans means = MaskedAreaChannelMeans(
        mosaic.raw, mosaic.rawRows, mosaic.rawWidth, static_cast<int>(mosaic.pitch), sizes.top_margin,
        sizes.left_margin, processor.imgdata.idata.filters, d.constants.maskedAreas);
    if (means.valid) {
      d.constants.hasMaskedBlack = true;
      for (int c = 0; c < 4; ++c) d.constants.maskedBlack[c] = static_cast<float>(means.means[c]);
    }
  }
  d.opened.ApplyCanonChannelBlack(d.constants);
}

void DecodeBayer(SensorDecode& d, const RawMosaicGeometry& geometry, cv::MatAllocator* allocator,
                 Clock::time_point started) {
  const SensorMosaicView mosaic = geometry.View();
  LibRaw& processor = d.processor;
  const libraw_colordata_t& color = processor.imgdata.color;
  const bool sensorClean = d.capture != nullptr && CaptureRequestsSensorClean(*d.capture);
  const bool half = d.halfSize != 0;
  ApplyBlackOverrides(d, mosaic);
  const SensorBlackRule rule = BlackRuleFor(d.constants);
  const bool cameraUnity = d.code == kRawColorSpaceSensorClean || sensorClean;
  d.opened.ComputeLevels(d.scaling, d.constants, d.white, d.window, cameraUnity, geometry, false);
  SensorSiteTable sites;
  if (!BuildSites(processor, rule, d.scaling, 0, sites)) return;
  const std::string method = BayerDemosaicMethodFromEnv();
  const auto& sizes = processor.imgdata.sizes;
  const double offsetX = d.window.left - sizes.left_margin + (half ? 0.5 : 0.0);
  const double offsetY = d.window.top - sizes.top_margin + (half ? 0.5 : 0.0);
  const double scale = half ? 2.0 : 1.0;

  if (IsProcessedSensorColorSpace(d.code) && !sensorClean && IsUniformlyClippedFrame(sites, mosaic, d.window)) {
    DecodeLibRawCameraRgb(d, offsetX, offsetY, scale);
    return;
  }
  if (half && LibRawHalfRequested()) {
    cv::Mat image;
    ProcessLibRawHalf(image, processor, d.reason);
    Finish(d, std::move(image), false, false, offsetX, offsetY, scale);
    return;
  }
  if (half && ReducedHalfBayerCellsRequested()) {
    if (d.flatField != nullptr) return;
    cv::Mat image;
    if (DecodeReducedHalfBayerCells(sites, mosaic, d.window, image)) {
      Finish(d, std::move(image), false, false, offsetX, offsetY, scale);
    }
    return;
  }
  const std::string cameraText = CameraText(processor);
  const bool corrected = IsPhaseOneCorrectedBayerCamera(cameraText, d.code);
  if (corrected || (!half && IsLibRawCameraRgbMethod(method))) {
    const int quality = corrected ? PhaseOneLibRawUserQualFromEnv().value_or(0) : LibRawCameraRgbQuality(method);
    const bool deferred = corrected && d.capture != nullptr &&
                          CaptureDefersLibRawCorrectedFlatField(*d.capture, half, d.flatField != nullptr);
    cv::Mat image;
    ProcessLibRawCameraRgb(image, processor, d.scaling.whiteBalance, half, d.reason, quality, deferred);
    if (image.empty()) return;
    const float leaf = LeafCredoGain(cameraText, static_cast<float>(color.black), static_cast<float>(color.maximum));
    if (leaf != 1.0f) image.convertTo(image, CV_32F, leaf);
    ApplyPhaseOneIq150Gains(cameraText, image);
    if (!Finish(d, std::move(image), true, deferred, offsetX, offsetY, scale)) return;
    if (cameraText == kPhaseOneIq3TrichromaticModel && d.code == kRawColorSpaceRtRec2020 && !sensorClean) {
      if (d.capture != nullptr) {
        RawOriginalStage stage;
        stage.matrix = kPhaseOneIq3TrichromaticMatrix;
        stage.applyMatrix = true;
        if (!d.capture->cameraImage.empty()) d.capture->program.stages.push_back(stage);
        if (deferred) return;
      }
      TransformRgbInPlace(d.result.image, kPhaseOneIq3TrichromaticMatrix);
    }
    return;
  }
  if (d.profile != nullptr) d.profile->setupMs += MsSince(started);

  DemosaicCounters counters;
  counters.inputBytes = d.profile != nullptr ? d.profile->inputBytes : 0;
  cv::Mat image;
  if (half) {
    const bool defer = d.flatField == nullptr && d.capture != nullptr && d.capture->active && d.capture->recording;
    // The capture keeps its last cell image: reuse it when nothing that
    // shapes the cells changed.
    const auto key = HalfCellCacheKey(sites, d.window);
    const cv::Size halfSizeOut(d.window.width / 2, d.window.height / 2);
    if (d.capture != nullptr && d.capture->halfCellKeyValid && d.capture->halfCellKey == key &&
        d.capture->auxiliaryImage && d.capture->auxiliaryImage->image.size() == halfSizeOut) {
      Finish(d, d.capture->auxiliaryImage->image.clone(), false, defer, offsetX, offsetY, scale, true);
      return;
    }
    if (!DecodeHalfBayerCells(sites, mosaic, d.window, image, &counters)) return;
    if (d.capture != nullptr) {
      d.capture->halfCellKey = key;
      d.capture->halfCellKeyValid = true;
    }
    RecordCounters(d.profile, counters);
    Finish(d, std::move(image), false, defer, offsetX, offsetY, scale, true);
    return;
  }
  const float ceiling = sensorClean ? MaxScaledValue(color, rule, d.scaling) : 1.0f;
  const bool tiledEligible = method == kBayerMethodBilinear && !EnvSwitchOn("KESTRINE_DISABLE_TILED_FULL_BAYER") &&
                             !EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB") && d.constantsPath.empty() &&
                             !d.constants.hasRawCrop && d.constants.maskedAreas.empty();
  // Without a caller's allocator the full-resolution output is mapped with
  // its pages populated up front.
  cv::MatAllocator* outputAllocator = allocator != nullptr ? allocator : GetMmapMatAllocator();
  // Without a capture or a flat field nothing needs the image between the
  // demosaic and the matrix step: each tile is converted straight into the
  // working space.
  RawOriginalStage stage;
  const bool fused = tiledEligible && d.capture == nullptr && d.flatField == nullptr;
  const bool stageApplies =
      fused && CameraWorkingStageForCode(processor, d.constants, d.white, d.scaling, d.code, false, &stage);
  const std::array<float, 9> folded = FoldedStageMatrix(stage);
  const BayerTileFinish finish = [&folded](const cv::Mat& core16, cv::Mat& target, float toFloat, int, int) {
    ConvertTileToWorking(core16, target, toFloat, folded);
    return true;
  };
  bool done = false;
  if (tiledEligible) {
    const RawDecodeProfile saved = d.profile != nullptr ? *d.profile : RawDecodeProfile{};
    done = DemosaicBayerTiled(sites, mosaic, d.window, ceiling, outputAllocator, image, &counters,
                              stageApplies ? &finish : nullptr);
    if (!done) {
      counters = DemosaicCounters{};
      counters.inputBytes = saved.inputBytes;
      if (d.profile != nullptr) *d.profile = saved;
    }
  }
  if (!done && !DemosaicBayerWhole(sites, mosaic, d.window, method, ceiling, outputAllocator, image, &counters)) return;
  RecordCounters(d.profile, counters);
  if (d.profile != nullptr) d.profile->fullBayer = true;
  if (done && fused) {
    d.result.image = std::move(image);
    d.result.workingPrimaries = LeavesWorkingPrimaries(d.code) ? 1 : 0;
    return;
  }
  Finish(d, std::move(image), false, false, d.window.left - sizes.left_margin, d.window.top - sizes.top_margin, 1.0);
}

// The window must start inside the raw frame and span two samples each way;
// it is cut to the frame.
bool ClampWindowToMosaic(SensorWindow& window, const RawMosaicGeometry& mosaic) {
  if (window.left < 0 || window.top < 0 || window.left + 1 >= mosaic.rawWidth || window.top + 1 >= mosaic.rawRows ||
      window.width < 2 || window.height < 2) {
    return false;
  }
  window.width = std::min(window.width, mosaic.rawWidth - window.left);
  window.height = std::min(window.height, mosaic.rawRows - window.top);
  return true;
}

}  // namespace

bool IsUniformlyClippedFrame(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window) {
  if (!mosaic.Valid() || window.width <= 16 || window.height <= 16) return false;
  double sum = 0.0, minimum = 1e30, maximum = -1e30;
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    const int y = window.top + static_cast<int>((i + 0.5) / 16.0 * window.height);
    for (int j = 0; j < 16; ++j) {
      const int x = window.left + static_cast<int>((j + 0.5) / 16.0 * window.width);
      const float v = sites.Value(mosaic.Row(y)[x], y, x);
      if (!std::isfinite(v)) continue;
      sum += v;
      minimum = std::min<double>(minimum, v);
      maximum = std::max<double>(maximum, v);
      ++count;
    }
  }
  if (count < 128) return false;
  if (minimum >= 1.0) return true;
  return minimum > 0.98 && sum / count > 0.995 && maximum - minimum < 0.0001;
}

bool CameraToWorkingMatrix(LibRaw& processor, int cameraColorSpace, std::array<double, 9>& matrix) {
  std::array<double, 9> toWorking{};
  if (!SrgbToWorkingMatrix(WorkingSelectorForCode(cameraColorSpace), toWorking)) return false;
  // LibRaw's camera-to-sRGB matrix (rows sum to 1 for white-balanced camera
  // RGB), followed by sRGB to the working primaries.
  const auto& rgbCam = processor.imgdata.color.rgb_cam;
  cv::Matx33d camToSrgb;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) camToSrgb(r, c) = rgbCam[r][c];
  }
  const cv::Matx33d working = cv::Matx33d(toWorking.data()) * camToSrgb;
  for (int i = 0; i < 9; ++i) matrix[static_cast<std::size_t>(i)] = working.val[i];
  return true;
}

void ApplyCameraMatrixForCode(LibRaw& processor, const CameraConstants& constants, const std::array<float, 4>& white,
                              const SensorChannelScaling& scaling, int cameraColorSpace, cv::Mat& image,
                              RawOriginalCapture* captureState, bool libRawRoute, bool defer) {
  if (image.empty()) return;
  int flag = 0, target = 0;
  if (!MatrixStepForCode(cameraColorSpace, libRawRoute, &flag, &target)) return;
  ApplyCameraToWorkingMatrix(processor, scaling, constants, white, flag, target, cameraColorSpace, image,
                             captureState, defer);
}

bool ApplyRawFlatField(cv::Mat& image, const FlatFieldCalibration* flatField, RawDecodeProfile* profile,
                       std::string* reason, RawOriginalCapture* capture, bool defer, double offsetX, double offsetY,
                       double scaleX, double scaleY) {
  if (capture != nullptr && capture->active) {
    const bool share = flatField == nullptr && (defer || CaptureRequestsSensorClean(*capture));
    capture->cameraImage = share ? image : image.clone();
    capture->flatFieldGeometry = {static_cast<float>(offsetX), static_cast<float>(offsetY),
                                  static_cast<float>(scaleX), static_cast<float>(scaleY)};
    capture->program.flatFieldTransform = capture->flatFieldGeometry;
    capture->pending = true;
    capture->program.stages.clear();
  }
  if (flatField == nullptr) return true;
  const auto start = Clock::now();
  std::string message;
  if (!ApplyFlatFieldCorrection(image, *flatField, &message, static_cast<float>(offsetX), static_cast<float>(offsetY),
                                static_cast<float>(scaleX), static_cast<float>(scaleY))) {
    if (reason != nullptr) *reason = input_reason::kFlatFieldApplyFailedPrefix + message;
    return false;
  }
  if (profile != nullptr) profile->flatFieldMs += MsSince(start);
  return true;
}

void DecodeFullBayer(DecodedRawImage& result, LibRaw& processor, int halfSize, int cameraColorSpace,
                     RawDecodeProfile* profile, cv::MatAllocator* allocator, const FlatFieldCalibration* flatField,
                     bool alreadyUnpacked, RawOriginalCapture* captureState, const RawDecodeContext* context) {
  result = DecodedRawImage{};
  const auto started = Clock::now();
  if (profile != nullptr) profile->sensorPath = true;
  if (flatField != nullptr) processor.imgdata.params.user_flip = 0;
  libraw_compat::SetUseDngSdk(processor, 1);
  if (!alreadyUnpacked) {
    const auto start = Clock::now();
    const int unpacked = UnpackRaw(processor, profile);
    if (profile != nullptr) profile->unpackMs += MsSince(start);
    if (unpacked != LIBRAW_SUCCESS) return;
  }
  const OpenedRaw opened(processor, std::string(), context);
  opened.ApplyScanRollWhiteBalance();
  std::string* reason = profile != nullptr ? &profile->reason : nullptr;
  if (captureState != nullptr && !opened.CheckWhiteBalance(captureState->program, reason)) return;

  const RawMosaicGeometry mosaic = opened.Mosaic();
  if (mosaic.visibleWidth == 0 || mosaic.visibleHeight == 0) return;
  if (profile != nullptr && mosaic.rawRows > 0 && mosaic.pixelsPerRow > 0) profile->inputBytes = mosaic.MosaicBytes();

  SensorDecode d{processor, opened, halfSize, cameraColorSpace, profile, flatField, captureState, reason, {}, {}, {},
                 {}, {}, result};
  LookupCameraConstants(d.constants, processor, static_cast<unsigned>(std::max(mosaic.rawWidth, 0)),
                        static_cast<unsigned>(std::max(mosaic.rawRows, 0)), &d.constantsPath);
  d.white = opened.WhiteLevels(d.constants);
  d.window = opened.Window(d.constants, mosaic);
  if (mosaic.rawImage == nullptr || mosaic.pixelsPerRow == 0) {
    DecodeLinearImage(d);
    return;
  }
  if (!ClampWindowToMosaic(d.window, mosaic)) return;
  const unsigned filters = processor.imgdata.idata.filters;
  if (filters == 0) return;
  if (filters == 9) {
    DecodeXTrans(d, mosaic);
    return;
  }
  if (!opened.IsBayerCellAt(d.window.top, d.window.left)) {
    if (!IsProcessedSensorColorSpace(cameraColorSpace)) return;
    opened.ComputeLevels(d.scaling, d.constants, d.white, d.window, false, mosaic, opened.HasScanRollWhiteBalance());
    DecodeLibRawCameraRgb(d, 0.0, 0.0, 1.0);
    return;
  }
  DecodeBayer(d, mosaic, allocator, started);
}

}  // namespace vell
