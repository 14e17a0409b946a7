#include "engine/input/raw_routes/raw_input_route.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/camera/camera_input_transform.h"
#include "engine/input/readers/image_memory.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/camera/dng_camera_matrix.h"
#include "engine/input/raw/dng_qualification.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/flatfield/flat_field_gate.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/libraw_processed_image.h"
#include "engine/input/raw_routes/linear_dng_tile_reader.h"
#include "engine/input/raw_routes/linear_dng_tiles.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw_routes/raw_input_icc.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/replay/raw_original_display.h"
#include "engine/input/replay/raw_original_planes.h"
#include "engine/input/replay/raw_original_replay.h"
#include "engine/input/camera/rgb_matrix.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLayoutMosaic = 3;
constexpr std::uint32_t kLayoutNonMosaic = 4;
constexpr int kBandRows = 96;
constexpr int kBandedPreviewEdge = 2048;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SetReason(InputDecodeReport* report, const std::string& reason) {
  if (report != nullptr) report->reason = reason;
}

void RaisePeak(InputDecodeReport* report, std::uint64_t bytes) {
  if (report != nullptr) report->peakBytes = std::max(report->peakBytes, bytes);
}

// The processor of one route call: recycled on every return after a
// successful open, destroyed with the call.
class RouteProcessor {
 public:
  RouteProcessor() : raw_(std::make_unique<VellLibRaw>()) {}
  ~RouteProcessor() { Recycle(); }
  RouteProcessor(const RouteProcessor&) = delete;
  RouteProcessor& operator=(const RouteProcessor&) = delete;

  VellLibRaw& operator*() { return *raw_; }
  VellLibRaw* operator->() { return raw_.get(); }
  void MarkOpened() { opened_ = true; }
  void Recycle() {
    if (opened_) raw_->recycle();
    opened_ = false;
  }

 private:
  std::unique_ptr<VellLibRaw> raw_;
  bool opened_ = false;
};

// The sensor decoders count into a decode profile; the input decode reports
// through its own record. Copies what the profile gathered.
void MergeProfile(const RawDecodeProfile& profile, InputDecodeReport* report) {
  if (report == nullptr) return;
  if (!profile.reason.empty()) report->reason = profile.reason;
  report->unpackCount += profile.unpackCount;
  report->unpackMs += profile.unpackMs;
  report->demosaicTimings = {profile.normalizeMs + profile.clampQuantizeMs, profile.demosaicMs,
                             profile.floatConvertMs + profile.workingTransformMs};
  report->fullBayerBytes = {profile.normalizedBytes, profile.quantizedBytes, profile.demosaicedBytes,
                            profile.outputBytes};
  report->rawBufferBytes = std::max(report->rawBufferBytes, profile.inputBytes);
  if (profile.flatFieldMs > 0.0) {
    report->flatFieldMilliseconds += profile.flatFieldMs;
    report->flatFieldApplied = true;
  }
  RaisePeak(report, profile.peakPayloadBytes);
}

bool IsPhotoIntent(std::int32_t intent) { return intent == 1 || intent == 2; }

bool InputIccActive(const RawDecodeContext* context) {
  return context != nullptr && context->inputColorRecipe != nullptr;
}

// The final context check of every successful road.
DecodedInputImage FinishRoute(DecodedInputImage result, InputDecodeReport* report, cv::MatAllocator* allocator,
                              const RawDecodeContext* context) {
  FinishInputDecode(result, report, allocator);
  if (context == nullptr) return result;
  std::string reason;
  if (ValidateRawDecodeContext(*context, &reason)) return result;
  SetReason(report, reason);
  if (report != nullptr) report->decoded = false;
  return {};
}

// The banded road for large linear DNGs read tile by tile.
bool DecodeBandedLinearDng(LibRaw& raw, std::unique_ptr<LinearDngTileSource> tiles, bool halfSize,
                           cv::MatAllocator* allocator, cv::Mat& output, InputDecodeReport* report) {
  const int h = halfSize ? 1 : 0;
  const int width = raw.imgdata.sizes.width;
  const int height = raw.imgdata.sizes.height;
  std::unique_ptr<LinearDngTileReader> reader;
  if (!CreateLinearDngTileReader(reader, raw, std::move(tiles))) return false;
  cv::Mat image;
  if (allocator != nullptr) image.allocator = allocator;
  image.create(height >> h, width >> h, CV_32FC3);
  for (int top = 0; top < height; top += kBandRows) {
    const int bottom = std::min(top + kBandRows, height);
    const int outTop = top >> h;
    const int outBottom = bottom >> h;
    cv::Mat full;
    cv::Mat half;
    if (halfSize) {
      if (outBottom <= outTop) continue;
      half = image.rowRange(outTop, outBottom);
    } else {
      full = image.rowRange(outTop, outBottom);
    }
    std::string reason;
    if (!ReadLinearDngTile(*reader, cv::Rect(0, top, width, bottom - top), full, half, halfSize, &reason)) {
      if (!reason.empty()) SetReason(report, reason);
      return false;
    }
  }
  output = image;
  return true;
}

// LibRaw's processed image as linear floats.
cv::Mat ConvertProcessed(const libraw_processed_image_t& processed) {
  const int rows = processed.height;
  const int cols = processed.width;
  if (processed.bits != 16 || rows <= 0 || cols <= 0) return {};
  const auto* data = reinterpret_cast<const std::uint16_t*>(processed.data);
  cv::Mat out;
  if (processed.colors == 3) {
    cv::Mat(rows, cols, CV_16UC3, const_cast<std::uint16_t*>(data)).convertTo(out, CV_32F, 1.0 / 65535.0);
  } else if (processed.colors == 1) {
    cv::Mat(rows, cols, CV_16UC1, const_cast<std::uint16_t*>(data)).convertTo(out, CV_32F, 1.0 / 65535.0);
  } else if (processed.colors > 3) {
    out.create(rows, cols, CV_32FC3);
    const int colors = processed.colors;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
      for (int y = range.start; y < range.end; ++y) {
        const std::uint16_t* src = data + static_cast<std::size_t>(y) * cols * colors;
        auto* dst = out.ptr<cv::Vec3f>(y);
        for (int x = 0; x < cols; ++x) {
          for (int c = 0; c < 3; ++c) dst[x][c] = static_cast<float>(src[x * colors + c]) / 65535.0f;
        }
      }
    });
  }
  return out;
}

void MultiplyByMatrix(cv::Mat& image, const Matrix3d& m) {
  if (image.type() != CV_32FC3) return;
  cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      auto* row = image.ptr<cv::Vec3f>(y);
      for (int x = 0; x < image.cols; ++x) {
        const double r = row[x][0], g = row[x][1], b = row[x][2];
        for (int c = 0; c < 3; ++c) {
          row[x][c] = static_cast<float>(m[c * 3] * r + m[c * 3 + 1] * g + m[c * 3 + 2] * b);
        }
      }
    }
  });
}

std::uint64_t SeparateReducedBytes(const RawOriginalCapture* record) {
  if (record == nullptr || record->reducedImage.empty()) return 0;
  if (record->reducedImage.datastart == record->cameraImage.datastart) return 0;
  return ImageByteSize(record->reducedImage);
}

// The display preview of a decoded RAW. When the record's program calls for
// the RAW original display, the original is rendered from `source` (a caller
// that owns the record renders it itself); otherwise LibRaw's own 8-bit
// development fills it, `held` bytes being alive meanwhile. False when the
// original display fails; its reason is then in the report.
bool MakeRawPreview(cv::Mat* previewOut, const DecodedInputImage& source, const RawOriginalCapture* record,
                    bool callerRecord, const RawDecodeContext* context, InputDecodeReport* report, LibRaw& raw,
                    const libraw_compat::RawParamsSnapshot& saved, bool unpacked, std::uint64_t held) {
  if (record != nullptr && ProgramCallsForRawOriginalDisplay(record->program)) {
    if (callerRecord) return true;
    std::string reason;
    *previewOut = PrepareRawOriginalInput(source, record->program, context, report, &reason);
    if (previewOut->empty() && !reason.empty()) SetReason(report, reason);
    return !previewOut->empty();
  }
  RawDecodeProfile previewProfile;
  DecodeProcessedRawImage(*previewOut, raw, saved, unpacked, &previewProfile, held);
  if (!previewProfile.reason.empty()) SetReason(report, previewProfile.reason);
  RaisePeak(report, previewProfile.peakPayloadBytes);
  return true;
}

}  // namespace

DecodedInputImage DecodeRawInputRoute(const std::filesystem::path& path, const std::uint8_t* bytes,
                                      std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                      cv::MatAllocator* allocator,
                                      const std::shared_ptr<const FlatFieldCalibration>& flatField,
                                      cv::Mat* previewOut, std::optional<std::int32_t> colorSpaceOverride,
                                      RawOriginalCapture* rawOriginal, const RawDecodeContext* context) {
  const std::string pathText = path.string();
  const bool memoryImage = bytes != nullptr && byteCount != 0;
  const bool previewWanted = previewOut != nullptr;
  if (previewOut != nullptr) previewOut->release();

  // 1. Camera colour-space code.
  std::int32_t code = RawInputColorSpaceFromEnv();
  if (context != nullptr) {
    code = context->cameraColorSpace;
  } else if (colorSpaceOverride.has_value()) {
    code = *colorSpaceOverride;
  }

  // 2. RAW original record.
  RawOriginalCapture localRecord;
  RawOriginalCapture* record = rawOriginal;
  if (record == nullptr && context != nullptr) {
    const std::int32_t intent = context->sourceIntent;
    if (InputIccActive(context) || previewWanted || (intent >= 1 && intent <= 3) || code == 10) {
      record = &localRecord;
      localRecord.previewRequested = previewWanted;
    }
  }
  const bool callerRecord = record != nullptr && record == rawOriginal;
  if (record != nullptr) record->callerOwned = callerRecord;

  // 3. The context was validated (and named in the report) by the entry.

  // 4. Open.
  if (report != nullptr) report->rawRoute = true;
  RouteProcessor raw;
  const auto openStart = Clock::now();
  std::string openReason;
  const int status = memoryImage ? OpenLibRawBuffer(*raw, bytes, byteCount, pathText, &openReason, false)
                                 : OpenLibRawFile(*raw, pathText, &openReason, false);
  if (status != LIBRAW_SUCCESS) {
    if (status == LIBRAW_UNSUFFICIENT_MEMORY) openReason = "allocation_failed";
    // A file LibRaw cannot read at all still gets a reason of its own.
    SetReason(report, openReason.empty() ? std::string("raw_open_failed") : openReason);
    raw->recycle();
    return {};
  }
  raw.MarkOpened();

  // 5. Layout.
  const unsigned filters = raw->imgdata.idata.filters;
  const std::uint32_t layout = filters == 0 ? kLayoutNonMosaic : kLayoutMosaic;
  const bool bayerFile = filters != 0 && filters != 9;
  if (report != nullptr) {
    report->openMs = MsSince(openStart);
    report->sourceLayout = layout;
  }

  // 6. Fixed white balance of the context.
  if (context != nullptr && context->hasScanRollWhiteBalance) {
    for (int c = 0; c < 4; ++c) {
      raw->imgdata.color.cam_mul[c] = context->scanRollWhiteBalance[static_cast<std::size_t>(c)];
      raw->imgdata.rawdata.color.cam_mul[c] = context->scanRollWhiteBalance[static_cast<std::size_t>(c)];
    }
    std::memset(raw->imgdata.color.white, 0, sizeof(raw->imgdata.color.white));
    std::memset(raw->imgdata.rawdata.color.white, 0, sizeof(raw->imgdata.rawdata.color.white));
  }

  // 7. Description and layout check.
  if (record != nullptr) {
    DescribeRawSource(record->program.primaryIdentity, *raw, pathText);
    std::string reason;
    if (!CheckRawLayoutForContext(*raw, context, record->program, &reason)) {
      SetReason(report, reason);
      return {};
    }
  }

  // 8. Flat-field compatibility.
  if (flatField) {
    const InputAssetIdentity identity = FlatFieldAssetIdentity(*flatField);
    std::string reason;
    if (!CheckFlatFieldCompatibility(&identity, *raw, pathText, &reason, context)) {
      SetReason(report, reason.empty() ? std::string("flat_field_incompatible") : reason);
      return {};
    }
  }

  // 9. Banded linear DNG road.
  if (!memoryImage && !flatField) {
    if (auto tiles = ProbeTiledLinearDng(*raw, pathText, code, context)) {
      const auto start = Clock::now();
      cv::Mat image;
      if (!DecodeBandedLinearDng(*raw, std::move(tiles), halfSize, allocator, image, report)) return {};
      DecodedInputImage result;
      result.image = image;
      result.colorState = 1;
      result.sourceLayout = layout;
      if (previewWanted && !(callerRecord && ProgramCallsForRawOriginalDisplay(record->program))) {
        cv::Mat small = image.clone();
        const double factor = static_cast<double>(kBandedPreviewEdge) / std::max(small.rows, small.cols);
        if (factor < 1.0) cv::resize(small, small, cv::Size(), factor, factor, cv::INTER_AREA);
        RawOriginalProgram program = record != nullptr ? record->program : RawOriginalProgram{};
        // Without a record the banded image is a developed camera original
        // with no stages: the display takes it as it is.
        if (record == nullptr) program.cameraRawOriginal = true;
        std::string reason;
        *previewOut = PrepareRawOriginalInput(DecodedInputImage{small, 1, 0}, program, context, report, &reason);
        if (previewOut->empty()) {
          if (!reason.empty()) SetReason(report, reason);
          return {};
        }
      }
      if (context != nullptr) {
        std::string reason;
        if (!ValidateRawDecodeContext(*context, &reason)) {
          SetReason(report, reason);
          return {};
        }
      }
      if (report != nullptr) {
        report->decoded = true;
        report->directSensorDecode = true;
        report->halfSize = halfSize;
        report->outputBytes = ImageByteSize(image);
        report->unpackMs = MsSince(start);
        RaisePeak(report, report->outputBytes + static_cast<std::uint64_t>(raw->imgdata.sizes.width) * 1728u +
                              (32ull << 20));
      }
      return result;
    }
  }

  // 10. Saved output parameters; the decode plan of half-size decodes.
  const libraw_compat::RawParamsSnapshot saved = libraw_compat::SaveRawParams(*raw);
  const bool planReducedCells = false;  // no decode plan asks for reduced cells here
  bool unpacked = false;

  // 11. Reduced-plane pass.
  if (context == nullptr && halfSize && bayerFile && record != nullptr && !LibRawHalfRequested() &&
      !ReducedHalfBayerCellsRequested()) {
    libraw_compat::SetUseDngSdk(*raw, 1);
    RawDecodeProfile profile;
    const int unpackStatus = UnpackRaw(*raw, &profile);
    MergeProfile(profile, report);
    if (unpackStatus != LIBRAW_SUCCESS) return {};
    if (!planReducedCells) {
      DecodedRawImage reduced;
      DecodeFullBayer(reduced, *raw, 1, 3, nullptr, nullptr, nullptr, true, record, nullptr);
      record->reducedImage = reduced.image;
      record->cameraImage.release();
      libraw_compat::RestoreRawParams(*raw, saved);
      raw->free_image();
      raw->raw2image_start();
    }
    unpacked = true;
  }

  RawOriginalProgram* program = record != nullptr ? &record->program : nullptr;
  DecodedInputImage result;
  result.sourceLayout = layout;

  // 12. The program's own camera-space development.
  if (code >= 2 && code <= 10) {
    if (!unpacked && previewWanted) {
      libraw_compat::SetUseDngSdk(*raw, 1);
      RawDecodeProfile profile;
      const int unpackStatus = UnpackRaw(*raw, &profile);
      MergeProfile(profile, report);
      if (unpackStatus != LIBRAW_SUCCESS) return {};
      unpacked = true;
    }
    RawDecodeProfile profile;
    profile.inputBytes = report != nullptr ? report->rawBufferBytes : 0;
    DecodedRawImage decoded;
    DecodeFullBayer(decoded, *raw, halfSize ? 1 : 0, code, &profile, allocator, flatField.get(), unpacked, record,
                    context);
    MergeProfile(profile, report);
    unpacked = true;
    result.image = decoded.image;
    result.colorState = static_cast<std::uint32_t>(decoded.workingPrimaries);
    if (report != nullptr) report->halfSize = halfSize;

    if (program != nullptr && !result.image.empty() && IsPhotoIntent(program->sourceIntent) &&
        !program->iccRawParent && program->stages.size() != 1) {
      SetReason(report, "raw_photo_camera_matrix_unavailable");
      return {};
    }
    if (result.image.empty() && (report == nullptr || report->reason.empty()) && raw->imgdata.idata.dng_version != 0 &&
        filters == 0) {
      SetReason(report, "dng_linear_rgb_decode_policy_unsupported_or_failed");
    }
    if (planReducedCells && !result.image.empty() && record != nullptr && !record->cameraImage.empty()) {
      record->reducedImage = record->cameraImage.clone();
      if (report != nullptr) {
        report->originalPlaneHalfSize = true;
        report->originalPlaneCopied = true;
      }
    }
    if (context != nullptr) {
      ReconcileRawOriginalPlanes(record, code, halfSize, report);
      ShareIdenticalRawOriginalPlanes(record);
      RaisePeak(report, (report != nullptr ? report->peakBytes : 0) + SeparateReducedBytes(record));
      if (program != nullptr && program->sourceIntent == 3 && !result.image.empty()) result.colorState = 0;
    }
    if (previewWanted && !result.image.empty()) {
      const DecodedInputImage source = record == nullptr || record->cameraImage.empty()
                                           ? DecodedInputImage{result.image, result.colorState, 0}
                                           : DecodedInputImage{record->cameraImage, 0, 0};
      if (!MakeRawPreview(previewOut, source, record, callerRecord, context, report, *raw, saved, unpacked,
                          ImageByteSize(result.image) + SeparateReducedBytes(record))) {
        return {};
      }
    }
    if (record != nullptr && !callerRecord && record->applyProgramStages && !result.image.empty()) {
      cv::Mat developed = result.image.clone();
      for (const RawOriginalStage& stage : program->stages) ApplyRawOriginalStage(developed, stage);
      result.image = developed;
    }
    raw.Recycle();
    if (InputIccActive(context) && !result.image.empty()) {
      if (!callerRecord) {
        std::string reason;
        const RawOriginalProgram iccProgram = program != nullptr ? *program : RawOriginalProgram{};
        if (!ApplyRawInputIcc(result.image, *context, iccProgram, report, &reason)) {
          if (!reason.empty()) SetReason(report, reason);
          return {};
        }
        result.colorState = 1;
      } else {
        result.colorState = 0;
      }
    }
    return FinishRoute(result, report, allocator, context);
  }

  // 13. LibRaw's own development.
  bool haveMatrix = false;
  Matrix3d matrix{};
  bool linearColourDng = false;
  if (raw->imgdata.idata.dng_version != 0) {
    const RawOpenResult described = DescribeOpenedRaw(*raw, pathText, memoryImage ? bytes : nullptr,
                                                      memoryImage ? byteCount : 0);
    linearColourDng =
        QualifyDngForTechnicalDecoder(pathText, described, kDngQualifyColor).code == kDngQualifiedLinearRgb;
    if (linearColourDng && code == 1) {
      const DngColorData data = GatherDngColorData(*raw);
      const SolvedMatrix cameraToXyz = data.valid ? SolveDngCameraMatrix(data) : SolvedMatrix{};
      if (!cameraToXyz.valid) {
        SetReason(report, "dng_color_matrix_invalid");
        return {};
      }
      matrix = MultiplyMatrix3(kXyzD50ToRec2020, cameraToXyz.matrix);
      haveMatrix = true;
    }
  }
  const bool libRawConverts = code == 1 && !linearColourDng;
  if (program != nullptr) program->displayAsLinearSrgb = libRawConverts;
  auto& params = raw->imgdata.params;
  params.output_color = libRawConverts ? 1 : 0;
  if (code == 1 && flatField) return {};
  params.output_bps = 16;
  if (linearColourDng) params.adjust_maximum_thr = 0.0f;
  if (flatField) params.user_flip = 0;
  params.gamm[0] = 1.0;
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;
  params.use_camera_matrix = code == 1 ? 1 : 0;
  params.use_auto_wb = 0;
  params.use_camera_wb = 0;
  for (float& m : params.user_mul) m = 1.0f;
  params.user_qual = 0;
  params.half_size = halfSize ? 1 : 0;
  libraw_compat::SetUseDngSdk(*raw, 1);
  if (!unpacked) {
    RawDecodeProfile profile;
    const int unpackStatus = UnpackRaw(*raw, &profile);
    MergeProfile(profile, report);
    if (unpackStatus != LIBRAW_SUCCESS) return {};
    unpacked = true;
  }
  const auto processStart = Clock::now();
  const int processStatus = raw->dcraw_process();
  if (report != nullptr) report->processMs = MsSince(processStart);
  if (processStatus != LIBRAW_SUCCESS) {
    if (processStatus == LIBRAW_UNSUFFICIENT_MEMORY) SetReason(report, "allocation_failed");
    return {};
  }
  const auto convertStart = Clock::now();
  {
    RawDecodeProfile profile;
    ProcessedImagePtr processed = MakeProcessedImage(*raw, &profile);
    if (!profile.reason.empty()) SetReason(report, profile.reason);
    if (!processed) return {};
    result.image = ConvertProcessed(*processed);
    RaisePeak(report, ImageByteSize(result.image) + processed->data_size);
  }
  if (report != nullptr) report->convertMs = MsSince(convertStart);
  raw->free_image();
  if (result.image.empty()) return {};
  if (haveMatrix) MultiplyByMatrix(result.image, matrix);

  {
    std::string error;
    const CalibrationCorrector corrector(flatField ? *flatField : FlatFieldCalibration{});
    const double origin = halfSize ? 0.5 : 0.0;
    const double scale = halfSize ? 2.0 : 1.0;
    if (!ApplyFlatFieldWithReplayRecord(result.image, flatField ? &corrector : nullptr, report, &error, record, 0,
                                        origin, origin, scale, scale)) {
      SetReason(report, error);
      return {};
    }
  }
  if (context != nullptr) {
    ReconcileRawOriginalPlanes(record, code, halfSize, report);
    ShareIdenticalRawOriginalPlanes(record);
  }
  if (previewWanted) {
    const DecodedInputImage source{result.image, code == 1 ? 1u : 0u, 0};
    if (!MakeRawPreview(previewOut, source, record, callerRecord, context, report, *raw, saved, unpacked,
                        ImageByteSize(result.image) + SeparateReducedBytes(record))) {
      return {};
    }
  }
  raw.Recycle();
  result.colorState = code == 1 ? 1 : 0;
  return FinishRoute(result, report, allocator, context);
}

}  // namespace vell
