#include "engine/input/raw/raw_decode_plan_probe.h"

#include <array>
#include <memory>

#include <libraw/libraw.h>

#include "engine/input/mosaic/bayer_demosaic.h"
#include "engine/input/camera/camera_constants_for_raw.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/raw/raw_open_probe.h"
#include "foundation/environment_switches.h"

namespace vell {
namespace {

constexpr std::uint64_t kTiledReaderWorkingBytes = 32ull << 20;
constexpr std::uint64_t kHalfCellSensorPixels = 1ull << 26;

bool CamconstFileSet() { return EnvValue("KESTRINE_CAMCONST_JSON").has_value(); }
bool ContentAutoWbOn() { return EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB"); }
bool HalfSwitchOn() { return LibRawHalfRequested() || ReducedHalfBayerCellsRequested(); }

// A context that asks for the plain development: intent 0 and no RAW ICC.
bool PlainContext(const RawDecodeContext* context) {
  return context != nullptr && context->sourceIntent == kRawIntentDefault && !HasRawIccBinding(*context);
}

std::string DecoderName(LibRaw& processor) {
  const char* name = processor.unpack_function_name();
  return name != nullptr ? name : "";
}

RawPlanFacts ReadFacts(LibRaw& processor, std::int32_t code) {
  const auto& id = processor.imgdata.idata;
  const auto& s = processor.imgdata.sizes;
  RawPlanFacts f;
  f.cameraColorSpace = code;
  f.model = id.model;
  f.decoderName = DecoderName(processor);
  f.dngVersion = id.dng_version;
  f.filters = id.filters;
  f.colors = id.colors;
  f.rawCount = id.raw_count;
  f.makerIndex = id.maker_index;
  f.pentaxQuality = processor.imgdata.makernotes.pentax.Quality;
  f.pixelShiftOption = (libraw_compat::RawProcessingOptions(processor) & libraw_compat::kPentaxPixelShiftAllFrames) != 0;
  f.rawSpeed = libraw_compat::LibRawHasRawSpeed();
  f.width = s.width;
  f.height = s.height;
  f.rawWidth = s.raw_width;
  f.rawHeight = s.raw_height;
  f.imageWidth = s.iwidth;
  f.imageHeight = s.iheight;
  return f;
}

// A losslessly compressed linear DNG the tile reader can read, at LibRaw's
// own memory limit (the larger ones take the tiled route itself).
bool IsTiledLinearDngCandidate(LibRaw& processor, std::int32_t code, const RawDecodeContext* context,
                               const std::string& decoderName) {
  const auto& id = processor.imgdata.idata;
  const auto& s = processor.imgdata.sizes;
  if (code != kRawColorSpaceCmosRec2020 || id.dng_version == 0 || id.filters != 0 || id.colors != 3 || id.raw_count != 1) return false;
  if (processor.is_floating_point() != 0 || decoderName != "lossless_dng_load_raw()") return false;
  if (libraw_compat::LibRawHasRawSpeed() || libraw_compat::LibRawHasDngSdk()) return false;
  if (s.width == 0 || s.height == 0 || (s.width & 1) != 0 || (s.height & 1) != 0) return false;
  if (s.width != s.raw_width || s.width != s.iwidth || s.height != s.raw_height || s.height != s.iheight) return false;
  if (s.left_margin != 0 || s.top_margin != 0) return false;
  if (context != nullptr && (HasRawIccBinding(*context) || IsPhotoOrSpectralIntent(context->sourceIntent))) {
    return false;
  }
  if (CamconstFileSet()) return false;
  CameraConstants constants;
  BuildCameraConstantsForRaw(constants, processor, s.width, s.height);
  return !constants.hasRawCrop;
}

RawDecodePlan Probe(const std::string& path, const RawDecodeContext* context, RawOpenResult* source) {
  if (context != nullptr && !ValidateRawDecodeContext(*context)) return {};
  auto processor = std::make_unique<VellLibRaw>();
  if (OpenLibRawFile(*processor, path, nullptr, false) != LIBRAW_SUCCESS) return {};
  if (source != nullptr) *source = DescribeOpenedRaw(*processor, path);
  const std::int32_t code = context != nullptr ? context->cameraColorSpace : RawInputColorSpaceFromEnv();

  RawDecodePlan plan;
  const auto& s = processor->imgdata.sizes;
  if (ProbeTiledLinearDng(*processor, path, code, context) != nullptr) {
    plan.mode = kRawDecodeTiledLinearDng;
    plan.width = s.width;
    plan.height = s.height;
    plan.extraWorkingBytes = kTiledReaderWorkingBytes;
    return plan;
  }
  const std::string decoderName = DecoderName(*processor);
  if (IsTiledLinearDngCandidate(*processor, code, context, decoderName)) {
    plan.width = s.width;
    plan.height = s.height;
    plan.tiledLinearDng = true;
    return plan;
  }
  ClassifyRegionalRawDecoder(plan, *processor, code);
  AddSpecialRawDecodeEstimates(plan, ReadFacts(*processor, code), context);
  return plan;
}

}  // namespace

RawDecodePlan ProbeRawDecodePlan(const std::string& path, const RawDecodeContext* context, RawOpenResult* source) {
  if (source != nullptr) *source = RawOpenResult{};
  try {
    return Probe(path, context, source);
  } catch (...) {
    if (source != nullptr) *source = RawOpenResult{};
    return {};
  }
}

void ClassifyRegionalRawDecoder(RawDecodePlan& plan, LibRaw& processor, std::int32_t cameraColorSpace) {
  plan = RawDecodePlan{};
  if (CamconstFileSet() || ContentAutoWbOn()) return;
  const auto& id = processor.imgdata.idata;
  const auto& s = processor.imgdata.sizes;
  const int width = VisibleWidth(processor);
  const int height = VisibleHeight(processor);
  const std::int64_t stride = PixelsPerRawRow(processor);
  if (width < 2 || height < 2 || stride <= 0) return;
  if (stride - s.left_margin < width || static_cast<int>(s.raw_height) - s.top_margin < height) return;
  if (id.filters == 0 || id.filters == 9) return;
  const int top = s.top_margin;
  const int left = s.left_margin;
  const std::array<int, 4> cell = {RawCfaColor(processor, top, left), RawCfaColor(processor, top, left + 1),
                                   RawCfaColor(processor, top + 1, left), RawCfaColor(processor, top + 1, left + 1)};
  if (!IsBayerPattern(id.filters, cell)) return;

  std::uint32_t mode = kRawDecodeWhole;
  std::uint64_t bytesPerSample = 2;
  bool exactRowStride = false;
  if (IsPhaseOneCorrectedBayerCamera(CameraText(processor), cameraColorSpace)) {
    mode = kRawDecodePhaseOneCorrectedBayer;
    bytesPerSample = 4;
  } else {
    if (!IsProcessedSensorColorSpace(cameraColorSpace)) return;
    libraw_decoder_info_t info{};
    if (processor.get_decoder_info(&info) != LIBRAW_SUCCESS || info.decoder_name == nullptr) return;
    if (BayerDemosaicMethodFromEnv() != kBayerMethodBilinear) return;
    const bool dng = id.dng_version != 0;
    const bool floating = processor.is_floating_point() != 0;
    const bool rawSpeed = libraw_compat::LibRawHasRawSpeed();
    if (dng && (floating || id.raw_count != 1 || rawSpeed || libraw_compat::LibRawHasDngSdk())) return;
    const std::string decoder = info.decoder_name;
    const std::string make = id.make;
    const libraw_compat::UnpackerState unpacker = libraw_compat::ReadUnpackerState(processor);
    const bool single = id.raw_count == 1 && !floating;
    if (decoder == "unpacked_load_raw()") {
      mode = kRawDecodeUnpackedBayer;
    } else if (dng) {
      if (decoder == "lossless_dng_load_raw()") {
        mode = kRawDecodeLosslessDngBayer;
      } else if (decoder == "packed_dng_load_raw()") {
        mode = kRawDecodePackedDngBayer;
      } else {
        return;
      }
    } else if (decoder == "olympus_load_raw()" && single && unpacker.bitsPerSample == 12 && !rawSpeed) {
      mode = kRawDecodeOlympusBayer;
    } else if (decoder == "panasonicC7_load_raw()" && make == "Panasonic" && single &&
               unpacker.panasonicBitsPerSample == 14 && !rawSpeed) {
      mode = kRawDecodePanasonicC7Bayer;
    } else if (decoder == "sony_ljpeg_load_raw()" && make == "Sony" && single && !rawSpeed) {
      mode = kRawDecodeSonyLosslessBayer;
      exactRowStride = stride == s.raw_width && !HalfSwitchOn();
    } else if (decoder == "hasselblad_load_raw()" &&
               std::string(processor.imgdata.color.UniqueCameraModel) == "Hasselblad X2D 100C" &&
               processor.imgdata.makernotes.hasselblad.format == LIBRAW_HF_FFF && unpacker.samplesPerPixel == 1 &&
               single && !rawSpeed) {
      mode = kRawDecodeHasselbladX2dBayer;
    } else {
      return;
    }
  }
  plan.mode = mode;
  plan.width = width;
  plan.height = height;
  plan.rawBytes = static_cast<std::uint64_t>(stride) * s.raw_height * bytesPerSample;
  plan.exactRowStride = exactRowStride;
}

void AddSpecialRawDecodeEstimates(RawDecodePlan& plan, const RawPlanFacts& f, const RawDecodeContext* context) {
  const bool plain = PlainContext(context) && f.cameraColorSpace == kRawColorSpaceCmosRec2020;
  if (plain && plan.mode == kRawDecodePhaseOneCorrectedBayer && f.model == "IQ4 150MP" && f.dngVersion == 0 &&
      f.rawCount == 1 && f.decoderName == "phase_one_load_raw_c()" &&
      !EnvValue("KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL").has_value() && !HalfSwitchOn() && !f.rawSpeed &&
      plan.width == f.width && plan.height == f.height && plan.width % 2 == 0 && plan.height % 2 == 0) {
    plan.phaseOneIq4Qualified = true;
  }
  const bool halfCellMode = plan.mode == kRawDecodePackedDngBayer || plan.mode == kRawDecodePanasonicC7Bayer ||
                            plan.mode == kRawDecodeOlympusBayer;
  if (plain && halfCellMode && !HalfSwitchOn() && f.rawWidth > 0 && f.rawHeight > 0) {
    const auto w = static_cast<std::uint64_t>(f.rawWidth);
    const auto h = static_cast<std::uint64_t>(f.rawHeight);
    if (w * h >= kHalfCellSensorPixels) plan.halfCellCount = ((h + 1) / 2) * ((w + 1) / 2);
  }

  std::uint64_t extraRows = 0;
  bool fourColor = false;
  if (f.decoderName == "sony_arq_load_raw()") {
    fourColor = true;
  } else if (f.decoderName == "pentax_4shot_load_raw()" && f.rawCount == 1 &&
             static_cast<int>(f.makerIndex) == libraw_compat::kMakerPentax && f.pentaxQuality == 7 &&
             f.filters == 0 && f.colors == 4 && f.pixelShiftOption) {
    fourColor = true;
    extraRows = 16;
  }
  if (fourColor && plain && plan.mode == kRawDecodeWhole && f.dngVersion == 0 && f.filters == 0 && f.colors == 4 &&
      !f.rawSpeed && !CamconstFileSet() && !ContentAutoWbOn() && f.width > 0 && f.height > 0 &&
      f.width <= f.rawWidth && f.height <= f.rawHeight && f.width == f.imageWidth && f.height == f.imageHeight) {
    plan.width = f.width;
    plan.height = f.height;
    plan.fourColorBytes =
        static_cast<std::uint64_t>(f.rawWidth) * (static_cast<std::uint64_t>(f.rawHeight) + extraRows) * 8;
  }
}

}  // namespace vell
