#include "engine/input/technical_mono_native_decode.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/readers/image_memory.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/readers/technical_mono_snapshots.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

constexpr const char kTechnicalMonoSuffix[] = "|technical_mono_native_code_v1";

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
         1e6;
}

void SetReason(InputDecodeReport* report, const char* reason) {
  if (report != nullptr) report->reason = reason;
}

// The single-channel input decode used for inputs the native road does not
// read.
DecodedInputImage DecodeSingleChannelFallback(const std::string& path, const std::uint8_t* bytes,
                                              std::size_t byteCount, bool halfSize, InputDecodeReport* report,
                                              const RawDecodeContext* context) {
  DecodedInputImage decoded = DecodeInputImage(path, bytes, byteCount, halfSize, report, nullptr, {}, nullptr,
                                               std::nullopt, nullptr, context);
  if (decoded.image.empty()) return {};
  if (decoded.image.channels() != 1) {
    if (report != nullptr) report->decoded = false;
    SetReason(report, input_reason::kTechnicalMonoChannelLayoutUnsupported);
    return {};
  }
  return decoded;
}

// Closes the processor's file before the processor goes away.
struct RecycledLibRaw {
  std::unique_ptr<VellLibRaw> raw = std::make_unique<VellLibRaw>();
  ~RecycledLibRaw() { raw->recycle(); }
};

}  // namespace

cv::Mat BinNativeMonoPlane(const NativeMonoPlane& plane, int step, const FlatFieldCalibration* flatField) {
  step = std::max(1, step);
  const int rows = (plane.height + step - 1) / step;
  const int columns = (plane.width + step - 1) / step;
  cv::Mat out(rows, columns, CV_32FC1);
  const double scale = 1.0 / static_cast<double>((std::uint64_t{1} << plane.bitsPerSample) - 1);
  // Gains of one block row at a time: x positions repeat on every row.
  std::vector<float> gains;
  for (int outRow = 0; outRow < rows; ++outRow) {
    const int y0 = outRow * step;
    const int y1 = std::min(plane.height, y0 + step);
    float* dst = out.ptr<float>(outRow);
    for (int outColumn = 0; outColumn < columns; ++outColumn) {
      const int x0 = outColumn * step;
      const int x1 = std::min(plane.width, x0 + step);
      double sum = 0.0;
      for (int y = y0; y < y1; ++y) {
        const std::uint16_t* row = plane.samples + (static_cast<std::int64_t>(plane.originY) + y) * plane.pitch +
                                   plane.originX;
        for (int x = x0; x < x1; ++x) {
          double sample = row[x];
          if (flatField != nullptr) sample *= SampleFlatFieldGain(*flatField, nullptr, x, y)[0];
          sum += sample;
        }
      }
      const int count = (y1 - y0) * (x1 - x0);
      dst[outColumn] = static_cast<float>(sum / count * scale);
    }
  }
  return out;
}

bool OrientTechnicalMonoPlane(const cv::Mat& plane, int flip, cv::Mat& out) {
  switch (flip) {
    case 0: out = plane; return true;
    case 1: cv::flip(plane, out, 1); return true;
    case 2: cv::flip(plane, out, 0); return true;
    case 3: cv::flip(plane, out, -1); return true;
    case 4: cv::transpose(plane, out); return true;
    case 5: cv::rotate(plane, out, cv::ROTATE_90_COUNTERCLOCKWISE); return true;
    case 6: cv::rotate(plane, out, cv::ROTATE_90_CLOCKWISE); return true;
    case 7: {
      cv::Mat transposed;
      cv::transpose(plane, transposed);
      cv::flip(transposed, out, -1);
      return true;
    }
    default: return false;
  }
}

DecodedInputImage DecodeTechnicalMonoNative(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                            bool halfSize, InputDecodeReport* report, const RawDecodeContext* context,
                                            bool requireTechnicalIdentity, const FlatFieldCalibration* flatField) {
  const bool memory = bytes != nullptr && byteCount != 0;
  if (!memory) {
    bytes = nullptr;
    byteCount = 0;
  }
  if (report != nullptr) *report = InputDecodeReport{};
  if (context != nullptr) {
    if (report != nullptr) report->contextText = context->inputColorRecipeKey + kTechnicalMonoSuffix;
    std::string reason;
    if (!ValidateRawDecodeContext(*context, &reason)) {
      if (report != nullptr) report->reason = reason;
      return {};
    }
  }
  const bool mayFallBack = flatField == nullptr && !requireTechnicalIdentity;
  if (!IsCameraRawFile(path, reinterpret_cast<const char*>(bytes), byteCount)) {
    if (!mayFallBack) return {};
    return DecodeSingleChannelFallback(path, bytes, byteCount, halfSize, report, context);
  }

  RecycledLibRaw holder;
  VellLibRaw& raw = *holder.raw;
  const auto openStart = std::chrono::steady_clock::now();
  std::string reason;
  const int status = memory ? OpenLibRawBuffer(raw, bytes, byteCount, path, &reason, true)
                            : OpenRawWithPixelShiftMerge(raw, path, &reason, true);
  if (report != nullptr) {
    report->openMs = MillisecondsSince(openStart);
    report->rawRoute = true;
    if (memory) {
      report->inputBytes = byteCount;
    } else {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(path, error);
      report->inputBytes = error ? 0 : static_cast<std::uint64_t>(size);
    }
  }
  if (status != 0) {
    if (report != nullptr) report->reason = reason.empty() ? input_reason::kRawOpenFailed : reason;
    return {};
  }

  const RawOpenResult described = DescribeOpenedRaw(raw, path, bytes, byteCount);
  if (!described.dngVersion.has_value() || *described.dngVersion == 0) {
    raw.recycle();
    if (!mayFallBack) return {};
    return DecodeSingleChannelFallback(path, bytes, byteCount, halfSize, report, context);
  }
  if (requireTechnicalIdentity && BuildTechnicalMonoDngIdentity(path, described).empty()) return {};
  if (flatField != nullptr &&
      (!FlatFieldMatchesTechnicalMonoDng(path, described, *flatField) || !ValidateFlatFieldCalibration(*flatField))) {
    return {};
  }

  libraw_compat::SetUseDngSdk(raw, 1);
  RawDecodeProfile profile;
  const int unpacked = UnpackRaw(raw, &profile);
  if (report != nullptr) {
    report->unpackCount = profile.unpackCount;
    report->unpackMs = profile.unpackMs;
  }
  if (unpacked != 0) {
    if (report != nullptr) {
      report->reason = profile.reason.empty() ? input_reason::kTechnicalMonoUnpackFailed : profile.reason;
    }
    return {};
  }

  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  NativeMonoPlane plane;
  plane.samples = raw.imgdata.rawdata.raw_image;
  plane.pitch = sizes.raw_pitch != 0 ? sizes.raw_pitch / 2 : sizes.raw_width;
  plane.originX = described.leftMargin.value_or(0);
  plane.originY = described.topMargin.value_or(0);
  plane.width = described.width.value_or(0);
  plane.height = described.height.value_or(0);
  plane.bitsPerSample = described.bitsPerSample.value_or(0);
  const bool qualified =
      plane.samples != nullptr && raw.imgdata.idata.colors == 1 && raw.imgdata.idata.filters == 0 &&
      plane.width > 0 && plane.height > 0 && plane.bitsPerSample >= 8 && plane.bitsPerSample <= 16 &&
      plane.pitch >= sizes.raw_width && plane.originX >= 0 && plane.originY >= 0 &&
      static_cast<std::int64_t>(plane.originX) + plane.width <= sizes.raw_width &&
      static_cast<std::int64_t>(plane.originY) + plane.height <= sizes.raw_height;
  if (!qualified) {
    SetReason(report, input_reason::kTechnicalMonoNativePlaneUnsupported);
    return {};
  }

  cv::Mat binned = BinNativeMonoPlane(plane, halfSize ? 2 : 1, flatField);
  cv::Mat oriented = binned;
  if (!requireTechnicalIdentity && !OrientTechnicalMonoPlane(binned, sizes.flip, oriented)) {
    SetReason(report, input_reason::kTechnicalMonoOrientationUnsupported);
    return {};
  }
  if (context != nullptr) {
    std::string again;
    if (!ValidateRawDecodeContext(*context, &again)) {
      if (report != nullptr) report->reason = again;
      return {};
    }
  }
  DecodedInputImage result;
  result.image = oriented;
  if (report != nullptr) {
    report->decoded = true;
    report->sourceLayout = 4;
    report->directSensorDecode = true;
    report->rawBufferBytes = static_cast<std::uint64_t>(sizes.raw_height) * static_cast<std::uint64_t>(plane.pitch) * 2;
    report->outputBytes = ImageByteSize(result.image);
    report->peakBytes = byteCount + 2 * report->outputBytes + report->rawBufferBytes;
  }
  return result;
}

}  // namespace vell
