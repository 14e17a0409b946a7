#include "engine/input/quick_input_previews.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/readers/input_file_gate.h"
#include "engine/input/regular/regular_decode_support.h"
#include "engine/input/technical_mono_native_decode.h"

namespace vell {

DecodedInputImage ReadMonoPreviewImage(const std::filesystem::path& path, int maxEdge) {
  const std::string text = path.string();
  if (maxEdge <= 0 || IsCameraRawFile(text) || LowerCaseExtension(text) == ".npy") return {};
  if (!CheckInputFile(path).ok) return {};
  cv::Mat image = cv::imread(text, cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(text);
    if (bytes.empty()) return {};
    image = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  }
  if (image.empty() || image.channels() != 1 || (image.depth() != CV_8U && image.depth() != CV_16U)) return {};
  const int longEdge = std::max(image.rows, image.cols);
  if (longEdge > maxEdge) {
    const double factor = static_cast<double>(maxEdge) / longEdge;
    cv::resize(image, image, cv::Size(), factor, factor, cv::INTER_AREA);
  }
  DecodedInputImage result;
  image.convertTo(result.image, CV_32FC1, image.depth() == CV_16U ? 1.0 / 65535.0 : 1.0 / 255.0);
  return result;
}

DecodedInputImage DecodeTechnicalMonoBuffer(const std::filesystem::path& path, const std::uint8_t* data,
                                            std::size_t size) {
  if (data == nullptr || size == 0) return {};
  return DecodeTechnicalMonoNative(path.string(), data, size, true, nullptr, nullptr, true, nullptr);
}

std::pair<DecodedInputImage, cv::Mat> DecodeInputWithDisplay(const std::filesystem::path& path, bool halfSize,
                                                             InputDecodeReport* report, cv::MatAllocator* allocator,
                                                             std::shared_ptr<const FlatFieldCalibration> flatField,
                                                             const RawDecodeContext* context) {
  const std::shared_ptr<const FlatFieldCalibration> owned = std::move(flatField);
  cv::Mat display;
  DecodedInputImage decoded = DecodeInputImage(path, nullptr, 0, halfSize, report, allocator, owned, &display,
                                               std::nullopt, nullptr, context);
  return {std::move(decoded), std::move(display)};
}

std::pair<DecodedInputImage, cv::Mat> DecodeInputBufferWithDisplay(
    const std::filesystem::path& path, const std::uint8_t* data, std::size_t size, bool halfSize,
    InputDecodeReport* report, cv::MatAllocator* allocator, std::shared_ptr<const FlatFieldCalibration> flatField,
    const RawDecodeContext* context) {
  if (data == nullptr || size == 0) return {};
  const std::shared_ptr<const FlatFieldCalibration> owned = std::move(flatField);
  cv::Mat display;
  DecodedInputImage decoded = DecodeInputImage(path, data, size, halfSize, report, allocator, owned, &display,
                                               std::nullopt, nullptr, context);
  return {std::move(decoded), std::move(display)};
}

}  // namespace vell
