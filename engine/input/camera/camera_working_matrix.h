// The camera-to-working matrix step of the sensor paths: the flag and
// target of each colour-space code, and the stage of the camera input
// transform applied to a decoded image or recorded as a post-operation of
// the capture.
#pragma once

#include <array>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/mosaic/sensor_channel_scaling.h"

class LibRaw;

namespace cv {
class Mat;
}

namespace vell {

// The matrix-step flag (apply the white balance) and target (0 camera RGB,
// 1 Rec. 2020, 2 ACES AP0, 3 XYZ D50) of a colour-space code; false when
// the code skips the step. `libRawRoute` gives the LibRaw camera RGB routes'
// rule (flag always 0, only code 3 skips).
bool MatrixStepForCode(int cameraColorSpace, bool libRawRoute, int* applyWhiteBalance, int* target);

// The matrix step. Does nothing for an empty image, nor with a capture in
// mode 3 or with the sensor-clean request outside modes 1 and 2. RAW-photo
// captures (intent 1 or 2) go through the camera input transform as it is.
// Otherwise the stage is recorded when the capture holds a camera plane and
// applied unless `defer`; a camera plane that shares the pixels is left
// undeveloped (the image is copied first).
void ApplyCameraToWorkingMatrix(LibRaw& processor, const SensorChannelScaling& levels,
                                const CameraConstants& constants, const std::array<float, 4>& white,
                                int applyWhiteBalance, int target, int cameraColorSpace, cv::Mat& image,
                                RawOriginalCapture* capture, bool defer);

// The stage the matrix step applies for a colour-space code when there is
// no capture; false when the code skips the step or no finite matrix exists.
bool CameraWorkingStageForCode(LibRaw& processor, const CameraConstants& constants, const std::array<float, 4>& white,
                               const SensorChannelScaling& levels, int cameraColorSpace, bool libRawRoute,
                               RawOriginalStage* stage);

// The stage folded into one single-precision matrix: matrix x diag(gains),
// or diag(gains) alone.
std::array<float, 9> FoldedStageMatrix(const RawOriginalStage& stage);

// Applies a stage in place to a CV_32FC3 image (single precision), spread
// over row bands.
void ApplyCameraWorkingStage(cv::Mat& image, const RawOriginalStage& stage);

}  // namespace vell
