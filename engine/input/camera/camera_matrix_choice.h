// The one camera matrix of a RAW decode: white-balanced camera RGB to linear
// Rec.709-primaries RGB, with the daylight multipliers and the name of its
// source. Preference: camera-constants matrix, the DNG's colour model, a
// small built-in camera-to-XYZ table, LibRaw's own matrix.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/input/camera/camera_constants.h"
#include "engine/input/camera/dng_camera_matrix.h"

class LibRaw;

namespace vell {

inline constexpr const char* kCameraMatrixFromConstants = "camconst-dcraw_matrix";
inline constexpr const char* kCameraMatrixDngForward = "dng-forward-matrix";
inline constexpr const char* kCameraMatrixDngColor = "dng-color-matrix";
inline constexpr const char* kCameraMatrixBuiltinXyz = "rt-xyz-d50-override";
inline constexpr const char* kCameraMatrixLibRaw = "libraw-rgb_cam";

struct CameraMatrixChoice {
  Matrix3d matrix{};                 // camera RGB to linear Rec.709 RGB, row-major
  std::array<double, 4> daylight{};  // R, G, B, G2
  const char* source = "";
  bool valid = false;
};

// What the choice reads from an identified processor.
struct CameraMatrixInputs {
  std::string cameraId;  // "<make> <model>"
  std::uint32_t dngVersion = 0;
  DngColorData dng;
  std::array<float, 4> preMul{};
  Matrix3d rgbCam{};  // LibRaw's rgb_cam, 3 x 3 part
};

CameraMatrixInputs CameraMatrixInputsFrom(const LibRaw& raw);

CameraMatrixChoice SelectCameraMatrix(const CameraMatrixInputs& inputs, const CameraConstants& constants);
CameraMatrixChoice SelectCameraMatrix(const LibRaw& raw, const CameraConstants& constants);

}  // namespace vell
