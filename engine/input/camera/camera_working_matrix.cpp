#include "engine/input/camera/camera_working_matrix.h"

#include <algorithm>
#include <cmath>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/camera/camera_input_transform.h"
#include "engine/input/camera/camera_matrix_choice.h"
#include "engine/input/camera/rgb_matrix.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {
namespace {

bool FiniteStage(const RawOriginalStage& stage) {
  return std::all_of(stage.matrix.begin(), stage.matrix.end(), [](double v) { return std::isfinite(v); }) &&
         std::all_of(stage.gains.begin(), stage.gains.end(), [](double v) { return std::isfinite(v); });
}

RawOriginalStage StageFor(LibRaw& processor, const CameraConstants& constants, const SensorChannelScaling& levels,
                          const std::array<float, 4>& white, int applyWhiteBalance, int target, int code) {
  return BuildCameraInputStage(SelectCameraMatrix(processor, constants), CameraInputFactsFrom(processor), levels,
                               white, applyWhiteBalance != 0, target, code);
}

}  // namespace

bool MatrixStepForCode(int code, bool libRawRoute, int* applyWhiteBalance, int* target) {
  int flag = 1, selector = 0;
  if (libRawRoute) {
    if (!IsKnownRawColorSpace(code) || code == kRawColorSpaceSensorNative) return false;
    flag = 0;
    switch (code) {
      case kRawColorSpaceRtRec2020Matrix:
      case kRawColorSpaceRtRec2020:
      case kRawColorSpaceCmosRec2020: selector = 1; break;
      case kRawColorSpaceCmosAp0: selector = 2; break;
      case kRawColorSpaceCmosXyzD50: selector = 3; break;
      default: selector = 0; break;
    }
  } else {
    switch (code) {
      case kRawColorSpaceRtCameraWb: selector = 0; break;
      case kRawColorSpaceRtRec2020Matrix: flag = 0; selector = 1; break;
      case kRawColorSpaceRtRec2020: selector = 1; break;
      case kRawColorSpaceCmosAp0: selector = 2; break;
      case kRawColorSpaceCmosRec2020: selector = 1; break;
      case kRawColorSpaceCmosXyzD50: selector = 3; break;
      case kRawColorSpaceCmosCameraRgb: selector = 0; break;
      default: return false;
    }
  }
  if (applyWhiteBalance != nullptr) *applyWhiteBalance = flag;
  if (target != nullptr) *target = selector;
  return true;
}

bool CameraWorkingStageForCode(LibRaw& processor, const CameraConstants& constants, const std::array<float, 4>& white,
                               const SensorChannelScaling& levels, int cameraColorSpace, bool libRawRoute,
                               RawOriginalStage* stage) {
  int flag = 0, target = 0;
  if (!MatrixStepForCode(cameraColorSpace, libRawRoute, &flag, &target)) return false;
  const RawOriginalStage built = StageFor(processor, constants, levels, white, flag, target, cameraColorSpace);
  if (!FiniteStage(built)) return false;
  if (stage != nullptr) *stage = built;
  return true;
}

std::array<float, 9> FoldedStageMatrix(const RawOriginalStage& stage) {
  std::array<float, 9> m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double base = stage.applyMatrix ? stage.matrix[static_cast<std::size_t>(r * 3 + c)] : (r == c ? 1.0 : 0.0);
      m[static_cast<std::size_t>(r * 3 + c)] = static_cast<float>(base * stage.gains[static_cast<std::size_t>(c)]);
    }
  }
  return m;
}

void ApplyCameraWorkingStage(cv::Mat& image, const RawOriginalStage& stage) {
  if (image.empty() || image.type() != CV_32FC3) return;
  const std::array<float, 9> f = FoldedStageMatrix(stage);
  std::array<double, 9> m{};
  for (std::size_t i = 0; i < 9; ++i) m[i] = f[i];
  TransformRgbInPlace(image, m);
}

void ApplyCameraToWorkingMatrix(LibRaw& processor, const SensorChannelScaling& levels,
                                const CameraConstants& constants, const std::array<float, 4>& white,
                                int applyWhiteBalance, int target, int cameraColorSpace, cv::Mat& image,
                                RawOriginalCapture* capture, bool defer) {
  if (image.empty() || image.type() != CV_32FC3) return;
  if (capture != nullptr) {
    if (capture->mode == 3 || (capture->mode != 1 && capture->mode != 2 && capture->sensorCleanRequest)) return;
    const RawOriginalProgram& program = capture->program;
    if (IsSpectralIntent(program.sourceIntent) || (!IsPhotoIntent(program.sourceIntent) && program.iccRawParent)) {
      return;
    }
    if (IsPhotoIntent(program.sourceIntent)) {
      ApplyCameraInputTransform(processor, levels, constants, white, applyWhiteBalance != 0, target,
                                cameraColorSpace, image, capture, defer);
      return;
    }
  }
  const RawOriginalStage stage = StageFor(processor, constants, levels, white, applyWhiteBalance, target,
                                          cameraColorSpace);
  if (!FiniteStage(stage)) return;
  if (capture != nullptr) {
    if (!capture->cameraImage.empty()) capture->program.stages.push_back(stage);
    capture->applyProgramStages = defer;
  }
  if (defer) return;
  // A camera plane that shares the pixels stays undeveloped.
  if (capture != nullptr && capture->cameraImage.data == image.data) image = image.clone();
  ApplyCameraWorkingStage(image, stage);
}

}  // namespace vell
