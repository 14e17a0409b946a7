#include "engine/input/raw_routes/regional_raw_decoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <opencv2/core.hpp>

#include "engine/input/mosaic/bayer_demosaic.h"
#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw_routes/opened_raw.h"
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
#include "engine/input/reasons/input_reasons.h"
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

// The decode keeps camera-unity levels: ICC-bound, RAW photo and spectral.
bool SensorCleanDecode(const RegionalRawDecodeSetup& s) { return s.iccBound || IsPhotoOrSpectralIntent(s.intent); }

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

// Switches that need the whole frame; empty when none is set.
std::string WholeFrameSwitch() {
  if (const auto file = EnvValue("KESTRINE_CAMCONST_JSON"); file && !file->empty()) {
    return input_reason::kExternalCamconstNotYetTiled;
  }
  if (EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB")) return input_reason::kContentAutoWbNotYetTiled;
  return {};
}

bool OpenAndDescribe(RegionalRawDecoder& decoder, const OpenedRaw& opened, std::string* reason) {
  std::string openReason;
  if (opened.Open(&openReason) != 0) return Refuse(reason, openReason.empty() ? input_reason::kOpenFailed : openReason);
  decoder.program.primaryIdentity = opened.Describe();
  return opened.CheckLayout(decoder.program, reason);
}

// The tiled linear DNG route (never with a flat field): set up and checked
// when the file takes it, nothing otherwise. A file recorded as tiled
// (`expected`) must still be one of the recorded size.
std::optional<bool> OpenTiledLinearDng(RegionalRawDecoder& decoder, const OpenedRaw& opened, bool expected,
                                       int expectedWidth, int expectedHeight, std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  VellLibRaw& processor = decoder.processor();
  const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
  if (s.flatField) return std::nullopt;
  if (expected && (expectedWidth != sizes.width || expectedHeight != sizes.height)) {
    return Refuse(reason, input_reason::kTiledLinearDngSourceChanged);
  }
  auto tiles = ProbeTiledLinearDng(processor, decoder.path, s.cameraColorSpace, opened.context());
  if (!tiles) return std::nullopt;
  opened.ApplyScanRollWhiteBalance();
  const bool balanced = opened.CheckWhiteBalance(decoder.program, reason);
  s.visibleWidth = sizes.width;
  s.visibleHeight = sizes.height;
  CreateLinearDngTileReader(s.tiledReader, processor, std::move(tiles));
  decoder.strategy = kRegionalTiledLinearDng;
  if (balanced && reason != nullptr) *reason = decoder.strategy;
  return balanced;
}

bool UnpackAndBalance(RegionalRawDecoder& decoder, const OpenedRaw& opened, RawDecodeProfile* profile,
                      std::string* reason) {
  VellLibRaw& processor = decoder.processor();
  libraw_compat::SetUseDngSdk(processor, 1);
  const auto unpackStart = Clock::now();
  const int unpacked = UnpackRaw(processor, profile);
  if (profile != nullptr) profile->unpackMs += MsSince(unpackStart);
  if (unpacked != LIBRAW_SUCCESS) {
    return Refuse(reason, unpacked == LIBRAW_UNSUFFICIENT_MEMORY ? input_reason::kAllocationFailed
                                                                  : input_reason::kUnpackFailed);
  }
  opened.ApplyScanRollWhiteBalance();
  return opened.CheckWhiteBalance(decoder.program, reason);
}

// The mosaic, camera constants (the external file is unset here), white
// levels, the first visible cell and Canon's channel black.
bool SetMosaicAndConstants(RegionalRawDecoder& decoder, const OpenedRaw& opened, const RawMosaicGeometry& mosaic,
                           std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  VellLibRaw& processor = decoder.processor();
  const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
  if (!mosaic.Usable()) return Refuse(reason, input_reason::kUnsupportedRawLayout);
  s.visibleWidth = mosaic.visibleWidth;
  s.visibleHeight = mosaic.visibleHeight;
  s.topMargin = sizes.top_margin;
  s.leftMargin = sizes.left_margin;
  s.mosaic = mosaic.View();

  LookupCameraConstants(s.cameraConstants, processor, static_cast<unsigned>(mosaic.rawWidth),
                        static_cast<unsigned>(mosaic.rawRows));
  if (s.cameraConstants.hasRawCrop || !s.cameraConstants.maskedAreas.empty()) {
    return Refuse(reason, input_reason::kSpatialCamconstNotYetTiled);
  }
  s.whiteLevels = opened.WhiteLevels(s.cameraConstants);
  if (!opened.IsBayerCellAt(sizes.top_margin, sizes.left_margin)) return Refuse(reason, input_reason::kUnsupportedCfa);
  if (s.genericFamily) opened.ApplyCanonChannelBlack(s.cameraConstants);
  return true;
}

// Phase One: LibRaw's corrections over the unpacked mosaic.
bool SetUpPhaseOne(RegionalRawDecoder& decoder, const RawMosaicGeometry& mosaic, std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  VellLibRaw& processor = decoder.processor();
  const libraw_colordata_t& color = processor.imgdata.color;
  const std::string cameraText = CameraText(processor);
  s.libRawQuality = PhaseOneLibRawUserQualFromEnv().value_or(0);
  s.leafCredoGain = LeafCredoGain(cameraText, static_cast<float>(color.black), static_cast<float>(color.maximum));
  s.phaseOneChannelGainsApply = cameraText == "Phase One IQ150";
  s.trichromaticMatrixApplies = !s.iccBound && !IsPhotoOrSpectralIntent(s.intent) &&
                                cameraText == kPhaseOneIq3TrichromaticModel &&
                                s.cameraColorSpace == kRawColorSpaceRtRec2020;
  s.trichromaticMatrix = kPhaseOneIq3TrichromaticMatrix;
  ConfigurePhaseOneProcessing(decoder, s.scaling.whiteBalance, s.libRawQuality);
  if (!ApplyPhaseOneCorrection(decoder, reason)) return false;
  s.rawBytes = static_cast<std::uint64_t>(mosaic.pixelsPerRow) * static_cast<std::uint64_t>(mosaic.rawRows) * 4;
  decoder.strategy = kRegionalPhaseOne;
  return true;
}

// The generic Bayer families: demosaic code, per-channel lookup table and
// site table.
bool SetUpGenericFamily(RegionalRawDecoder& decoder, const OpenedRaw& opened, const RawMosaicGeometry& mosaic,
                        const SensorWindow& window, std::uint32_t mode, std::string* reason) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  VellLibRaw& processor = decoder.processor();
  const libraw_colordata_t& color = processor.imgdata.color;
  if (mosaic.pixelsPerRow - window.left < window.width || mosaic.rawRows - window.top < window.height) {
    return Refuse(reason, input_reason::kUnsupportedRawWindow);
  }
  s.demosaicCode = BayerDemosaicCode(opened.CellAt(window.top, window.left), kBayerMethodBilinear);
  if (s.demosaicCode < 0) return Refuse(reason, input_reason::kUnsupportedCfa);
  const SensorLevelSource levelSource = SensorLevelSourceFrom(processor);
  std::array<float, 4> blacks{};
  for (int c = 0; c < 4; ++c) {
    blacks[static_cast<std::size_t>(c)] = SensorBlackForChannel(levelSource, s.cameraConstants, c, window);
  }
  const SensorBlackRule rule = BlackRuleFor(s.cameraConstants);
  s.lookupRange = SensorCleanDecode(s) ? MaxScaledValue(color, rule, s.scaling) : 1.0f;
  s.lookupTable = BuildChannelLookupTable(blacks, s.scaling.scale, color.cblack[4], color.cblack[5], s.lookupRange);
  if (!BuildRegionalSites(processor, rule, s.scaling, s.sites)) {
    return Refuse(reason, input_reason::kUnsupportedRawLayout);
  }
  s.rawBytes = mosaic.MosaicBytes();
  decoder.strategy = GenericStrategy(mode, !s.lookupTable.empty());
  return true;
}

bool OpenInto(RegionalRawDecoder& decoder, const std::string& path, std::string* reason, RawDecodeProfile* profile,
              const RawDecodeContext* context, int expectedWidth, int expectedHeight,
              const InputAssetIdentity* flatFieldIdentity) {
  RegionalRawDecodeSetup& s = *decoder.regional;
  if (context != nullptr) {
    if (!ValidateRawDecodeContext(*context, reason)) return false;
    decoder.context = *context;
    if (profile != nullptr) profile->inputColorRecipeKey = context->inputColorRecipeKey;
    s.iccBound = HasRawIccBinding(*context);
    s.intent = context->sourceIntent;
  }
  decoder.path = path;
  s.cameraColorSpace = context != nullptr ? context->cameraColorSpace : RawInputColorSpaceFromEnv();
  if (const std::string why = WholeFrameSwitch(); !why.empty()) return Refuse(reason, why);

  VellLibRaw& processor = decoder.processor();
  const OpenedRaw opened(processor, path, context);
  if (!OpenAndDescribe(decoder, opened, reason)) return false;
  const bool expected = expectedWidth > 0 || expectedHeight > 0;
  if (const std::optional<bool> tiled =
          OpenTiledLinearDng(decoder, opened, expected, expectedWidth, expectedHeight, reason)) {
    return *tiled;
  }
  // A recorded tiled source that no longer takes the tiled route.
  if (expected) return Refuse(reason, input_reason::kTiledLinearDngSourceChanged);

  RawDecodePlan plan;
  ClassifyRegionalRawDecoder(plan, processor, s.cameraColorSpace);
  if (plan.mode == kRawDecodeWhole) return Refuse(reason, input_reason::kUnsupportedRegionalBayerDecoderOrMode);
  s.genericFamily = plan.mode != kRawDecodePhaseOneCorrectedBayer;
  if (s.flatField && !opened.CheckFlatField(flatFieldIdentity, reason)) return false;
  if (!UnpackAndBalance(decoder, opened, profile, reason)) return false;

  const RawMosaicGeometry mosaic = opened.Mosaic();
  if (!SetMosaicAndConstants(decoder, opened, mosaic, reason)) return false;
  const SensorWindow window{s.leftMargin, s.topMargin, mosaic.visibleWidth, mosaic.visibleHeight};
  opened.ComputeLevels(s.scaling, s.cameraConstants, s.whiteLevels, window, SensorCleanDecode(s), mosaic,
                       opened.HasScanRollWhiteBalance());
  // A uniformly clipped frame goes through LibRaw's whole decode.
  if (!SensorCleanDecode(s) && IsSaturatedThroughout(SensorLevelSourceFrom(processor), s.cameraConstants, s.scaling,
                                                     mosaic.rawImage, window, mosaic.pixelsPerRow)) {
    return Refuse(reason, input_reason::kRequiresSaturatedRawFallback);
  }
  const bool ready = s.genericFamily ? SetUpGenericFamily(decoder, opened, mosaic, window, plan.mode, reason)
                                     : SetUpPhaseOne(decoder, mosaic, reason);
  if (!ready) return false;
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
  if (capture != nullptr && IsPhotoIntent(s.intent) && !s.iccBound && capture->program.stages.size() != 1) {
    return Refuse(reason, input_reason::kRawPhotoCameraMatrixUnavailable);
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
                              ? std::string(input_reason::kAllocationFailed)
                              : std::string(input_reason::kDcrawProcessFailedPrefix) + libraw_strerror(processed));
  }
  int error = 0;
  libraw_processed_image_t* bitmap = processor.dcraw_make_mem_image(&error);
  if (bitmap == nullptr || error != LIBRAW_SUCCESS || bitmap->bits != 16 || bitmap->colors < 3) {
    if (bitmap != nullptr) LibRaw::dcraw_clear_mem(bitmap);
    processor.free_image();
    return Refuse(reason, error == LIBRAW_UNSUFFICIENT_MEMORY ? input_reason::kAllocationFailed
                                                               : input_reason::kDcrawMakeMemImageFailed);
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
    return Refuse(reason, input_reason::kLibRawCropShapeMismatch);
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

namespace {

bool RectangleInside(const RegionalRawDecodeSetup& s, const cv::Rect& rect) {
  return rect.width > 0 && rect.height > 0 && rect.x >= 0 && rect.y >= 0 && rect.x <= s.visibleWidth - rect.width &&
         rect.y <= s.visibleHeight - rect.height;
}

// The generic families: the tiled demosaic of the rectangle, then its
// flat field and colour step.
bool GenericRectangle(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat& image, RawOriginalCapture* capture,
                      std::string* reason) {
  const RegionalRawDecodeSetup& s = *decoder.regional;
  const bool demosaiced =
      s.lookupTable.empty()
          ? DemosaicRawRegionScaled(s.visibleWidth, s.visibleHeight, s.demosaicCode, decoder, image, rect,
                                    s.lookupRange)
          : DemosaicRawRegionLut(s.visibleWidth, s.visibleHeight, s.demosaicCode, decoder, image, rect,
                                 s.lookupRange);
  if (!demosaiced) return Refuse(reason, input_reason::kRegionalDemosaicFailed);
  return FinishRectangle(decoder, rect, image, capture, reason);
}

}  // namespace

bool RegionalDemosaic(RegionalRawDecoder& decoder, const cv::Rect& rect, cv::Mat* output, std::string* reason,
                      RawOriginalCapture* capture) {
  if (!decoder.regional) return Refuse(reason, input_reason::kRegionalDecoderNotOpen);
  RegionalRawDecodeSetup& s = *decoder.regional;
  // The context must still hold; camera-unity decodes always use a capture.
  if (decoder.context && !ValidateRawDecodeContext(*decoder.context, reason)) return false;
  const bool callerCapture = capture != nullptr;
  RawOriginalCapture local;
  if (SensorCleanDecode(s) && capture == nullptr) {
    capture = &local;
    capture->program = decoder.program;
  }
  if (capture != nullptr) capture->recording = callerCapture;
  if (output == nullptr) return Refuse(reason, input_reason::kMissingOutput);
  if (!RectangleInside(s, rect)) return Refuse(reason, input_reason::kTileOutOfBounds);
  cv::Mat image;
  if (s.tiledReader) {
    // Tiled linear DNG: bands of the tile reader, nothing more.
    if (!ReadLinearDngBands(*s.tiledReader, rect, image, reason)) return false;
    *output = image;
    if (reason != nullptr) reason->clear();
    return true;
  }
  const bool read = s.genericFamily ? GenericRectangle(decoder, rect, image, capture, reason)
                                    : PhaseOneRectangle(decoder, rect, image, capture, reason);
  if (!read) return false;
  // An ICC-bound decode read without the caller's capture leaves in working
  // colour.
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
    return Refuse(reason, input_reason::kSensorRowsOwnerUnavailable);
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
      SensorCleanDecode(s) ? 0 : (LeavesWorkingPrimaries(s.cameraColorSpace) ? 1 : 0);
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
