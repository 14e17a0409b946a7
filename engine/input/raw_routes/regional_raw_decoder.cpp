#include "engine/input/raw_routes/regional_raw_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/input/mosaic/bayer_demosaic.h"
#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/color/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw_routes/phase_one_correction.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_plan.h"
#include "engine/input/raw/raw_decode_plan_probe.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/camera/rgb_matrix.h"
#include "engine/input/mosaic/sensor_levels.h"
#include "foundation/environment_switches.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool Refuse(std::string* reason, const std::string& code) {
  if (reason != nullptr) *reason = code;
  return false;
}

bool PhotoOrSpectralIntent(std::int32_t intent) { return intent >= 1 && intent <= 3; }

// The decode keeps camera-unity levels: ICC-bound, RAW photo and spectral.
bool SensorCleanDecode(const RegionalRawDecodeSetup& s) { return s.iccBound || PhotoOrSpectralIntent(s.intent); }

void ApplyScanRollWhiteBalance(LibRaw& processor, const RawDecodeContext* context) {
  if (context == nullptr || !context->hasScanRollWhiteBalance) return;
  libraw_colordata_t* colours[2] = {&processor.imgdata.color, &processor.imgdata.rawdata.color};
  for (libraw_colordata_t* color : colours) {
    for (int c = 0; c < 4; ++c) color->cam_mul[c] = context->scanRollWhiteBalance[static_cast<std::size_t>(c)];
    std::fill(&color->white[0][0], &color->white[0][0] + 64, 0);
  }
}

const char* GenericStrategy(std::uint32_t mode, bool lookup) {
  switch (mode) {
    case kRawDecodeSonyLosslessBayer:
      return lookup ? "sony_lossless_bayer_regional_lookup_v1" : "sony_lossless_bayer_regional_v1";
    case kRawDecodeHasselbladX2dBayer:
      return lookup ? "hasselblad_x2d_fff_bayer_regional_lookup_v1" : "hasselblad_x2d_fff_bayer_regional_v1";
    case kRawDecodeOlympusBayer:
      return "olympus_bayer_regional_v1";
    case kRawDecodePanasonicC7Bayer:
      return lookup ? "panasonic_c7_bayer_regional_lookup_v1" : "panasonic_c7_bayer_regional_v1";
    case kRawDecodeLosslessDngBayer:
      return lookup ? "lossless_dng_bayer_regional_lookup_v1" : "lossless_dng_bayer_regional_v1";
    default:
      return lookup ? "unpacked_bayer_regional_lookup_v1" : "unpacked_bayer_regional_v1";
  }
}

// Colour, black and scale of every raw site; unknown colours count as green.
bool BuildRegionalSites(LibRaw& processor, const SensorBlackRule& rule, const SensorChannelScaling& scaling,
                        SensorSiteTable& sites) {
  const libraw_colordata_t& color = processor.imgdata.color;
  std::array<int, 2> blackPeriod{1, 1};
  if (!rule.hasBlackOverride && color.cblack[4] != 0 && color.cblack[5] != 0) {
    blackPeriod = {static_cast<int>(color.cblack[4]), static_cast<int>(color.cblack[5])};
  }
  return sites.Build(
      [&processor](int r, int c) {
        const int colour = RawCfaColor(processor, r, c);
        return colour < 0 ? 1 : colour;
      },
      {8, 2}, [&color, &rule](int c, int r, int col) { return SensorBlack(color, rule, c, r, col); }, blackPeriod,
      scaling.scale, 1);
}

bool OpenInto(RegionalRawDecoder& decoder, const std::string& path, std::string* reason, RawDecodeProfile* profile,
              const RawDecodeContext* context, int expectedWidth, int expectedHeight,
              const InputAssetIdentity* flatFieldIdentity) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  // 1. The context, the path and the colour-space code.
  if (context != nullptr) {
    if (!ValidateRawDecodeContext(*context, reason)) return false;
    decoder.context = *context;
    if (profile != nullptr) profile->inputColorRecipeKey = context->inputColorRecipeKey;
    s.iccBound = HasRawIccBinding(*context);
    s.intent = context->sourceIntent;
  }
  decoder.path = path;
  s.cameraColorSpace = context != nullptr ? context->cameraColorSpace : RawInputColorSpaceFromEnv();
  const std::int32_t code = s.cameraColorSpace;

  // 2. Switches that need the whole frame.
  if (const auto file = EnvValue("KESTRINE_CAMCONST_JSON"); file && !file->empty()) {
    return Refuse(reason, "external_camconst_not_yet_tiled");
  }
  if (EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB")) return Refuse(reason, "content_auto_wb_not_yet_tiled");

  // 3. Open and describe.
  VellLibRaw& processor = decoder.processor();
  {
    std::string openReason;
    if (OpenLibRawFile(processor, path, &openReason, false) != 0) {
      return Refuse(reason, openReason.empty() ? "open_failed" : openReason);
    }
  }
  DescribeRawSource(decoder.program.primaryIdentity, processor, path);
  if (!CheckRawLayoutForContext(processor, context, decoder.program, reason)) return false;
  const libraw_image_sizes_t& sizes = processor.imgdata.sizes;

  // 4. The tiled linear DNG route (never with a flat field).
  const bool expected = expectedWidth > 0 || expectedHeight > 0;
  if (!s.flatField) {
    if (expected && (expectedWidth != sizes.width || expectedHeight != sizes.height)) {
      return Refuse(reason, "tiled_linear_dng_source_changed");
    }
    if (auto tiles = ProbeTiledLinearDng(processor, path, code, context)) {
      ApplyScanRollWhiteBalance(processor, context);
      const bool balanced = CheckRawWhiteBalanceForContext(processor, decoder.program, reason);
      s.visibleWidth = sizes.width;
      s.visibleHeight = sizes.height;
      CreateLinearDngTileReader(s.tiledReader, processor, std::move(tiles));
      decoder.strategy = kRegionalTiledLinearDng;
      if (balanced && reason != nullptr) *reason = decoder.strategy;
      return balanced;
    }
  }
  // 5. A recorded tiled source that no longer takes the tiled route.
  if (expected) return Refuse(reason, "tiled_linear_dng_source_changed");

  // 6. The regional family.
  RawDecodePlan plan;
  ClassifyRegionalRawDecoder(plan, processor, code);
  if (plan.mode == kRawDecodeWhole) return Refuse(reason, "unsupported_regional_bayer_decoder_or_mode");
  s.genericFamily = plan.mode != kRawDecodePhaseOneCorrectedBayer;

  // 7. The flat field must belong to this file.
  if (s.flatField && !CheckFlatFieldCompatibility(flatFieldIdentity, processor, path, reason, context)) return false;

  // 8. Unpack once.
  libraw_compat::SetUseDngSdk(processor, 1);
  const auto unpackStart = Clock::now();
  const int unpacked = UnpackRaw(processor, profile);
  if (profile != nullptr) profile->unpackMs += MsSince(unpackStart);
  if (unpacked != LIBRAW_SUCCESS) {
    return Refuse(reason, unpacked == LIBRAW_UNSUFFICIENT_MEMORY ? "allocation_failed" : "unpack_failed");
  }

  // 9. White balance of the scan roll and its check.
  ApplyScanRollWhiteBalance(processor, context);
  if (!CheckRawWhiteBalanceForContext(processor, decoder.program, reason)) return false;

  // 10. Geometry.
  const int pixelsPerRow = PixelsPerRawRow(processor);
  const std::uint16_t* rawImage = processor.imgdata.rawdata.raw_image;
  const int width = VisibleWidth(processor);
  const int height = VisibleHeight(processor);
  const int rawWidth = sizes.raw_width != 0 ? sizes.raw_width : pixelsPerRow;
  const int rawRows = sizes.raw_height != 0 ? sizes.raw_height : height + sizes.top_margin;
  if (width <= 1 || height <= 1 || rawWidth <= 1 || rawRows <= 1 || pixelsPerRow == 0 || rawImage == nullptr) {
    return Refuse(reason, "unsupported_raw_layout");
  }
  s.visibleWidth = width;
  s.visibleHeight = height;
  s.topMargin = sizes.top_margin;
  s.leftMargin = sizes.left_margin;
  s.mosaic = SensorMosaicView{rawImage, static_cast<std::size_t>(pixelsPerRow), rawWidth, rawRows};

  // 11. Camera constants (the external file is unset here).
  LookupCameraConstants(s.cameraConstants, processor, static_cast<unsigned>(rawWidth), static_cast<unsigned>(rawRows));
  if (s.cameraConstants.hasRawCrop || !s.cameraConstants.maskedAreas.empty()) {
    return Refuse(reason, "spatial_camconst_not_yet_tiled");
  }

  // 12. White levels.
  libraw_colordata_t& color = processor.imgdata.color;
  if (s.cameraConstants.white.present) {
    s.whiteLevels = s.cameraConstants.white.values;
  } else {
    s.whiteLevels = LibRawDefaultWhite(color);
    ApplyBuiltinWhiteLevels(processor, &s.whiteLevels);
  }

  // 13. The first visible cell must be a Bayer cell.
  const int top = sizes.top_margin;
  const int left = sizes.left_margin;
  const std::array<int, 4> cell = {RawCfaColor(processor, top, left), RawCfaColor(processor, top, left + 1),
                                   RawCfaColor(processor, top + 1, left), RawCfaColor(processor, top + 1, left + 1)};
  if (!IsBayerPattern(processor.imgdata.idata.filters, cell)) return Refuse(reason, "unsupported_cfa");

  // 14. Canon's makernote channel black levels.
  const std::string cameraText = CameraText(processor);
  if (s.genericFamily && std::string(processor.imgdata.idata.make) == "Canon") {
    const auto& canon = processor.imgdata.makernotes.canon;
    const std::array<int, 4> channelBlack = {canon.ChannelBlackLevel[0], canon.ChannelBlackLevel[1],
                                             canon.ChannelBlackLevel[2], canon.ChannelBlackLevel[3]};
    if (CanonChannelBlackApplies(color.black, color.maximum, canon.NormalWhiteLevel, canon.SpecularWhiteLevel,
                                 channelBlack)) {
      s.cameraConstants.hasMaskedBlack = true;
      for (int c = 0; c < 4; ++c) {
        s.cameraConstants.maskedBlack[static_cast<std::size_t>(c)] = static_cast<float>(channelBlack[c]);
      }
    }
  }

  // 15. Scaling.
  const SensorLevelSource levelSource = SensorLevelSourceFrom(processor);
  const SensorWindow window{left, top, width, height};
  if (SensorCleanDecode(s)) {
    ComputeSensorCleanLevels(s.scaling, levelSource, s.cameraConstants, s.whiteLevels, window);
  } else {
    ComputeWhiteBalanceLevels(s.scaling, levelSource, s.cameraConstants, s.whiteLevels, rawImage, window,
                              pixelsPerRow, context != nullptr && context->hasScanRollWhiteBalance);
  }

  // 16. A uniformly clipped frame goes through LibRaw's whole decode.
  if (!SensorCleanDecode(s) &&
      IsSaturatedThroughout(levelSource, s.cameraConstants, s.scaling, rawImage, window, pixelsPerRow)) {
    return Refuse(reason, "requires_saturated_raw_fallback");
  }

  const SensorBlackRule rule = BlackRuleFor(s.cameraConstants);
  if (!s.genericFamily) {
    // 17. Phase One: LibRaw's corrections over the unpacked mosaic.
    s.libRawQuality = PhaseOneLibRawUserQualFromEnv().value_or(0);
    s.leafCredoGain = LeafCredoGain(cameraText, static_cast<float>(color.black), static_cast<float>(color.maximum));
    s.phaseOneChannelGainsApply = cameraText == "Phase One IQ150";
    s.trichromaticMatrixApplies = !s.iccBound && !PhotoOrSpectralIntent(s.intent) &&
                                  cameraText == kPhaseOneIq3TrichromaticModel && code == 6;
    s.trichromaticMatrix = kPhaseOneIq3TrichromaticMatrix;
    ConfigurePhaseOneProcessing(decoder, s.scaling.whiteBalance, s.libRawQuality);
    if (!ApplyPhaseOneCorrection(decoder, reason)) return false;
    s.rawBytes = static_cast<std::uint64_t>(pixelsPerRow) * static_cast<std::uint64_t>(rawRows) * 4;
    decoder.strategy = kRegionalPhaseOne;
  } else {
    // 18. The generic Bayer families.
    if (pixelsPerRow - left < width || rawRows - top < height) return Refuse(reason, "unsupported_raw_window");
    s.demosaicCode = BayerDemosaicCode(cell, kBayerMethodBilinear);
    if (s.demosaicCode < 0) return Refuse(reason, "unsupported_cfa");
    std::array<float, 4> blacks{};
    for (int c = 0; c < 4; ++c) {
      blacks[static_cast<std::size_t>(c)] = SensorBlackForChannel(levelSource, s.cameraConstants, c, window);
    }
    s.lookupRange = SensorCleanDecode(s) ? MaxScaledValue(color, rule, s.scaling) : 1.0f;
    s.lookupTable = BuildChannelLookupTable(blacks, s.scaling.scale, color.cblack[4], color.cblack[5], s.lookupRange);
    if (!BuildRegionalSites(processor, rule, s.scaling, s.sites)) return Refuse(reason, "unsupported_raw_layout");
    s.rawBytes = static_cast<std::uint64_t>(rawRows) * static_cast<std::uint64_t>(pixelsPerRow) * 2;
    decoder.strategy = GenericStrategy(plan.mode, !s.lookupTable.empty());
  }
  // 19. Named and ready.
  if (reason != nullptr) *reason = decoder.strategy;
  return true;
}

// After demosaicing: the flat field at the rectangle's origin, then the
// camera-to-working step of the code (recorded into the capture when one is
// in use).
bool FinishRectangle(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat& image, RawOriginalCapture* capture,
                     std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  if (!ApplyRawFlatField(image, s.flatField.get(), nullptr, reason, capture, false, rect.x, rect.y, 1.0, 1.0)) {
    return false;
  }
  ApplyCameraMatrixForCode(decoder.processor(), s.cameraConstants, s.whiteLevels, s.scaling, s.cameraColorSpace, image,
                           capture);
  const bool photo = s.intent == kRawIntentPhotoMetadataWb || s.intent == kRawIntentPhotoTrichromeDeviceRgb;
  if (capture != nullptr && photo && !s.iccBound && capture->program.stages.size() != 1) {
    return Refuse(reason, "raw_photo_camera_matrix_unavailable");
  }
  return true;
}

bool PhaseOneRectangle(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat& image, RawOriginalCapture* capture,
                       std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  VellLibRaw& processor = decoder.processor();
  ConfigurePhaseOneProcessing(decoder, s.scaling.whiteBalance, s.libRawQuality);
  const int x0 = std::max(rect.x - 1, 0);
  const int y0 = std::max(rect.y - 1, 0);
  const int x1 = std::min(s.visibleWidth, rect.x + rect.width + 1);
  const int y1 = std::min(s.visibleHeight, rect.y + rect.height + 1);
  libraw_output_params_t& params = processor.imgdata.params;
  params.cropbox[0] = static_cast<unsigned>(x0);
  params.cropbox[1] = static_cast<unsigned>(y0);
  params.cropbox[2] = static_cast<unsigned>(x1 - x0);
  params.cropbox[3] = static_cast<unsigned>(y1 - y0);
  const int processed = processor.dcraw_process();
  if (processed != LIBRAW_SUCCESS) {
    processor.free_image();
    return Refuse(reason, processed == LIBRAW_UNSUFFICIENT_MEMORY
                              ? std::string("allocation_failed")
                              : std::string("dcraw_process_failed:") + libraw_strerror(processed));
  }
  int error = 0;
  libraw_processed_image_t* bitmap = processor.dcraw_make_mem_image(&error);
  if (bitmap == nullptr || error != LIBRAW_SUCCESS || bitmap->bits != 16 || bitmap->colors < 3) {
    if (bitmap != nullptr) LibRaw::dcraw_clear_mem(bitmap);
    processor.free_image();
    return Refuse(reason, error == LIBRAW_UNSUFFICIENT_MEMORY ? "allocation_failed" : "dcraw_make_mem_image_failed");
  }
  cv::Mat crop;
  {
    const cv::Mat samples(bitmap->height, bitmap->width, CV_16UC(bitmap->colors), bitmap->data);
    if (bitmap->colors == 3) {
      samples.convertTo(crop, CV_32F, 1.0 / 65535.0);
    } else {
      cv::Mat three;
      const int fromTo[] = {0, 0, 1, 1, 2, 2};
      three.create(samples.size(), CV_16UC3);
      cv::mixChannels(&samples, 1, &three, 1, fromTo, 3);
      three.convertTo(crop, CV_32F, 1.0 / 65535.0);
    }
  }
  LibRaw::dcraw_clear_mem(bitmap);
  processor.free_image();
  const cv::Rect inCrop(rect.x - x0, rect.y - y0, rect.width, rect.height);
  if (inCrop.x < 0 || inCrop.y < 0 || inCrop.x + inCrop.width > crop.cols || inCrop.y + inCrop.height > crop.rows) {
    return Refuse(reason, "libraw_crop_shape_mismatch");
  }
  image = crop(inCrop).clone();
  if (s.leafCredoGain != 1.0f) image.convertTo(image, CV_32F, s.leafCredoGain);
  if (s.phaseOneChannelGainsApply) {
    cv::multiply(image,
                 cv::Scalar(s.phaseOneChannelGains[0], s.phaseOneChannelGains[1], s.phaseOneChannelGains[2]), image);
  }
  if (!FinishRectangle(decoder, rect, image, capture, reason)) return false;
  if (s.trichromaticMatrixApplies) {
    if (capture != nullptr && !capture->cameraImage.empty()) {
      PostOperation trichromatic;
      trichromatic.matrix = s.trichromaticMatrix;
      trichromatic.applyMatrix = true;
      capture->program.stages.push_back(trichromatic);
    } else {
      TransformRgbInPlace(image, s.trichromaticMatrix);
    }
  }
  return true;
}

// The input ICC profile of an ICC-bound decode into working colour.
bool TransformThroughInputProfile(const RawDecodeContext& context, cv::Mat& image, std::string* reason) {
  cv::Mat out;
  if (!ApplyInputIccTransform(context.inputColorRecipe.get(), kInputIccRoleRaw, image, &out, {1.0f, 1.0f, 1.0f},
                              true, nullptr, reason)) {
    return false;
  }
  image = out;
  return true;
}

}  // namespace

std::unique_ptr<RegionalRawDecoder> OpenRegionalRawDecoder(const std::string& path, std::string* reason,
                                                           std::shared_ptr<const FlatFieldCalibration> flatField,
                                                           RawDecodeProfile* profile, const RawDecodeContext* context,
                                                           int expectedWidth, int expectedHeight,
                                                           const InputAssetIdentity* flatFieldIdentity) {
  auto decoder = RegionalRawDecoder::Create();
  decoder->regional = std::make_unique<RegionalRawDecodeSetup>();
  decoder->regional->flatField = std::move(flatField);
  if (!OpenInto(*decoder, path, reason, profile, context, expectedWidth, expectedHeight, flatFieldIdentity)) {
    return nullptr;
  }
  return decoder;
}

cv::Size RegionalRawDecoderSize(const RegionalRawDecoder& decoder) {
  if (!decoder.regional) return cv::Size();
  return cv::Size(decoder.regional->visibleWidth, decoder.regional->visibleHeight);
}

bool ReadLinearDngBands(LinearDngTileReader& reader, const cv::Rect& rect, cv::Mat& output, std::string* reason) {
  output.create(rect.height, rect.width, CV_32FC3);
  cv::Mat band, unused;
  for (int start = 0; start < rect.height; start += kRegionalLinearDngBandRows) {
    const int rows = std::min(kRegionalLinearDngBandRows, rect.height - start);
    if (!ReadLinearDngTile(reader, cv::Rect(rect.x, rect.y + start, rect.width, rows), band, unused, false, reason)) {
      return false;
    }
    band.copyTo(output(cv::Rect(0, start, rect.width, rows)));
  }
  return true;
}

bool RegionalDemosaic(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat* output, std::string* reason,
                      RawOriginalCapture* capture) {
  if (!decoder.regional) return Refuse(reason, "regional_decoder_not_open");
  RegionalRawDecodeSetup& s = *decoder.regional;
  // 1. The context must still hold; camera-unity decodes always use a capture.
  if (decoder.context && !ValidateRawDecodeContext(*decoder.context, reason)) return false;
  const bool callerCapture = capture != nullptr;
  RawOriginalCapture local;
  if (SensorCleanDecode(s) && capture == nullptr) {
    capture = &local;
    capture->program = decoder.program;
  }
  if (capture != nullptr) capture->recording = callerCapture;
  // 2. The request.
  if (output == nullptr) return Refuse(reason, "missing_output");
  if (rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.x > s.visibleWidth - rect.width ||
      rect.y > s.visibleHeight - rect.height) {
    return Refuse(reason, "tile_out_of_bounds");
  }
  cv::Mat image;
  if (s.tiledReader) {
    // 3. Tiled linear DNG: bands of the tile reader, nothing more.
    if (!ReadLinearDngBands(*s.tiledReader, rect, image, reason)) return false;
    *output = image;
    if (reason != nullptr) reason->clear();
    return true;
  }
  if (!s.genericFamily) {
    // 4. Phase One through LibRaw's own processing of a cropped area.
    if (!PhaseOneRectangle(decoder, rect, image, capture, reason)) return false;
  } else {
    // 5. The generic families.
    const bool demosaiced =
        s.lookupTable.empty()
            ? DemosaicRawRegionScaled(s.visibleWidth, s.visibleHeight, s.demosaicCode, decoder, image, rect,
                                      s.lookupRange)
            : DemosaicRawRegionLut(s.visibleWidth, s.visibleHeight, s.demosaicCode, decoder, image, rect,
                                   s.lookupRange);
    if (!demosaiced) return Refuse(reason, "regional_demosaic_failed");
    if (!FinishRectangle(decoder, rect, image, capture, reason)) return false;
  }
  // 6. An ICC-bound decode read without the caller's capture leaves in
  // working colour.
  if (!callerCapture && s.iccBound && decoder.context &&
      !TransformThroughInputProfile(*decoder.context, image, reason)) {
    return false;
  }
  *output = image;
  if (reason != nullptr) reason->clear();
  return true;
}

bool DecodeSensorRows(RegionalRawDecoder* decoder, int firstRow, int rowCount, DecodedRawImage* output,
                      RawOriginalProgram* program, std::string* reason) {
  if (decoder == nullptr || !decoder->regional || output == nullptr || program == nullptr) {
    return Refuse(reason, "sensor_rows_owner_unavailable");
  }
  const RegionalRawDecodeSetup& s = *decoder->regional;
  RawOriginalCapture capture;
  capture.recording = true;
  capture.program = decoder->program;
  DescribeRawSource(capture.program.primaryIdentity, decoder->processor(), decoder->path);
  if (decoder->context) {
    capture.program.inputColorRecipeKey = decoder->context->inputColorRecipeKey;
    capture.program.primaryDomainKey = decoder->context->primaryDomainKey;
  }
  cv::Mat rows;
  if (!RegionalDemosaic(*decoder, cv::Rect(0, firstRow, s.visibleWidth, rowCount), &rows, reason, &capture)) {
    return false;
  }
  output->image = capture.cameraImage.empty() ? rows : capture.cameraImage;
  output->workingPrimaries =
      SensorCleanDecode(s) ? 0 : (s.cameraColorSpace >= 5 && s.cameraColorSpace <= 9 ? 1 : 0);
  *program = capture.program;
  return true;
}

namespace {

// Walks the regional tiles of `rect`, filling each with `fill`.
bool DemosaicRegion(int width, int height, int code, const cv::Rect& rect, float ceiling,
                    const std::function<bool(const DemosaicTile&, cv::Mat&)>& fill, cv::Mat& output) {
  return DemosaicRegionTiled(width, height, code, rect.x, rect.y, rect.width, rect.height, ceiling, fill, output);
}

}  // namespace

bool DemosaicRawRegionLut(int width, int height, int code, const RegionalRawDecoder& decoder, cv::Mat& output,
                          const cv::Rect& rect, float ceiling) {
  if (!decoder.regional) return false;
  const RegionalRawDecodeSetup& s = *decoder.regional;
  if (s.lookupTable.rows != 4 || s.lookupTable.cols != 65536 || s.lookupTable.type() != CV_16UC1 ||
      !s.mosaic.Valid()) {
    return false;
  }
  return DemosaicRegion(
      width, height, code, rect, ceiling,
      [&s](const DemosaicTile& t, cv::Mat& tile16) {
        tile16.create(t.height, t.width, CV_16UC1);
        const int period = s.sites.columnPeriod();
        std::vector<const std::uint16_t*> tables(static_cast<std::size_t>(period));
        for (int r = 0; r < t.height; ++r) {
          const int rawRow = s.topMargin + t.y + r;
          const int rawColumn = s.leftMargin + t.x;
          for (int k = 0; k < period; ++k) {
            int colour = s.sites.Colour(rawRow, rawColumn + k);
            if (colour < 0 || colour > 3) colour = 1;
            tables[static_cast<std::size_t>(k)] = s.lookupTable.ptr<std::uint16_t>(colour);
          }
          const std::uint16_t* source = s.mosaic.Row(rawRow) + rawColumn;
          std::uint16_t* target = tile16.ptr<std::uint16_t>(r);
          if (period == 2) {
            const std::uint16_t* even = tables[0];
            const std::uint16_t* odd = tables[1];
            int c = 0;
            for (; c + 1 < t.width; c += 2) {
              target[c] = even[source[c]];
              target[c + 1] = odd[source[c + 1]];
            }
            if (c < t.width) target[c] = even[source[c]];
          } else {
            for (int c = 0; c < t.width; ++c) target[c] = tables[static_cast<std::size_t>(c % period)][source[c]];
          }
        }
        return true;
      },
      output);
}

bool DemosaicRawRegionScaled(int width, int height, int code, const RegionalRawDecoder& decoder, cv::Mat& output,
                             const cv::Rect& rect, float ceiling) {
  if (!decoder.regional) return false;
  const RegionalRawDecodeSetup& s = *decoder.regional;
  if (!s.mosaic.Valid()) return false;
  return DemosaicRegion(
      width, height, code, rect, ceiling,
      [&s, ceiling](const DemosaicTile& t, cv::Mat& tile16) {
        s.sites.NormaliseQuantised(s.mosaic, SensorWindow{s.leftMargin + t.x, s.topMargin + t.y, t.width, t.height},
                                   ceiling, tile16);
        return true;
      },
      output);
}

}  // namespace vell
