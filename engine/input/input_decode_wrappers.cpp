#include "engine/input/input_decode_wrappers.h"

#include <optional>

#include "engine/input/input_decode.h"
#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/regular/regular_decode_context.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "engine/input/replay/raw_original_replay.h"

namespace vell {

namespace {

RawOriginalImage DecodePrepared(const std::string& path, const std::uint8_t* data, std::size_t size, bool halfSize,
                                InputDecodeReport* report, bool wantDisplay, cv::MatAllocator* allocator,
                                const RawDecodeContext* context) {
  RawOriginalCapture capture;
  capture.previewRequested = true;
  InputDecodeReport localReport;
  InputDecodeReport& used = report != nullptr ? *report : localReport;
  cv::Mat display;
  const DecodedInputImage decoded = DecodeInputImage(path, data, size, halfSize, &used, allocator, {},
                                                     wantDisplay ? &display : nullptr, std::nullopt, &capture, context);
  return AssembleRawOriginalImage(capture, decoded, display, used);
}

}  // namespace

RawOriginalImage DecodePreparedInputImage(const std::string& path, bool halfSize, InputDecodeReport* report,
                                          bool wantDisplay, cv::MatAllocator* allocator,
                                          const RawDecodeContext* context) {
  return DecodePrepared(path, nullptr, 0, halfSize, report, wantDisplay, allocator, context);
}

RawOriginalImage DecodePreparedInputBuffer(const std::string& path, const std::uint8_t* data, std::size_t size,
                                           bool halfSize, InputDecodeReport* report, bool wantDisplay,
                                           cv::MatAllocator* allocator, const RawDecodeContext* context) {
  if (data == nullptr || size == 0) return {};
  return DecodePrepared(path, data, size, halfSize, report, wantDisplay, allocator, context);
}

DecodedInputImage DecodeFlatFieldContextNode(const std::string& path, const std::uint8_t* data, std::size_t size,
                                             bool halfSize, InputDecodeReport* report,
                                             const RawDecodeContext* context) {
  if (data == nullptr || size == 0 || !IsCameraRawFile(path, reinterpret_cast<const char*>(data), size)) return {};
  if (context == nullptr) {
    return DecodeInputImage(path, data, size, halfSize, report, nullptr, {}, nullptr,
                            std::int32_t{kRawColorSpaceSensorNative}, nullptr, nullptr);
  }
  RawOriginalImage prepared = DecodePreparedInputBuffer(path, data, size, halfSize, report, false, nullptr, context);
  if (!halfSize && prepared.reduced.image.empty() && prepared.program.reducedFollowsCamera) {
    return DecodedInputImage{prepared.original.image, 0, 0};
  }
  if (prepared.reduced.image.empty() && report != nullptr && report->reason.empty()) {
    report->reason = input_reason::kFlatFieldContextNodeUnavailable;
  }
  return prepared.reduced;
}

cv::Mat DecodeSourceImage(const std::string& path, const RawDecodeContext* context) {
  if (context && !RegularContextValid(context, nullptr)) return {};
  if (context && RegularIsCameraRawFile(path)) {
    cv::Mat preview;
    DecodeInputImage(path, nullptr, 0, false, nullptr, nullptr, {}, &preview, std::nullopt, nullptr, context);
    return preview;
  }
  return DecodeRegularSourceImage(path, context);
}

DecodedImage DecodeTechnicalMonoPlane(const std::uint8_t* data, std::size_t dataLength, const std::string& path,
                                      bool halfSize, InputDecodeReport* report, const RawDecodeContext* context) {
  const bool memory = data != nullptr && dataLength != 0;
  const DecodedInputImage decoded =
      DecodeInputImage(path, memory ? data : nullptr, memory ? dataLength : 0, halfSize, report, nullptr, {}, nullptr,
                       std::nullopt, nullptr, context);
  if (decoded.image.empty() || decoded.image.channels() != 1) {
    if (report != nullptr) {
      report->decoded = false;
      report->reason = input_reason::kTechnicalMonoChannelLayoutUnsupported;
    }
    return DecodedImage{cv::Mat(), kDomainSensor, 0};
  }
  return DecodedImage{decoded.image, static_cast<std::int32_t>(decoded.colorState), 0};
}

}  // namespace vell
