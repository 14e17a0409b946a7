#include "engine/input/raw_routes/full_raw_decoder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/mosaic/bayer_demosaic.h"
#include "engine/input/camera/builtin_white_levels.h"
#include "engine/input/camera/camera_constants_for_raw.h"
#include "engine/input/camera/camera_working_matrix.h"
#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw_routes/opened_raw.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/libraw_processed_image.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/replay/raw_original_display.h"
#include "engine/input/mosaic/sensor_levels.h"
#include "engine/input/mosaic/sensor_site_table.h"
#include "foundation/environment_switches.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool SetReason(std::string* reason, const std::string& code) {
  if (reason != nullptr) *reason = code;
  return false;
}

// Target selector of the matrix step that RAW photo decodes record.
constexpr int kPhotoTargetRec2020 = 1;

// The white-balance gains an input ICC profile expects in front of it.
std::array<float, 3> IccInputGains(const RawDecodeContext& context, const RawOriginalProgram& program) {
  if (context.inputColorRecipe == nullptr) return {1.0f, 1.0f, 1.0f};
  const RawIccBinding& binding = *context.inputColorRecipe->recipe().raw;
  if (binding.whiteBalance == kInputWhiteBalanceMetadata) return program.metadataWhiteBalance;
  if (binding.whiteBalance == kInputWhiteBalanceFixed) return binding.fixedWb;
  return {1.0f, 1.0f, 1.0f};
}

// Camera-RGB rows through the context's bound RAW input profile.
bool ApplyInputIccToRows(cv::Mat& image, const RawDecodeContext& context, const RawOriginalProgram& program,
                         std::string* reason) {
  cv::Mat converted;
  if (!ApplyInputIccTransform(context.inputColorRecipe.get(), kInputIccRoleRaw, image, &converted,
                              IccInputGains(context, program), true, nullptr, reason)) {
    return false;
  }
  image = converted;
  return true;
}

}  // namespace

// Colour, black and scale of every raw position, repeated over the CFA and
// black-pattern periods.
struct FullRawDecoder::Cells {
  SensorSiteTable sites;
};

FullRawDecoder::FullRawDecoder() : processor(std::make_unique<VellLibRaw>()) {
  program.metadataWhiteBalance = {1.0f, 1.0f, 1.0f};
}

FullRawDecoder::~FullRawDecoder() {
  // The mosaic belongs to LibRaw; release in the order the decoder was built
  // up: strategy, profile texts, flat field, constants, LibRaw, context,
  // program.
  strategy.clear();
  profile = RawDecodeProfile{};
  flatField.reset();
  cameraConstants = CameraConstants{};
  rawImage = nullptr;
  cells_.reset();
  processor.reset();
  context.reset();
}

bool FullRawDecoder::Refuse(std::string* reason, const std::string& code) {
  profile.reason = code;
  return SetReason(reason, code);
}

namespace {

// Refusals that need no file: a code that is not sensor-native and switches
// that need the whole frame. Empty when none.
std::string RefusalBeforeOpening(std::int32_t cameraColorSpace) {
  if (!IsSensorDevelopedColorSpace(cameraColorSpace)) return input_reason::kRawInputModeNotSensorNative;
  if (EnvSwitchOn("KESTRINE_RAW_CONTENT_AUTO_WB")) return input_reason::kContentAutoWbNotRowBounded;
  if (LibRawHalfRequested() || ReducedHalfBayerCellsRequested() ||
      BayerDemosaicMethodFromEnv() != kBayerMethodBilinear) {
    return input_reason::kDiagnosticHalfDecodePolicy;
  }
  return {};
}

std::uint64_t SourceBytes(const std::string& path, const void* data, std::size_t size) {
  if (data != nullptr) return size;
  std::error_code error;
  const auto bytes = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(bytes);
}

}  // namespace

bool FullRawDecoder::Open(const std::string& path, const void* data, std::size_t size, std::string* reason,
                          const RawDecodeContext* openContext) {
  profile = RawDecodeProfile{};
  if (openContext != nullptr) {
    std::string why;
    if (!ValidateRawDecodeContext(*openContext, &why)) return Refuse(reason, why);
    context.emplace(*openContext);
    profile.inputColorRecipeKey = openContext->inputColorRecipeKey;
  }
  const RawDecodeContext* ctx = context ? &*context : nullptr;
  profile.profiled = true;
  profile.sensorPath = true;
  if (!IsCameraRawFile(path)) return Refuse(reason, input_reason::kNotRawInput);
  profile.sourceBytes = SourceBytes(path, data, size);
  cameraColorSpace = ctx != nullptr ? ctx->cameraColorSpace : RawInputColorSpaceFromEnv();
  if (const std::string why = RefusalBeforeOpening(cameraColorSpace); !why.empty()) return Refuse(reason, why);

  const OpenedRaw opened(*processor, path, ctx, data, size);
  std::string why;
  if (!OpenAndCheck(opened, &why) || !UnpackAndBalance(opened, &why)) return Refuse(reason, why);
  const auto setupStart = Clock::now();
  if (!SetWindowAndLevels(opened, &why)) return Refuse(reason, why);
  if (!BuildCells(opened)) return Refuse(reason, input_reason::kUnsupportedRawLayout);
  workingPrimaries = LeavesWorkingPrimaries(cameraColorSpace);
  profile.setupMs = MsSince(setupStart);
  strategy = kHalfRowStrategy;
  profile.reason.clear();
  if (reason != nullptr) *reason = strategy;
  return true;
}

bool FullRawDecoder::OpenAndCheck(const OpenedRaw& opened, std::string* reason) {
  const auto openStart = Clock::now();
  const int status = opened.Open(&profile.reason);
  profile.openMs = MsSince(openStart);
  if (status != LIBRAW_SUCCESS) {
    return SetReason(reason, profile.reason.empty() ? input_reason::kOpenFailed : profile.reason);
  }
  program.primaryIdentity = opened.Describe();
  if (!opened.CheckLayout(program, reason)) return false;
  profile.mosaicKind = program.mosaicKind;
  if (flatField != nullptr && !opened.CheckFlatField(*flatField, reason)) return false;
  const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
  if (!opened.IsBayerCellAt(sizes.top_margin, sizes.left_margin)) {
    return SetReason(reason, input_reason::kUnsupportedCfa);
  }
  if (IsPhaseOneCorrectedBayerCamera(CameraText(*processor), cameraColorSpace)) {
    return SetReason(reason, "phase_one_corrected_bayer");
  }
  return true;
}

bool FullRawDecoder::UnpackAndBalance(const OpenedRaw& opened, std::string* reason) {
  const auto unpackStart = Clock::now();
  libraw_compat::SetUseDngSdk(*processor, 1);
  if (UnpackRaw(*processor, &profile) != LIBRAW_SUCCESS) {
    return SetReason(reason, profile.reason.empty() ? input_reason::kUnpackFailed : profile.reason);
  }
  opened.ApplyScanRollWhiteBalance();
  if (!opened.CheckWhiteBalance(program, reason)) return false;
  profile.unpackMs = MsSince(unpackStart);
  return true;
}

bool FullRawDecoder::SetWindowAndLevels(const OpenedRaw& opened, std::string* reason) {
  const RawMosaicGeometry mosaic = opened.Mosaic();
  pixelsPerRawRow = mosaic.pixelsPerRow > 0 ? static_cast<std::uint32_t>(mosaic.pixelsPerRow) : 0;
  rawImage = mosaic.rawImage;
  if (!mosaic.Usable()) return SetReason(reason, input_reason::kUnsupportedRawLayout);

  BuildCameraConstantsForRaw(cameraConstants, *processor, static_cast<unsigned>(mosaic.rawWidth),
                             static_cast<unsigned>(mosaic.rawRows));
  whiteLevels = opened.WhiteLevels(cameraConstants);

  const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
  const SensorWindow visible = opened.Window(cameraConstants, mosaic);
  windowOffsetX = visible.left - sizes.left_margin;
  windowOffsetY = visible.top - sizes.top_margin;
  if (visible.left < 0 || visible.top < 0 || visible.left + 1 >= mosaic.rawWidth || visible.top + 1 >= mosaic.rawRows ||
      visible.width < 2 || visible.height < 2) {
    return SetReason(reason, input_reason::kInvalidVisibleWindow);
  }
  // Cells are read only where the mosaic has samples.
  const SensorWindow window{
      visible.left, visible.top,
      std::min({visible.width, mosaic.rawWidth - visible.left, mosaic.pixelsPerRow - visible.left}),
      std::min(visible.height, mosaic.rawRows - visible.top)};
  windowLeft = window.left;
  windowTop = window.top;
  windowWidth_ = window.width;
  windowHeight_ = window.height;

  const RawDecodeContext* ctx = opened.context();
  const bool iccBound = program.inputIccBound || (ctx != nullptr && HasRawIccBinding(*ctx));
  const bool sensorClean = iccBound || (ctx != nullptr && IsPhotoOrSpectralIntent(ctx->sourceIntent));
  opened.ComputeLevels(scaling, cameraConstants, whiteLevels, window, sensorClean, mosaic,
                       opened.HasScanRollWhiteBalance());
  if (!sensorClean && IsSaturatedThroughout(SensorLevelSourceFrom(*processor), cameraConstants, scaling,
                                            mosaic.rawImage, window, mosaic.pixelsPerRow)) {
    return SetReason(reason, input_reason::kRequiresSaturatedRawFallback);
  }
  outputWidth = window.width / 2;
  outputHeight = window.height / 2;
  rawBytes = static_cast<std::uint64_t>(pixelsPerRawRow) * static_cast<std::uint64_t>(mosaic.rawRows) * 2;
  profile.inputBytes = rawBytes;
  profile.peakPayloadBytes = std::max(profile.peakPayloadBytes, rawBytes);
  return true;
}

// Black per channel from the scaling, or per position when the file carries
// a spatial black pattern.
bool FullRawDecoder::BuildCells(const OpenedRaw& opened) {
  LibRaw& raw = opened.processor();
  const libraw_colordata_t& color = raw.imgdata.color;
  const SensorBlackRule rule = BlackRuleFor(cameraConstants);
  const bool spatialBlack = !rule.hasBlackOverride && color.cblack[4] != 0 && color.cblack[5] != 0 &&
                            color.cblack[4] * color.cblack[5] > 1;
  std::array<int, 2> blackPeriod{1, 1};
  if (spatialBlack) blackPeriod = {static_cast<int>(color.cblack[4]), static_cast<int>(color.cblack[5])};
  cells_ = std::make_unique<Cells>();
  const std::array<float, 4> channelBlack = scaling.black;
  return cells_->sites.Build(
      [&raw](int r, int c) { return RawCfaColor(raw, r, c); }, {8, 2},
      [&](int c, int r, int col) {
        const int channel = std::clamp(c, 0, 3);
        return spatialBlack ? SensorBlack(color, rule, channel, r, col) : channelBlack[channel];
      },
      blackPeriod, scaling.scale, 0);
}

bool FullRawDecoder::ComputeRows(int firstRow, int rowCount, cv::Mat& output, std::string* reason) {
  if (cells_ == nullptr || rawImage == nullptr) return Refuse(reason, input_reason::kUnsupportedRawLayout);
  output.create(rowCount, outputWidth, CV_32FC3);
  const SensorSiteTable& sites = cells_->sites;
  const std::uint16_t* mosaic = rawImage;
  const std::size_t pitch = pixelsPerRawRow;
  const int left = windowLeft;
  const int top = windowTop;
  const int columns = outputWidth;
  const int budget = RowBandCount(static_cast<std::uint64_t>(rowCount) * static_cast<std::uint64_t>(columns));
  ParallelRows(
      rowCount, budget,
      [&](int firstBandRow, int endBandRow) {
        for (int r = firstBandRow; r < endBandRow; ++r) {
          const int y = top + 2 * (firstRow + r);
          auto* out = output.ptr<cv::Vec3f>(r);
          for (int c = 0; c < columns; ++c) {
            const int x = left + 2 * c;
            float sum[3] = {0.0f, 0.0f, 0.0f};
            int count[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy) {
              const std::uint16_t* row = mosaic + static_cast<std::size_t>(y + dy) * pitch;
              for (int dx = 0; dx < 2; ++dx) {
                const int colour = sites.Colour(y + dy, x + dx);
                if (colour > 3) continue;
                const int k = colour == 3 ? 1 : colour;
                sum[k] += sites.Value(row[x + dx], y + dy, x + dx);
                ++count[k];
              }
            }
            for (int k = 0; k < 3; ++k) out[c][k] = count[k] > 0 ? sum[k] / static_cast<float>(count[k]) : 0.0f;
          }
        }
      });
  return true;
}

bool FullRawDecoder::DecodeRows(int firstRow, int rowCount, cv::Mat* output, std::string* reason, bool rowsOnly) {
  if (context) {
    std::string why;
    if (!ValidateRawDecodeContext(*context, &why)) return Refuse(reason, why);
  }
  if (output == nullptr) return Refuse(reason, input_reason::kMissingOutput);
  if (firstRow < 0 || rowCount <= 0 || static_cast<std::int64_t>(firstRow) + rowCount > outputHeight) {
    return Refuse(reason, input_reason::kRowOutOfBounds);
  }
  const auto start = Clock::now();
  cv::Mat band;
  if (!ComputeRows(firstRow, rowCount, band, reason)) return false;
  profile.normalizeMs += MsSince(start);
  profile.normalizedBytes = band.total() * band.elemSize();
  profile.peakPayloadBytes = std::max(profile.peakPayloadBytes, profile.normalizedBytes + rawBytes);

  if (!rowsOnly) {
    const std::int32_t intent = context ? context->sourceIntent : kRawIntentDefault;
    const bool iccBound = program.inputIccBound || (context && HasRawIccBinding(*context));
    std::string why;
    if (!ApplyRawFlatField(band, flatField.get(), &profile, &why, nullptr, false, windowOffsetX + 0.5,
                           windowOffsetY + 2.0 * firstRow + 0.5, 2.0, 2.0)) {
      return Refuse(reason, why);
    }
    if (intent == kRawIntentSpectralNative) {
      // Spectral decodes stay in the sensor's camera RGB.
    } else if (iccBound) {
      if (!ApplyInputIccToRows(band, *context, program, &why)) return Refuse(reason, why);
    } else if (IsPhotoIntent(intent)) {
      RawOriginalCapture capture;
      capture.program = program;
      ApplyCameraToWorkingMatrix(*processor, scaling, cameraConstants, whiteLevels, 1, kPhotoTargetRec2020,
                                 cameraColorSpace, band, &capture, false);
      if (capture.program.stages.size() != 1) return Refuse(reason, input_reason::kRawPhotoCameraMatrixUnavailable);
    } else {
      int applyWhiteBalance = 0;
      int target = 0;
      if (MatrixStepForCode(cameraColorSpace, false, &applyWhiteBalance, &target)) {
        const auto matrixStart = Clock::now();
        ApplyCameraToWorkingMatrix(*processor, scaling, cameraConstants, whiteLevels, applyWhiteBalance, target,
                                   cameraColorSpace, band, nullptr, false);
        profile.workingTransformMs += MsSince(matrixStart);
      }
    }
  }
  *output = band;
  if (reason != nullptr) reason->clear();
  return true;
}

bool FullRawDecoder::DecodeDisplayImage(cv::Mat* output, std::string* reason) {
  if (output == nullptr) return Refuse(reason, input_reason::kMissingDisplayOutput);
  output->release();
  if (context) {
    // The camera plane of every row becomes a RAW original whose program
    // carries the matrix stage; the display preparation replays it tile by
    // tile, so the whole frame is never developed in float at once.
    cv::Mat rows;
    std::string why;
    if (!DecodeRows(0, outputHeight, &rows, &why, true)) return Refuse(reason, why);
    RawOriginalCapture capture;
    capture.cameraImage = rows;
    capture.recording = true;
    capture.program = program;
    capture.program.hasDecodeContext = true;
    capture.program.inputColorRecipeKey = context->inputColorRecipeKey;
    capture.program.primaryDomainKey = context->primaryDomainKey;
    // The display renders this camera plane as a RAW original of its own.
    capture.program.cameraRawOriginal = true;
    int applyWhiteBalance = 0;
    int target = 0;
    if (HasCameraMatrixStep(cameraColorSpace) &&
        MatrixStepForCode(cameraColorSpace, false, &applyWhiteBalance, &target)) {
      ApplyCameraToWorkingMatrix(*processor, scaling, cameraConstants, whiteLevels, applyWhiteBalance, target,
                                 cameraColorSpace, rows, &capture, true);
    }
    *output = PrepareRawOriginalInput(DecodedInputImage{capture.cameraImage, 0, 0}, capture.program, &*context,
                                      nullptr, &why);
    if (output->empty()) return Refuse(reason, why.empty() ? std::string(input_reason::kDisplayImageFailed) : why);
    if (reason != nullptr) reason->clear();
    return true;
  }
  // LibRaw's own half-size 8-bit development of the unpacked mosaic.
  profile.reason.clear();
  DecodeProcessedRawImage(*output, *processor, libraw_compat::SaveRawParams(*processor), true, &profile, 0);
  if (output->empty()) {
    return Refuse(reason, profile.reason.empty() ? input_reason::kDisplayImageFailed : profile.reason);
  }
  if (reason != nullptr) reason->clear();
  return true;
}

RawDecodeProfile FullRawDecoder::ProfileSnapshot(const FullRawDecoder* decoder) {
  return decoder != nullptr ? decoder->profile : RawDecodeProfile{};
}

namespace {

std::unique_ptr<FullRawDecoder> OpenDecoder(const std::string& path, const void* data, std::size_t size,
                                            std::string* reason, std::shared_ptr<const FlatFieldCalibration> flatField,
                                            const RawDecodeContext* context) {
  try {
    auto decoder = std::make_unique<FullRawDecoder>();
    decoder->flatField = std::move(flatField);
    if (!decoder->Open(path, data, size, reason, context)) return nullptr;
    return decoder;
  } catch (const std::bad_alloc&) {
    SetReason(reason, input_reason::kAllocationFailed);
    return nullptr;
  } catch (const cv::Exception& error) {
    SetReason(reason, error.code == cv::Error::StsNoMem ? input_reason::kAllocationFailed : input_reason::kOpenFailed);
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<FullRawDecoder> OpenFullRawDecoder(const std::string& path, std::string* reason,
                                                   std::shared_ptr<const FlatFieldCalibration> flatField,
                                                   const RawDecodeContext* context) {
  return OpenDecoder(path, nullptr, 0, reason, std::move(flatField), context);
}

std::unique_ptr<FullRawDecoder> OpenFullRawDecoderFromBuffer(const std::string& path, const void* data,
                                                             std::size_t size, std::string* reason,
                                                             std::shared_ptr<const FlatFieldCalibration> flatField,
                                                             const RawDecodeContext* context) {
  if (data == nullptr || size == 0) {
    SetReason(reason, input_reason::kEmptySourceBuffer);
    return nullptr;
  }
  return OpenDecoder(path, data, size, reason, std::move(flatField), context);
}

bool ReadFullRawRows(FullRawDecoder& decoder, int firstRow, int rowCount, cv::Mat* output, std::string* reason) {
  try {
    return decoder.DecodeRows(firstRow, rowCount, output, reason, false);
  } catch (const std::bad_alloc&) {
    return SetReason(reason, input_reason::kAllocationFailed);
  } catch (const cv::Exception& error) {
    return SetReason(reason, error.code == cv::Error::StsNoMem ? input_reason::kAllocationFailed
                                                                : input_reason::kRowDecodeFailed);
  }
}

bool TakeFullRawSensorPlane(FullRawDecoder& decoder, cv::Mat* output, std::string* reason) {
  if (output == nullptr) return SetReason(reason, input_reason::kMissingOutput);
  const int columns = 2 * decoder.outputWidth;
  const int rows = 2 * decoder.outputHeight;
  if (decoder.rawImage == nullptr || columns <= 0 || rows <= 0 || decoder.pixelsPerRawRow == 0 ||
      decoder.windowLeft + columns > static_cast<std::int64_t>(decoder.pixelsPerRawRow)) {
    output->release();
    return SetReason(reason, input_reason::kSensorPlaneUnavailable);
  }
  const cv::Mat mosaic(decoder.windowTop + rows, static_cast<int>(decoder.pixelsPerRawRow), CV_16UC1,
                       const_cast<std::uint16_t*>(decoder.rawImage));
  try {
    *output = mosaic(cv::Rect(decoder.windowLeft, decoder.windowTop, columns, rows)).clone();
  } catch (const std::bad_alloc&) {
    output->release();
    return SetReason(reason, input_reason::kAllocationFailed);
  } catch (const cv::Exception&) {
    output->release();
    return SetReason(reason, input_reason::kAllocationFailed);
  }
  if (reason != nullptr) reason->clear();
  return true;
}

InputDecodeReport CopyFullRawDecoderReport(const FullRawDecoder* decoder) {
  InputDecodeReport report;
  if (decoder == nullptr) return report;
  const RawDecodeProfile& profile = decoder->profile;
  report.contextText = profile.inputColorRecipeKey;
  report.unpackCount = profile.unpackCount;
  report.rawRoute = true;
  report.sourceLayout = static_cast<std::uint32_t>(decoder->program.mosaicKind);
  report.reason = profile.reason;
  report.directSensorDecode = true;
  report.halfSize = true;
  report.openMs = profile.openMs;
  report.unpackMs = profile.unpackMs;
  // The half-row stages in place of the full-Bayer ones: setup, cell
  // reduction, colour step.
  report.demosaicTimings = {profile.setupMs, profile.normalizeMs, profile.workingTransformMs};
  report.flatFieldMilliseconds = profile.flatFieldMs;
  report.flatFieldApplied = profile.flatFieldMs > 0.0;
  report.inputBytes = profile.sourceBytes;
  report.rawBufferBytes = decoder->rawBytes;
  report.fullBayerBytes = {profile.normalizedBytes, 0, 0, profile.outputBytes};
  report.peakBytes = profile.peakPayloadBytes;
  return report;
}

std::string FullRawDecoderIdentity(const FullRawDecoder& decoder) {
  std::string identity = decoder.strategy;
  identity += "|";
  identity += decoder.context && !decoder.context->identityKey.empty() ? decoder.context->identityKey
                                                                       : BuildRawInputVariantKey(decoder.cameraColorSpace);
  if (decoder.flatField != nullptr) identity += "|flat_field_corrected_v1";
  return identity;
}

}  // namespace vell
