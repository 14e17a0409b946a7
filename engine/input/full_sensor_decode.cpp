#include "engine/input/full_sensor_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <string>

#include "engine/input/bayer_cell_cache.h"
#include "engine/input/bayer_demosaic.h"
#include "engine/input/libraw_adapter.h"
#include "engine/input/libraw_decode_pipeline.h"
#include "engine/input/libraw_processing.h"
#include "engine/input/linear_raw_image.h"
#include "engine/input/raw_decode_context.h"
#include "engine/input/raw_decode_records.h"
#include "engine/input/raw_input_options.h"
#include "engine/input/populated_mat_allocator.h"
#include "engine/input/raw_mosaic_helpers.h"
#include "engine/input/rgb_matrix.h"
#include "engine/input/sensor_channel_scaling.h"
#include "engine/input/xtrans_demosaic_options.h"
#include "engine/input/xtrans_interpolation.h"
#include "foundation/environment_switches.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}


bool WorkingCode(int code) { return code >= 5 && code <= 9; }

// White levels without camera constants: the file's maximum for all four
// channels when it lies clear of black, else the linear maxima.
std::array<float, 4> DefaultWhiteLevels(const libraw_colordata_t& color) {
  std::array<float, 4> white{};
  if (static_cast<double>(color.black) + 16.0 < static_cast<double>(color.maximum)) {
    white.fill(color.maximum == 0 ? 65535.0f : static_cast<float>(color.maximum));
  } else {
    for (int c = 0; c < 4; ++c) {
      white[c] = color.linear_max[c] == 0 ? 65535.0f : static_cast<float>(color.linear_max[c]);
    }
  }
  return white;
}

// Sensor-clean scaling: the window's own black per channel, no white balance.
SensorChannelScaling SensorCleanScaling(const libraw_colordata_t& color, const SensorBlackRule& rule,
                                        const std::array<float, 4>& white, int top, int left) {
  SensorChannelScaling s;
  for (int c = 0; c < 4; ++c) {
    s.black[c] = SensorBlack(color, rule, c, top, left);
    s.whiteBalance[c] = 1.0f;
    s.appliedBalance[c] = 1.0f;
    s.scale[c] = 1.0f / std::max(white[c] - s.black[c], 1.0f);
  }
  s.scaleSpread = 1.0f;
  s.source = "sensor-clean-black-white";
  return s;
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

// Finishes a decode: matrix step, timing and the working-primaries flag.
void Finish(DecodedRawImage& result, LibRaw& processor, int code, cv::Mat&& image, RawDecodeProfile* profile,
            bool libRawRoute) {
  if (image.empty()) return;
  const auto start = Clock::now();
  ApplyCameraMatrixForCode(processor, code, image, libRawRoute);
  if (profile != nullptr) profile->workingTransformMs += MsSince(start);
  result.image = std::move(image);
  result.workingPrimaries = WorkingCode(code) ? 1 : 0;
}

void DecodeLinearImage(DecodedRawImage& result, LibRaw& processor, int halfSize, int code, const SensorWindow& window,
                       const std::array<float, 4>& white, RawDecodeProfile* profile,
                       RawOriginalCapture* captureState) {
  const auto& idata = processor.imgdata.idata;
  const auto& raw = processor.imgdata.rawdata;
  if (!WorkingCode(code) || idata.filters != 0 || processor.imgdata.idata.colors == 1) return;
  const bool four = raw.color4_image != nullptr || raw.float4_image != nullptr;
  const bool three = raw.color3_image != nullptr || raw.float3_image != nullptr;
  if (!((idata.colors > 2 && four) || (idata.colors == 3 && three))) return;
  const libraw_colordata_t& color = processor.imgdata.color;
  const std::string cameraText = CameraText(processor);
  std::array<float, 4> hint{};
  const bool hinted = LinearBlackHint(cameraText, idata.filters, idata.colors, raw.raw_image != nullptr,
                                      raw.color4_image != nullptr, color.black, color.cblack, hint);
  const bool sensorClean = captureState != nullptr && CaptureRequestsSensorClean(*captureState);
  SensorChannelScaling scaling;
  if (sensorClean) {
    scaling = SensorCleanScaling(color, SensorBlackRule{}, white, window.top, window.left);
  } else {
    BuildMetadataChannelScaling(scaling, color, SensorBlackRule{}, hinted ? hint.data() : nullptr, white, idata.colors,
                                window.top, window.left);
  }
  cv::Mat image;
  const std::size_t pitch = raw.sizes.raw_pitch;
  if (window.width > 0 && pitch != 0 && idata.colors <= 3) {
    LinearImageView view;
    if (raw.color4_image != nullptr) {
      view = MakeLinearImageView(&raw.color4_image[0][0], 4, pitch, raw.sizes.raw_width, raw.sizes.raw_height);
    } else if (raw.color3_image != nullptr) {
      view = MakeLinearImageView(&raw.color3_image[0][0], 3, pitch, raw.sizes.raw_width, raw.sizes.raw_height);
    }
    const auto start = Clock::now();
    if (view.data != nullptr) ConvertLinearImage(view, window, scaling, halfSize != 0, image);
    if (profile != nullptr) profile->normalizeMs += MsSince(start);
  }
  if (image.empty()) {
    const bool freeImage = captureState != nullptr && CaptureAllowsEarlyFree(*captureState);
    ProcessLibRawSrgb(image, processor, scaling.whiteBalance, halfSize != 0,
                      profile != nullptr ? &profile->reason : nullptr, freeImage);
    if (image.empty()) return;
    ApplySrgbToWorkingMatrix(WorkingSelectorForCode(code), image);
    result.image = std::move(image);
    result.workingPrimaries = 1;
    return;
  }
  if (sensorClean) {
    if (captureState->preCorrectionSharing) captureState->cameraImage = image;
    captureState->program.stages.clear();
    captureState->pending = false;
    if (captureState->mode == 1 || captureState->mode == 2) ApplyCameraMatrixForCode(processor, 8, image);
  } else {
    ApplyCameraMatrixForCode(processor, code, image);
  }
  result.image = std::move(image);
  result.workingPrimaries = 1;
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

void ApplyCameraMatrixForCode(LibRaw& processor, int cameraColorSpace, cv::Mat& image, bool libRawRoute) {
  if (image.empty() || image.type() != CV_32FC3) return;
  if (libRawRoute ? (cameraColorSpace < 0 || cameraColorSpace == 3 || cameraColorSpace > 10)
                  : (cameraColorSpace < 4 || cameraColorSpace > 10)) {
    return;
  }
  std::array<double, 9> matrix{};
  if (CameraToWorkingMatrix(processor, cameraColorSpace, matrix)) TransformRgbInPlace(image, matrix);
}

void DecodeFullBayer(DecodedRawImage& result, LibRaw& processor, int halfSize, int cameraColorSpace,
                     RawDecodeProfile* profile, cv::MatAllocator* allocator, const RawFlatFieldBinding* flatField,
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
  if (flatField != nullptr) {
    if (profile != nullptr) profile->reason = "flat_field_apply_failed:unavailable";
    return;
  }
  std::string* reason = profile != nullptr ? &profile->reason : nullptr;
  libraw_colordata_t& color = processor.imgdata.color;
  if (context != nullptr && context->hasScanRollWhiteBalance) {
    for (int c = 0; c < 4; ++c) {
      color.cam_mul[c] = context->scanRollWhiteBalance[c];
      processor.imgdata.rawdata.color.cam_mul[c] = context->scanRollWhiteBalance[c];
    }
    std::fill(&color.white[0][0], &color.white[0][0] + 64, 0);
    std::fill(&processor.imgdata.rawdata.color.white[0][0], &processor.imgdata.rawdata.color.white[0][0] + 64, 0);
  }

  if (captureState != nullptr && !CheckRawWhiteBalanceForContext(processor, captureState->program, reason)) return;

  const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
  const int width = VisibleWidth(processor);
  const int height = VisibleHeight(processor);
  if (width == 0 || height == 0) return;
  const int pixelsPerRow = PixelsPerRawRow(processor);
  const int rawRows = sizes.raw_height != 0 ? sizes.raw_height : height + sizes.top_margin;
  const int rawWidth = sizes.raw_width != 0 ? sizes.raw_width : sizes.raw_pitch / 2;
  if (profile != nullptr && rawRows > 0 && pixelsPerRow > 0) {
    profile->inputBytes = static_cast<std::uint64_t>(rawRows) * static_cast<std::uint64_t>(pixelsPerRow) * 2;
  }
  const std::array<float, 4> white = DefaultWhiteLevels(color);
  SensorWindow window{sizes.left_margin, sizes.top_margin, width, height};

  const std::uint16_t* rawImage = processor.imgdata.rawdata.raw_image;
  if (rawImage == nullptr || pixelsPerRow == 0) {
    DecodeLinearImage(result, processor, halfSize, cameraColorSpace, window, white, profile, captureState);
    return;
  }
  if (window.left < 0 || window.top < 0 || window.left + 1 >= rawWidth || window.top + 1 >= rawRows ||
      window.width < 2 || window.height < 2) {
    return;
  }
  window.width = std::min(window.width, rawWidth - window.left);
  window.height = std::min(window.height, rawRows - window.top);
  const unsigned filters = processor.imgdata.idata.filters;
  if (filters == 0) return;
  const SensorMosaicView mosaic{rawImage, static_cast<std::size_t>(pixelsPerRow), rawWidth, rawRows};
  const std::array<int, 4> cell = {
      RawCfaColor(processor, window.top, window.left), RawCfaColor(processor, window.top, window.left + 1),
      RawCfaColor(processor, window.top + 1, window.left), RawCfaColor(processor, window.top + 1, window.left + 1)};
  const int colors = processor.imgdata.idata.colors;
  const bool sensorClean = captureState != nullptr && CaptureRequestsSensorClean(*captureState);
  const SensorBlackRule rule;
  const bool inLibRawCodes = cameraColorSpace >= 3 && cameraColorSpace <= 10;

  SensorChannelScaling scaling;
  auto metadataScaling = [&] {
    BuildMetadataChannelScaling(scaling, color, rule, nullptr, white, colors, window.top, window.left);
  };

  // LibRaw camera RGB for frames the own path does not take.
  auto libRawCameraRgb = [&](int quality) {
    cv::Mat image;
    const bool freeImage = halfSize != 0 && captureState != nullptr && CaptureAllowsEarlyFree(*captureState);
    ProcessLibRawCameraRgb(image, processor, scaling.whiteBalance, halfSize != 0, reason, quality, freeImage);
    Finish(result, processor, cameraColorSpace, std::move(image), profile, true);
  };

  if (filters == 9) {
    if (!inLibRawCodes) return;
    if (sensorClean) {
      scaling = SensorCleanScaling(color, rule, white, window.top, window.left);
    } else {
      metadataScaling();
    }
    const std::string method = XtransDemosaicMethod();
    if (method == kXTransMethodLibRaw) {
      libRawCameraRgb(0);
      return;
    }
    SensorSiteTable sites;
    if (!BuildSites(processor, rule, scaling, 1, sites)) return;
    auto start = Clock::now();
    cv::Mat base;
    if (!InterpolateXTransWeighted(sites, mosaic, window, halfSize != 0, base)) return;
    XTransRefinementSettings settings;
    if (method == kXTransMethodGuidedBlue || method == kXTransMethodGuidedBlueAdaptive) {
      settings.threshold = XtransGuidedBlueThreshold();
      settings.lowThreshold = XtransAdaptiveBlueLowThreshold();
      settings.contrast = XtransAdaptiveBlueContrast();
      RefineXTransBlue(base, method, settings, [&](cv::Mat& blue) {
        return EstimateXTransGuidedBlue(sites, mosaic, window, halfSize != 0, blue);
      });
    }
    if (profile != nullptr) profile->demosaicMs += MsSince(start);
    Finish(result, processor, cameraColorSpace, std::move(base), profile, false);
    return;
  }

  const bool bayer = IsBayerPattern(filters, cell);
  if (!bayer) {
    if (!inLibRawCodes) return;
    metadataScaling();
    libRawCameraRgb(0);
    return;
  }

  if (cameraColorSpace == 2 || sensorClean) {
    scaling = SensorCleanScaling(color, rule, white, window.top, window.left);
  } else {
    metadataScaling();
  }
  SensorSiteTable sites;
  if (!BuildSites(processor, rule, scaling, 0, sites)) return;
  const std::string method = BayerDemosaicMethodFromEnv();
  if (inLibRawCodes && !sensorClean && IsUniformlyClippedFrame(sites, mosaic, window)) {
    libRawCameraRgb(0);
    return;
  }
  if (halfSize != 0 && LibRawHalfRequested()) {
    cv::Mat image;
    ProcessLibRawHalf(image, processor, reason);
    Finish(result, processor, cameraColorSpace, std::move(image), profile, false);
    return;
  }
  if (halfSize != 0 && ReducedHalfBayerCellsRequested()) {
    cv::Mat image;
    if (DecodeReducedHalfBayerCells(sites, mosaic, window, image)) {
      Finish(result, processor, cameraColorSpace, std::move(image), profile, false);
    }
    return;
  }
  const std::string cameraText = CameraText(processor);
  const bool corrected = IsPhaseOneCorrectedBayerCamera(cameraText, cameraColorSpace);
  if (corrected || (halfSize == 0 && IsLibRawCameraRgbMethod(method))) {
    const int quality = corrected ? PhaseOneLibRawUserQualFromEnv().value_or(0) : LibRawCameraRgbQuality(method);
    cv::Mat image;
    ProcessLibRawCameraRgb(image, processor, scaling.whiteBalance, halfSize != 0, reason, quality, false);
    if (image.empty()) return;
    const float leaf = LeafCredoGain(cameraText, static_cast<float>(color.black), static_cast<float>(color.maximum));
    if (leaf != 1.0f) image.convertTo(image, CV_32F, leaf);
    ApplyPhaseOneIq150Gains(cameraText, image);
    Finish(result, processor, cameraColorSpace, std::move(image), profile, true);
    if (cameraText == kPhaseOneIq3TrichromaticModel && cameraColorSpace == 6 && !sensorClean && !result.image.empty()) {
      TransformRgbInPlace(result.image, kPhaseOneIq3TrichromaticMatrix);
    }
    return;
  }
  if (profile != nullptr) profile->setupMs += MsSince(started);

  DemosaicCounters counters;
  counters.inputBytes = profile != nullptr ? profile->inputBytes : 0;
  cv::Mat image;
  if (halfSize != 0) {
    // The capture keeps its last cell image: reuse it when nothing that
    // shapes the cells changed.
    const auto key = HalfCellCacheKey(sites, window);
    const cv::Size halfSizeOut(window.width / 2, window.height / 2);
    if (captureState != nullptr && captureState->halfCellKeyValid && captureState->halfCellKey == key &&
        captureState->auxiliaryImage && captureState->auxiliaryImage->image.size() == halfSizeOut) {
      Finish(result, processor, cameraColorSpace, captureState->auxiliaryImage->image.clone(), profile, false);
      return;
    }
    if (!DecodeHalfBayerCells(sites, mosaic, window, image, &counters)) return;
    if (captureState != nullptr) {
      captureState->halfCellKey = key;
      captureState->halfCellKeyValid = true;
      captureState->cameraImage = image.clone();
      captureState->pending = true;
    }
    RecordCounters(profile, counters);
    Finish(result, processor, cameraColorSpace, std::move(image), profile, false);
    return;
  }
  const float ceiling = sensorClean ? MaxScaledValue(color, rule, scaling) : 1.0f;
  const bool tiledEligible = method == kBayerMethodBilinear && !EnvSwitchOn("KESTRINE_DISABLE_TILED_FULL_BAYER") &&
                             !EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB") &&
                             EnvLowerText("KESTRINE_CAMCONST_JSON").empty();
  // Without a caller's allocator the full-resolution output is mapped with
  // its pages populated up front.
  cv::MatAllocator* outputAllocator = allocator != nullptr ? allocator : PopulatedMatAllocator();
  bool done = false;
  if (tiledEligible) {
    done = DemosaicBayerTiled(sites, mosaic, window, ceiling, outputAllocator, image, &counters);
    if (!done) counters = DemosaicCounters{};
  }
  if (!done && !DemosaicBayerWhole(sites, mosaic, window, method, ceiling, outputAllocator, image, &counters)) return;
  RecordCounters(profile, counters);
  if (profile != nullptr) profile->fullBayer = true;
  Finish(result, processor, cameraColorSpace, std::move(image), profile, false);
}

}  // namespace vell
