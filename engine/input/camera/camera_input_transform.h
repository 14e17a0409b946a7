// White balance and the camera input transform of a RAW decode: which
// white-balance multipliers apply, and the one colour stage (channel gains
// and a 3 x 3 matrix) that takes demosaiced camera RGB into the working
// space. The stage is applied to the image and, when the decode records a
// RAW original program, appended to it.
//
// Output spaces: 0 white-balanced camera RGB (no matrix), 1 linear
// Rec. 2020 (D65), 2 ACES 2065-1 (AP0), 3 CIE XYZ (D50).
#pragma once

#include <array>
#include <string>

#include "engine/input/camera/dng_camera_matrix.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/mosaic/sensor_levels.h"

class LibRaw;

namespace cv {
class Mat;
}

namespace vell {

struct CameraConstants;
struct CameraMatrixChoice;
struct RawDecodeContext;

inline constexpr int kCameraOutputCameraRgb = 0;
inline constexpr int kCameraOutputRec2020 = 1;
inline constexpr int kCameraOutputAp0 = 2;
inline constexpr int kCameraOutputXyzD50 = 3;

// Linear Rec. 709 to XYZ D50, XYZ D50 to linear Rec. 2020 and XYZ D50 to
// ACES AP0; row-major, rows give the output channels.
extern const Matrix3d kRec709ToXyzD50;
extern const Matrix3d kXyzD50ToRec2020;
extern const Matrix3d kXyzD50ToAp0;

// Records the file's as-shot white balance in the program and checks that
// a RAW-photo decode (intent 1 or 2) can go on. False with one of
// "spectral_native_wb_already_applied", "input_icc_raw_wb_already_applied",
// "raw_photo_camera_matrix_unavailable", "raw_photo_working_matrix_unavailable",
// "raw_photo_metadata_wb_unavailable".
bool ResolveRawPhotoWhiteBalance(LibRaw& libraw, RawOriginalProgram* program, std::string* reason = nullptr);

// The as-shot white balance of LibRaw's cam_mul: (R/G, 1, B/G) when the
// three multipliers are positive and finite and both ratios lie within
// 1/16..16; false otherwise.
bool MetadataWhiteBalanceFromCamMul(const float* camMul, std::array<float, 3>& out);

// What the non-photo stage reads of an opened file besides the camera
// matrix choice.
struct CameraInputFacts {
  std::string cameraText;  // LibRaw make, one blank, model
  std::string make;
  std::string model;
  std::string software;
  bool isDng = false;
  int colors = 3;
  unsigned filters = 0;
  std::array<int, 4> originCell{};  // CFA colours of the 2x2 cell at the image origin
  Matrix3d rgbCam{};
};

CameraInputFacts CameraInputFactsFrom(LibRaw& libraw);

// The stage of a decode outside the RAW-photo intents (steps of the
// daylight normalisation, white-balance correction, output matrix base and
// output space), without touching an image.
RawOriginalStage BuildCameraInputStage(const CameraMatrixChoice& camera, const CameraInputFacts& facts,
                                       const SensorLevels& levels, const std::array<float, 4>& whiteLevels,
                                       bool applyWhiteBalance, int outputSpace, int cameraSpaceCode);

// True when LibRaw's rgb_cam replaces the chosen matrix as output base
// (Adobe DNG Converter and Capture One DNGs with a forward matrix).
bool UsesLibRawRgbCamBase(const CameraMatrixChoice& camera, const CameraInputFacts& facts, int cameraSpaceCode);

// Builds one stage and applies or records it; `image` is CV_32FC3 and is
// changed in place. Reports nothing: an unusable matrix in a RAW-photo
// decode leaves the image and program untouched.
void ApplyCameraInputTransform(LibRaw& libraw, const SensorLevels& levels, const CameraConstants& constants,
                               const std::array<float, 4>& whiteLevels, bool applyWhiteBalance, int outputSpace,
                               int cameraSpaceCode, cv::Mat& image, RawOriginalCapture* capture, bool deferApply);

}  // namespace vell
