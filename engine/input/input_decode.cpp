#include "engine/input/input_decode.h"

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/replay/input_preview.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/input_icc_binding.h"
#include "engine/input/readers/input_file_gate.h"
#include "engine/input/readers/npy_reader.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw_routes/raw_input_route.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "engine/input/readers/technical_mono_snapshots.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

constexpr std::uint32_t kReportLayoutRegularSingle = 1;
constexpr std::uint32_t kReportLayoutRegularMulti = 2;
constexpr std::uint32_t kReportLayoutArray = 5;  // NumPy array or composed trichrome TIFF
constexpr std::uint32_t kReportLayoutFlextight = 6;

void SetReason(InputDecodeReport* report, const std::string& reason) {
  if (report != nullptr) report->reason = reason;
}

// True, with the reason written, when the caller has asked the decode to
// stop; asked between the stages of a route.
bool StopRequested(const CancelToken& cancel, InputDecodeReport* report) {
  if (!cancel.Cancelled()) return false;
  SetReason(report, input_reason::kCanceled);
  return true;
}

// The image through the context's input colour binding; the binding's
// reason reaches the report when it refuses the image.
DecodedImage BindInputColor(const DecodedImage& image, const RawDecodeContext* context, InputDecodeReport* report) {
  std::string reason;
  DecodedImage bound = ApplyInputIccBinding(image, context, &reason);
  if (bound.image.empty() && !reason.empty()) SetReason(report, reason);
  return bound;
}

DecodedInputImage FinishArrayRoute(const DecodedImage& decoded, const RawDecodeContext* context,
                                   InputDecodeReport* report, cv::MatAllocator* allocator, cv::Mat* previewOut) {
  DecodedImage bound = BindInputColor(decoded, context, report);
  if (previewOut != nullptr) *previewOut = MakeInputPreview(bound, context);
  DecodedInputImage result;
  result.image = bound.image;
  result.colorState = static_cast<std::uint32_t>(bound.domain);
  result.sourceLayout = static_cast<std::uint32_t>(bound.sourceKind);
  FinishInputDecode(result, report, allocator);
  if (report != nullptr && !result.image.empty()) report->sourceLayout = kReportLayoutArray;
  return result;
}

DecodedInputImage DecodeNumPyRoute(const std::string& path, const std::shared_ptr<const FlatFieldCalibration>& flatField,
                                   const RawDecodeContext* context, InputDecodeReport* report,
                                   cv::MatAllocator* allocator, cv::Mat* previewOut, const CancelToken& cancel) {
  // A flat field is applied to camera captures, never to stored arrays.
  if (flatField) return {};
  DecodedImage decoded = DecodeNpyImage(path);
  if (StopRequested(cancel, report)) return {};
  // Arrays carry no colour state of their own: their pixels are in the
  // encoding they were written in.
  decoded.domain = kDomainSensor;
  decoded.sourceKind = 0;
  return FinishArrayRoute(decoded, context, report, allocator, previewOut);
}

void CopyEncodedParent(const EncodedParentRecord& parent, const RawDecodeContext* context,
                       RawOriginalCapture* rawOriginal) {
  if (rawOriginal == nullptr || !parent.isEncodedParent) return;
  RawOriginalProgram& program = rawOriginal->program;
  program.iccEncodedRgbParent = true;
  program.inputColorRecipeKey = parent.recipeKey;
  program.primaryDomainKey = parent.parentKey;
  if (context != nullptr) {
    program.sourceIntent = context->sourceIntent;
    program.hasDecodeContext = true;
    program.inputIccBound = context->inputColorRecipe != nullptr;
  }
}

DecodedInputImage DecodeRegularRoute(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                     const std::shared_ptr<const FlatFieldCalibration>& flatField,
                                     const RawDecodeContext* context, InputDecodeReport* report,
                                     cv::MatAllocator* allocator, cv::Mat* previewOut,
                                     RawOriginalCapture* rawOriginal, const CancelToken& cancel) {
  if (flatField) return {};
  EncodedParentRecord parent;
  RegularDecodeResult decoded = DecodeRegularImage(path, true, previewOut != nullptr, bytes, byteCount, context,
                                                   rawOriginal != nullptr ? &parent : nullptr, report);
  if (StopRequested(cancel, report)) {
    if (previewOut != nullptr) previewOut->release();
    return {};
  }
  CopyEncodedParent(parent, context, rawOriginal);
  const std::int32_t status = decoded.iccStatus;
  const bool usable = IsUsableRegularIccStatus(status);
  if (report != nullptr) {
    report->iccStatus = static_cast<RegularIccStatus>(status);
    report->regularWorkingBytes = decoded.decodePeakBytes;
    report->peakBytes = std::max({report->peakBytes, decoded.decodePeakBytes, decoded.conversionPeakBytes});
    if (!decoded.reason.empty()) {
      report->reason = decoded.reason;
      report->reasonDetail = decoded.reasonDetail;
    } else if (!usable) {
      report->reason = RegularIccStatusName(status);
    } else if (decoded.linear.empty()) {
      report->reason = input_reason::kRegularImageDecodeFailed;
    }
  }
  if (previewOut != nullptr) *previewOut = decoded.display;

  DecodedInputImage result;
  result.image = decoded.linear;
  result.colorState = static_cast<std::uint32_t>(decoded.domain);
  result.sourceLayout = static_cast<std::uint32_t>(decoded.sourceKind);
  FinishInputDecode(result, report, allocator);
  if (report != nullptr && !result.image.empty()) {
    if (decoded.sourceKind == static_cast<std::int32_t>(kReportLayoutFlextight)) {
      report->sourceLayout = kReportLayoutFlextight;
    } else {
      report->sourceLayout = result.image.channels() > 1 ? kReportLayoutRegularMulti : kReportLayoutRegularSingle;
    }
    // The image is handed back as the reader gave it, but pixels whose
    // colour profile could not be interpreted are not a decode.
    if (!usable) report->decoded = false;
  }
  return result;
}

}  // namespace

DecodedInputImage DecodeInputImage(const std::filesystem::path& path, const std::uint8_t* bytes,
                                   std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                   cv::MatAllocator* allocator,
                                   const std::shared_ptr<const FlatFieldCalibration>& flatField, cv::Mat* previewOut,
                                   std::optional<std::int32_t> colorSpaceOverride, RawOriginalCapture* rawOriginal,
                                   const RawDecodeContext* context, const CancelToken& cancel) {
  const bool memoryImage = bytes != nullptr && byteCount != 0;
  if (!memoryImage) {
    bytes = nullptr;
    byteCount = 0;
  }
  if (report != nullptr) *report = InputDecodeReport{};
  if (previewOut != nullptr) previewOut->release();
  if (memoryImage) {
    if (report != nullptr) report->inputBytes = byteCount;
  } else {
    // No library opens a path that is missing, special or empty.
    const InputFileCheck file = CheckInputFile(path);
    if (!file.ok) {
      if (report != nullptr) {
        report->reason = file.reason;
        report->reasonDetail = file.detail;
      }
      return {};
    }
    if (report != nullptr) report->inputBytes = file.size;
  }
  if (StopRequested(cancel, report)) return {};
  if (context != nullptr) {
    if (report != nullptr) report->contextText = context->inputColorRecipeKey;
    std::string reason;
    if (!ValidateRawDecodeContext(*context, &reason)) {
      SetReason(report, reason);
      return {};
    }
  }

  const std::string pathText = path.string();
  const std::string extension = LowerCaseExtension(pathText);
  if (extension == ".npy") {
    return DecodeNumPyRoute(pathText, flatField, context, report, allocator, previewOut, cancel);
  }

  if (extension == ".tif" || extension == ".tiff" || extension == ".fff") {
    bool trichrome = false;
    TrichromeTiffImage image = memoryImage ? ReadTechnicalInputSnapshotTiff(bytes, byteCount, &trichrome)
                                           : ReadTrichromeTiffFile(pathText, &trichrome);
    if (trichrome) {
      // The composer flat-fields each capture before composing; a second
      // flat field on the composed image cannot be honoured.
      if (flatField) {
        SetReason(report, input_reason::kTrichromeFlatFieldUnsupported);
        return {};
      }
      if (StopRequested(cancel, report)) return {};
      const DecodedImage decoded{image.image, static_cast<std::int32_t>(image.colorState),
                                 static_cast<std::int32_t>(image.sourceLayout)};
      DecodedInputImage result = FinishArrayRoute(decoded, context, report, allocator, previewOut);
      if (result.image.empty() && report != nullptr && report->reason.empty()) {
        report->reason = input_reason::kTrichromeTiffDecodeFailed;
      }
      return result;
    }
  }

  const char* data = reinterpret_cast<const char*>(bytes);
  if (IsCameraRawFile(pathText, data, byteCount)) {
    return DecodeRawInputRoute(path, bytes, byteCount, halfSize, report, allocator, flatField, previewOut,
                               colorSpaceOverride, rawOriginal, context, cancel);
  }
  return DecodeRegularRoute(pathText, bytes, byteCount, flatField, context, report, allocator, previewOut,
                            rawOriginal, cancel);
}

}  // namespace vell
