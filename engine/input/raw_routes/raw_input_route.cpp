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
#include "engine/input/raw_routes/opened_raw.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw_routes/raw_input_icc.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/replay/raw_original_display.h"
#include "engine/input/replay/raw_original_planes.h"
#include "engine/input/replay/raw_original_replay.h"
#include "engine/input/camera/rgb_matrix.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/threads/parallel_rows.h"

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

// True, with the reason written, when the caller has asked the decode to
// stop.
bool StopRequested(const CancelToken& cancel, InputDecodeReport* report) {
  if (!cancel.Cancelled()) return false;
  SetReason(report, input_reason::kCanceled);
  return true;
}

// LibRaw's code and text for the log.
std::string LibRawErrorDetail(int status) {
  return "libraw_error=" + std::to_string(status) + " (" + libraw_strerror(status) + ")";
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
                           cv::MatAllocator* allocator, cv::Mat& output, InputDecodeReport* report,
                           const CancelToken& cancel) {
  const int h = halfSize ? 1 : 0;
  const int width = raw.imgdata.sizes.width;
  const int height = raw.imgdata.sizes.height;
  std::unique_ptr<LinearDngTileReader> reader;
  if (!CreateLinearDngTileReader(reader, raw, std::move(tiles))) return false;
  cv::Mat image;
  if (allocator != nullptr) image.allocator = allocator;
  image.create(height >> h, width >> h, CV_32FC3);
  for (int top = 0; top < height; top += kBandRows) {
    if (StopRequested(cancel, report)) return false;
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
    const int budget = RowBandCount(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols));
    ParallelRows(rows, budget, [&](int firstRow, int endRow) {
      for (int y = firstRow; y < endRow; ++y) {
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
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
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

// Everything one call of the route works with.
struct RouteCall {
  std::string path;
  const std::uint8_t* bytes = nullptr;  // the file in memory, or null
  std::size_t byteCount = 0;
  bool halfSize = false;
  InputDecodeReport* report = nullptr;
  cv::MatAllocator* allocator = nullptr;
  std::shared_ptr<const FlatFieldCalibration> flatField;
  cv::Mat* previewOut = nullptr;  // null when no preview is wanted
  const RawDecodeContext* context = nullptr;
  std::int32_t code = 0;  // the camera colour-space code
  RawOriginalCapture* record = nullptr;
  bool callerRecord = false;  // the record is the caller's
  std::uint32_t layout = 0;
  unsigned filters = 0;
  CancelToken cancel;  // asked after the open and between the development stages

  bool memoryImage() const { return bytes != nullptr; }
  bool previewWanted() const { return previewOut != nullptr; }
  RawOriginalProgram* program() const { return record != nullptr ? &record->program : nullptr; }
};

// The camera colour-space code: the context's, else the caller's override,
// else KESTRINE_RAW_INPUT's.
std::int32_t RouteColorSpace(const RawDecodeContext* context, std::optional<std::int32_t> colorSpaceOverride) {
  if (context != nullptr) return context->cameraColorSpace;
  if (colorSpaceOverride.has_value()) return *colorSpaceOverride;
  return RawInputColorSpaceFromEnv();
}

// The RAW original record: the caller's, or `local` when a context decode
// needs one of its own (input profile, preview, photo or spectral intent,
// camera-RGB code); null otherwise.
RawOriginalCapture* ChooseRecord(RouteCall& call, RawOriginalCapture* rawOriginal, RawOriginalCapture& local) {
  RawOriginalCapture* record = rawOriginal;
  if (record == nullptr && call.context != nullptr) {
    const std::int32_t intent = call.context->sourceIntent;
    if (InputIccActive(call.context) || call.previewWanted() || IsPhotoOrSpectralIntent(intent) ||
        call.code == kRawColorSpaceCmosCameraRgb) {
      record = &local;
      local.previewRequested = call.previewWanted();
    }
  }
  call.callerRecord = record != nullptr && record == rawOriginal;
  if (record != nullptr) record->callerOwned = call.callerRecord;
  return record;
}

// Opens the file, notes its layout, sets the scan roll's white balance,
// describes the source and checks its layout and flat field. False with the
// reason in the report.
bool OpenAndCheck(RouteCall& call, RouteProcessor& raw, const OpenedRaw& opened) {
  if (call.report != nullptr) call.report->rawRoute = true;
  const auto openStart = Clock::now();
  std::string openReason;
  const int status = opened.Open(&openReason);
  if (status != LIBRAW_SUCCESS) {
    if (status == LIBRAW_UNSUFFICIENT_MEMORY) openReason = input_reason::kAllocationFailed;
    // A file LibRaw cannot read at all still gets a reason of its own.
    SetReason(call.report, openReason.empty() ? std::string(input_reason::kRawOpenFailed) : openReason);
    if (call.report != nullptr && call.report->reasonDetail.empty()) {
      call.report->reasonDetail = LibRawErrorDetail(status);
    }
    raw->recycle();
    return false;
  }
  raw.MarkOpened();

  call.filters = raw->imgdata.idata.filters;
  call.layout = call.filters == 0 ? kLayoutNonMosaic : kLayoutMosaic;
  if (call.report != nullptr) {
    call.report->openMs = MsSince(openStart);
    call.report->sourceLayout = call.layout;
  }
  if (StopRequested(call.cancel, call.report)) return false;
  opened.ApplyScanRollWhiteBalance();
  std::string reason;
  if (call.record != nullptr) {
    call.record->program.primaryIdentity = opened.DescribeThroughPath();
    if (!opened.CheckLayout(call.record->program, &reason)) {
      SetReason(call.report, reason);
      return false;
    }
  }
  if (call.flatField && !opened.CheckFlatField(*call.flatField, &reason)) {
    SetReason(call.report, reason);
    return false;
  }
  return true;
}

// The banded road for large linear DNGs read tile by tile (never in memory
// or with a flat field): its result, empty on failure, or nothing when the
// file does not take it.
std::optional<DecodedInputImage> DecodeBandedLinearDngRoad(const RouteCall& call, RouteProcessor& raw) {
  if (call.memoryImage() || call.flatField) return std::nullopt;
  auto tiles = ProbeTiledLinearDng(*raw, call.path, call.code, call.context);
  if (!tiles) return std::nullopt;
  InputDecodeReport* report = call.report;
  const auto start = Clock::now();
  cv::Mat image;
  if (!DecodeBandedLinearDng(*raw, std::move(tiles), call.halfSize, call.allocator, image, report, call.cancel)) {
    return DecodedInputImage{};
  }
  DecodedInputImage result;
  result.image = image;
  result.colorState = 1;
  result.sourceLayout = call.layout;
  const RawOriginalCapture* record = call.record;
  if (call.previewWanted() && !(call.callerRecord && ProgramCallsForRawOriginalDisplay(record->program))) {
    cv::Mat small = image.clone();
    const double factor = static_cast<double>(kBandedPreviewEdge) / std::max(small.rows, small.cols);
    if (factor < 1.0) cv::resize(small, small, cv::Size(), factor, factor, cv::INTER_AREA);
    RawOriginalProgram program = record != nullptr ? record->program : RawOriginalProgram{};
    // Without a record the banded image is a developed camera original
    // with no stages: the display takes it as it is.
    if (record == nullptr) program.cameraRawOriginal = true;
    std::string reason;
    *call.previewOut =
        PrepareRawOriginalInput(DecodedInputImage{small, 1, 0}, program, call.context, report, &reason);
    if (call.previewOut->empty()) {
      if (!reason.empty()) SetReason(report, reason);
      return DecodedInputImage{};
    }
  }
  if (call.context != nullptr) {
    std::string reason;
    if (!ValidateRawDecodeContext(*call.context, &reason)) {
      SetReason(report, reason);
      return DecodedInputImage{};
    }
  }
  if (report != nullptr) {
    report->decoded = true;
    report->directSensorDecode = true;
    report->halfSize = call.halfSize;
    report->outputBytes = ImageByteSize(image);
    report->unpackMs = MsSince(start);
    RaisePeak(report, report->outputBytes + static_cast<std::uint64_t>(raw->imgdata.sizes.width) * 1728u +
                          (32ull << 20));
  }
  return result;
}

// Unpacks the file for a road that has not done so yet.
bool Unpack(const RouteCall& call, RouteProcessor& raw) {
  libraw_compat::SetUseDngSdk(*raw, 1);
  RawDecodeProfile profile;
  const int unpackStatus = UnpackRaw(*raw, &profile);
  MergeProfile(profile, call.report);
  if (unpackStatus == LIBRAW_SUCCESS) return true;
  // A truncated or corrupt file fails here: say so, with LibRaw's code.
  if (call.report != nullptr && call.report->reason.empty()) {
    call.report->reason = unpackStatus == LIBRAW_UNSUFFICIENT_MEMORY ? input_reason::kAllocationFailed
                                                                     : input_reason::kUnpackFailed;
    call.report->reasonDetail = LibRawErrorDetail(unpackStatus);
  }
  return false;
}

// For a context-free half-size decode of a Bayer file with a record (and no
// diagnostic half decode): the record's reduced plane, decoded from the
// unpacked mosaic, after which LibRaw is set to develop the same data again.
// Returns false when the unpack fails; `unpacked` says whether it ran.
bool DecodeReducedPlane(const RouteCall& call, RouteProcessor& raw, const libraw_compat::RawParamsSnapshot& saved,
                        bool& unpacked) {
  const bool bayerFile = call.filters != 0 && call.filters != 9;
  if (call.context != nullptr || !call.halfSize || !bayerFile || call.record == nullptr || LibRawHalfRequested() ||
      ReducedHalfBayerCellsRequested()) {
    return true;
  }
  if (!Unpack(call, raw)) return false;
  DecodedRawImage reduced;
  DecodeFullBayer(reduced, *raw, 1, kRawColorSpaceSensorNative, nullptr, nullptr, nullptr, true, call.record,
                  nullptr);
  call.record->reducedImage = reduced.image;
  call.record->cameraImage.release();
  libraw_compat::RestoreRawParams(*raw, saved);
  raw->free_image();
  raw->raw2image_start();
  unpacked = true;
  return true;
}

// The program's own camera-space development.
DecodedInputImage DecodeCameraSpaceRoad(const RouteCall& call, RouteProcessor& raw,
                                        const libraw_compat::RawParamsSnapshot& saved, bool unpacked) {
  InputDecodeReport* report = call.report;
  RawOriginalCapture* record = call.record;
  RawOriginalProgram* program = call.program();
  if (!unpacked && call.previewWanted()) {
    if (!Unpack(call, raw)) return {};
    unpacked = true;
  }
  DecodedInputImage result;
  result.sourceLayout = call.layout;
  RawDecodeProfile profile;
  profile.inputBytes = report != nullptr ? report->rawBufferBytes : 0;
  DecodedRawImage decoded;
  DecodeFullBayer(decoded, *raw, call.halfSize ? 1 : 0, call.code, &profile, call.allocator, call.flatField.get(),
                  unpacked, record, call.context);
  MergeProfile(profile, report);
  unpacked = true;
  if (StopRequested(call.cancel, report)) return {};
  result.image = decoded.image;
  result.colorState = static_cast<std::uint32_t>(decoded.workingPrimaries);
  if (report != nullptr) report->halfSize = call.halfSize;

  if (program != nullptr && !result.image.empty() && IsPhotoIntent(program->sourceIntent) &&
      !program->iccRawParent && program->stages.size() != 1) {
    SetReason(report, input_reason::kRawPhotoCameraMatrixUnavailable);
    return {};
  }
  if (result.image.empty() && (report == nullptr || report->reason.empty()) && raw->imgdata.idata.dng_version != 0 &&
      call.filters == 0) {
    SetReason(report, input_reason::kDngLinearRgbDecodePolicyUnsupportedOrFailed);
  }
  if (call.context != nullptr) {
    ReconcileRawOriginalPlanes(record, call.code, call.halfSize, report);
    ShareIdenticalRawOriginalPlanes(record);
    RaisePeak(report, (report != nullptr ? report->peakBytes : 0) + SeparateReducedBytes(record));
    if (program != nullptr && IsSpectralIntent(program->sourceIntent) && !result.image.empty()) result.colorState = 0;
  }
  if (call.previewWanted() && !result.image.empty()) {
    const DecodedInputImage source = record == nullptr || record->cameraImage.empty()
                                         ? DecodedInputImage{result.image, result.colorState, 0}
                                         : DecodedInputImage{record->cameraImage, 0, 0};
    if (!MakeRawPreview(call.previewOut, source, record, call.callerRecord, call.context, report, *raw, saved,
                        unpacked, ImageByteSize(result.image) + SeparateReducedBytes(record))) {
      return {};
    }
  }
  if (record != nullptr && !call.callerRecord && record->applyProgramStages && !result.image.empty()) {
    cv::Mat developed = result.image.clone();
    for (const RawOriginalStage& stage : program->stages) ApplyRawOriginalStage(developed, stage);
    result.image = developed;
  }
  raw.Recycle();
  if (InputIccActive(call.context) && !result.image.empty()) {
    if (!call.callerRecord) {
      std::string reason;
      const RawOriginalProgram iccProgram = program != nullptr ? *program : RawOriginalProgram{};
      if (!ApplyRawInputIcc(result.image, *call.context, iccProgram, report, &reason)) {
        if (!reason.empty()) SetReason(report, reason);
        return {};
      }
      result.colorState = 1;
    } else {
      result.colorState = 0;
    }
  }
  return FinishRoute(result, report, call.allocator, call.context);
}

// The camera-to-Rec. 2020 matrix of a linear colour DNG decoded with code 1.
struct LinearDngMatrix {
  bool linearColourDng = false;
  bool haveMatrix = false;
  Matrix3d matrix{};
};

// False (with the reason in the report) when such a DNG has no usable
// colour matrix.
bool FindLinearDngMatrix(const RouteCall& call, LibRaw& raw, LinearDngMatrix& out) {
  if (raw.imgdata.idata.dng_version == 0) return true;
  const RawOpenResult described = DescribeOpenedRaw(raw, call.path, call.memoryImage() ? call.bytes : nullptr,
                                                    call.memoryImage() ? call.byteCount : 0);
  out.linearColourDng =
      QualifyDngForTechnicalDecoder(call.path, described, kDngQualifyColor).code == kDngQualifiedLinearRgb;
  if (!out.linearColourDng || !IsLibRawCameraColorSpace(call.code)) return true;
  const DngColorData data = GatherDngColorData(raw);
  const SolvedMatrix cameraToXyz = data.valid ? SolveDngCameraMatrix(data) : SolvedMatrix{};
  if (!cameraToXyz.valid) {
    SetReason(call.report, input_reason::kDngColorMatrixInvalid);
    return false;
  }
  out.matrix = MultiplyMatrix3(kXyzD50ToRec2020, cameraToXyz.matrix);
  out.haveMatrix = true;
  return true;
}

// LibRaw's output parameters for its own linear 16-bit development.
void SetLibRawDevelopment(const RouteCall& call, LibRaw& raw, bool linearColourDng) {
  auto& params = raw.imgdata.params;
  params.output_bps = 16;
  if (linearColourDng) params.adjust_maximum_thr = 0.0f;
  if (call.flatField) params.user_flip = 0;
  params.gamm[0] = 1.0;
  params.gamm[1] = 1.0;
  params.no_auto_bright = 1;
  params.use_camera_matrix = IsLibRawCameraColorSpace(call.code) ? 1 : 0;
  params.use_auto_wb = 0;
  params.use_camera_wb = 0;
  for (float& m : params.user_mul) m = 1.0f;
  params.user_qual = 0;
  params.half_size = call.halfSize ? 1 : 0;
}

// LibRaw's processed image as linear floats; empty (with the reason in the
// report where there is one) on failure.
cv::Mat DevelopWithLibRaw(const RouteCall& call, RouteProcessor& raw) {
  InputDecodeReport* report = call.report;
  const auto processStart = Clock::now();
  const int processStatus = raw->dcraw_process();
  if (report != nullptr) report->processMs = MsSince(processStart);
  if (processStatus != LIBRAW_SUCCESS) {
    if (processStatus == LIBRAW_UNSUFFICIENT_MEMORY) SetReason(report, input_reason::kAllocationFailed);
    return {};
  }
  if (StopRequested(call.cancel, report)) return {};
  const auto convertStart = Clock::now();
  cv::Mat image;
  {
    RawDecodeProfile profile;
    ProcessedImagePtr processed = MakeProcessedImage(*raw, &profile);
    if (!profile.reason.empty()) SetReason(report, profile.reason);
    if (!processed) {
      if (profile.reason.empty()) SetReason(report, input_reason::kLibRawProcessedImageUnavailable);
      return {};
    }
    image = ConvertProcessed(*processed);
    // A processed image of another depth or colour count than the
    // conversions take.
    if (image.empty()) SetReason(report, input_reason::kLibRawProcessedImageUnavailable);
    RaisePeak(report, ImageByteSize(image) + processed->data_size);
  }
  if (report != nullptr) report->convertMs = MsSince(convertStart);
  raw->free_image();
  return image;
}

// LibRaw's own development (camera-native and LibRaw camera codes).
DecodedInputImage DecodeLibRawRoad(const RouteCall& call, RouteProcessor& raw,
                                   const libraw_compat::RawParamsSnapshot& saved, bool unpacked) {
  InputDecodeReport* report = call.report;
  RawOriginalCapture* record = call.record;
  LinearDngMatrix dng;
  if (!FindLinearDngMatrix(call, *raw, dng)) return {};
  const bool libRawConverts = IsLibRawCameraColorSpace(call.code) && !dng.linearColourDng;
  if (RawOriginalProgram* program = call.program()) program->displayAsLinearSrgb = libRawConverts;
  raw->imgdata.params.output_color = libRawConverts ? 1 : 0;
  // A flat field corrects camera channels, which LibRaw's own sRGB
  // conversion has already mixed.
  if (IsLibRawCameraColorSpace(call.code) && call.flatField) {
    SetReason(report, input_reason::kLibRawSrgbFlatFieldUnsupported);
    return {};
  }
  SetLibRawDevelopment(call, *raw, dng.linearColourDng);
  libraw_compat::SetUseDngSdk(*raw, 1);
  if (!unpacked) {
    if (!Unpack(call, raw)) return {};
    unpacked = true;
  }
  DecodedInputImage result;
  result.sourceLayout = call.layout;
  result.image = DevelopWithLibRaw(call, raw);
  if (result.image.empty()) return {};
  if (dng.haveMatrix) MultiplyByMatrix(result.image, dng.matrix);

  {
    std::string error;
    const CalibrationCorrector corrector(call.flatField ? *call.flatField : FlatFieldCalibration{});
    const double origin = call.halfSize ? 0.5 : 0.0;
    const double scale = call.halfSize ? 2.0 : 1.0;
    if (!ApplyFlatFieldWithReplayRecord(result.image, call.flatField ? &corrector : nullptr, report, &error, record,
                                        0, origin, origin, scale, scale)) {
      SetReason(report, error);
      return {};
    }
  }
  if (call.context != nullptr) {
    ReconcileRawOriginalPlanes(record, call.code, call.halfSize, report);
    ShareIdenticalRawOriginalPlanes(record);
  }
  if (call.previewWanted()) {
    const DecodedInputImage source{result.image, IsLibRawCameraColorSpace(call.code) ? 1u : 0u, 0};
    if (!MakeRawPreview(call.previewOut, source, record, call.callerRecord, call.context, report, *raw, saved,
                        unpacked, ImageByteSize(result.image) + SeparateReducedBytes(record))) {
      return {};
    }
  }
  raw.Recycle();
  result.colorState = IsLibRawCameraColorSpace(call.code) ? 1 : 0;
  return FinishRoute(result, report, call.allocator, call.context);
}

}  // namespace

DecodedInputImage DecodeRawInputRoute(const std::filesystem::path& path, const std::uint8_t* bytes,
                                      std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                      cv::MatAllocator* allocator,
                                      const std::shared_ptr<const FlatFieldCalibration>& flatField,
                                      cv::Mat* previewOut, std::optional<std::int32_t> colorSpaceOverride,
                                      RawOriginalCapture* rawOriginal, const RawDecodeContext* context,
                                      const CancelToken& cancel) {
  RouteCall call;
  call.path = path.string();
  if (bytes != nullptr && byteCount != 0) {
    call.bytes = bytes;
    call.byteCount = byteCount;
  }
  call.halfSize = halfSize;
  call.report = report;
  call.allocator = allocator;
  call.flatField = flatField;
  call.previewOut = previewOut;
  call.context = context;
  call.cancel = cancel;
  if (previewOut != nullptr) previewOut->release();
  call.code = RouteColorSpace(context, colorSpaceOverride);
  RawOriginalCapture localRecord;
  call.record = ChooseRecord(call, rawOriginal, localRecord);
  // The context was validated (and named in the report) by the entry.

  RouteProcessor raw;
  const OpenedRaw opened(*raw, call.path, context, call.bytes, call.byteCount);
  if (!OpenAndCheck(call, raw, opened)) return {};
  if (std::optional<DecodedInputImage> banded = DecodeBandedLinearDngRoad(call, raw)) return *std::move(banded);

  if (StopRequested(call.cancel, report)) return {};

  const libraw_compat::RawParamsSnapshot saved = libraw_compat::SaveRawParams(*raw);
  bool unpacked = false;
  if (!DecodeReducedPlane(call, raw, saved, unpacked)) return {};
  if (IsSensorDevelopedColorSpace(call.code)) return DecodeCameraSpaceRoad(call, raw, saved, unpacked);
  return DecodeLibRawRoad(call, raw, saved, unpacked);
}

}  // namespace vell
