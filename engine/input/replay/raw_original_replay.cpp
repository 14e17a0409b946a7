#include "engine/input/replay/raw_original_replay.h"

#include <chrono>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

DecodedInputImage DecodedFromStateWord(const cv::Mat& image, std::uint64_t word) {
  DecodedInputImage result;
  result.image = image;
  result.colorState = static_cast<std::uint32_t>(word & 0xffffffffu);
  result.sourceLayout = static_cast<std::uint32_t>(word >> 32);
  return result;
}

RawOriginalImage AssembleRawOriginalImage(const RawOriginalCapture& capture, const DecodedInputImage& decoded,
                                          const cv::Mat& display, const InputDecodeReport& report) {
  RawOriginalImage result;
  if (decoded.image.empty()) return result;
  const RawOriginalProgram& program = capture.program;
  const bool replayParent = program.iccRawParent || (program.sourceIntent >= kRawIntentPhotoMetadataWb &&
                                                     program.sourceIntent <= kRawIntentSpectralNative);
  result.original.image = capture.cameraImage.empty() ? decoded.image : capture.cameraImage;
  result.original.colorState = replayParent ? 0u : decoded.colorState;
  result.original.sourceLayout = 0;
  result.reduced = DecodedFromStateWord(capture.reducedImage, capture.reducedImageState);
  result.display = display;
  result.program = program;
  result.program.sourceLayout = report.sourceLayout;
  return result;
}

bool ApplyFlatFieldWithReplayRecord(cv::Mat& image, const FlatFieldCorrector* flatField, InputDecodeReport* report,
                                    std::string* error, RawOriginalCapture* capture, std::uint32_t flags,
                                    double originX, double originY, double scaleX, double scaleY) {
  if (capture != nullptr && capture->previewRequested) {
    RawOriginalProgram& program = capture->program;
    const bool correctionFollows = flatField != nullptr;
    const bool photoIntent = IsPhotoOrSpectralIntent(program.sourceIntent);
    const bool copy = (flags & kReplayShareWithoutCorrection) != 0
                          ? correctionFollows
                          : correctionFollows || !(program.iccRawParent || photoIntent);
    if (copy) {
      capture->cameraImage = image.clone();
      if (report != nullptr) report->copiedBytes += static_cast<std::uint64_t>(image.total() * image.elemSize());
    } else {
      capture->cameraImage = image;
    }
    program.flatFieldTransform = {static_cast<float>(originX), static_cast<float>(originY),
                                  static_cast<float>(scaleX), static_cast<float>(scaleY)};
    program.reducedFollowsCamera = true;
    program.stages.clear();
  }
  if (flatField == nullptr) return true;
  const auto start = std::chrono::steady_clock::now();
  std::string message;
  if (!flatField->Apply(image, originX, originY, scaleX, scaleY, &message)) {
    if (error != nullptr) *error = input_reason::kFlatFieldApplyFailedPrefix + message;
    return false;
  }
  if (report != nullptr) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    report->flatFieldMilliseconds +=
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e6;
    report->flatFieldApplied = true;
  }
  return true;
}

void ApplyRawOriginalStage(cv::Mat& image, const RawOriginalStage& stage) {
  if (image.empty() || image.rows <= 0 || image.cols <= 0 || image.type() != CV_32FC3) return;
  const auto& m = stage.matrix;
  for (int row = 0; row < image.rows; ++row) {
    cv::Vec3f* pixel = image.ptr<cv::Vec3f>(row);
    for (int col = 0; col < image.cols; ++col) {
      const double r = stage.gains[0] * pixel[col][0];
      const double g = stage.gains[1] * pixel[col][1];
      const double b = stage.gains[2] * pixel[col][2];
      if (!stage.applyMatrix) {
        pixel[col] = cv::Vec3f(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
        continue;
      }
      for (int i = 0; i < 3; ++i) {
        pixel[col][i] = static_cast<float>(std::fma(m[i * 3 + 2], b, std::fma(m[i * 3], r, m[i * 3 + 1] * g)));
      }
    }
  }
}

bool CalibrationCorrector::Apply(cv::Mat& image, double originX, double originY, double scaleX, double scaleY,
                                 std::string* message) const {
  return ApplyFlatFieldCorrection(image, calibration_, message, static_cast<float>(originX),
                                  static_cast<float>(originY), static_cast<float>(scaleX), static_cast<float>(scaleY));
}

}  // namespace vell
