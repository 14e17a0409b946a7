// The camera-to-working matrix step of a sensor decode: one colour stage
// (channel gains and a 3 x 3 matrix) built from the chosen camera matrix,
// the daylight multipliers and the decode's levels, applied to the image or
// recorded as a post-operation of the capture.
#pragma once

#include <array>

#include "engine/input/camera_constants.h"
#include "engine/input/camera_matrix_choice.h"
#include "engine/input/raw_decode_records.h"
#include "engine/input/sensor_channel_scaling.h"

class LibRaw;

namespace cv {
class Mat;
}

namespace vell {

// Output spaces of the stage (target selectors of the decode).
inline constexpr int kWorkingTargetCameraRgb = 0;
inline constexpr int kWorkingTargetRec2020 = 1;
inline constexpr int kWorkingTargetAp0 = 2;
inline constexpr int kWorkingTargetXyzD50 = 3;

// The matrix-step flag and target selector of a colour-space code; false
// when the code skips the step. `libRawRoute` gives the LibRaw camera RGB
// routes' rule (flag always 0, only code 3 skips).
bool MatrixStepForCode(int cameraColorSpace, bool libRawRoute, int* applyWhiteBalance, int* target);

// What the stage reads besides the levels.
struct CameraStageInputs {
  CameraMatrixChoice camera;          // camera RGB to linear Rec.709
  bool correctWhiteBalance = true;    // false for content white balance (except the listed cameras)
  bool useOutputBase = false;         // replace the output matrix base (the DNG converter rule)
  Matrix3d outputBase{};
};

// The stage of a decode that is not a RAW-photo decode: gains that move the
// decoder's scaled channels onto the daylight-normalised camera response
// (with the white-balance correction) when `applyWhiteBalance`, and the
// matrix into `target` (applyMatrix for targets 1 to 3).
RawOriginalStage BuildCameraWorkingStage(const CameraStageInputs& inputs, const SensorChannelScaling& levels,
                                         const std::array<float, 4>& white, bool applyWhiteBalance, int target);

// Gathers the stage inputs of an opened processor for a colour-space code.
CameraStageInputs CameraStageInputsFrom(LibRaw& processor, const CameraConstants& constants,
                                        const SensorChannelScaling& levels, int cameraColorSpace);

// The matrix step. Does nothing for an empty image. With a capture: nothing
// in mode 3, or with the sensor-clean request outside modes 1 and 2; RAW
// photo decodes (intent 1 or 2) record and apply the metadata white balance
// with the camera-to-Rec.2020 matrix; other decodes record the stage when the
// capture holds a camera plane and apply it unless `defer`.
void ApplyCameraToWorkingMatrix(LibRaw& processor, const SensorChannelScaling& levels,
                                const CameraConstants& constants, const std::array<float, 4>& white,
                                int applyWhiteBalance, int target, int cameraColorSpace, cv::Mat& image,
                                RawOriginalCapture* capture, bool defer);

// Applies a stage in place to a CV_32FC3 image, spread over row bands.
void ApplyCameraWorkingStage(cv::Mat& image, const RawOriginalStage& stage);

}  // namespace vell
