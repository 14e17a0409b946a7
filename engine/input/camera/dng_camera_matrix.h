// The DNG colour model: gathering a DNG's colour tags, interpolating its two
// calibration matrices for a white point, and solving the camera-to-XYZ
// (D50) matrix for the as-shot white.
//
// Matrix conventions: every matrix here maps column vectors, out = M x in,
// rows first. ColorMatrix maps XYZ to camera, ForwardMatrix and the solved
// result map camera to XYZ (D50).
#pragma once

#include <array>
#include <cstdint>

class LibRaw;

namespace vell {

using Matrix3d = std::array<double, 9>;  // row-major

struct DngColorData {
  bool hasColorMatrix1 = false;
  bool hasColorMatrix2 = false;
  bool hasForwardMatrix1 = false;
  bool hasForwardMatrix2 = false;
  std::int32_t illuminant1 = 0;
  std::int32_t illuminant2 = 0;
  std::array<float, 9> colorMatrix1{};
  std::array<float, 9> colorMatrix2{};
  std::array<float, 9> forwardMatrix1{};
  std::array<float, 9> forwardMatrix2{};
  std::array<float, 3> cameraNeutral{1.0f, 1.0f, 1.0f};
  std::int32_t matrixSelection = 0;  // 0 interpolate, 1 set 1, 2 set 2
  bool valid = false;
};

struct SolvedMatrix {
  Matrix3d matrix{};
  bool valid = false;
};

DngColorData GatherDngColorData(const LibRaw& raw);

// Correlated colour temperature (kelvin) of a chromaticity, Robertson's
// method; 6500 when it cannot be found.
double CorrelatedColorTemperature(double x, double y);

// Interpolates the colour (or forward) matrices of the data for the white
// point (x, y) by inverse temperature between the two calibration
// illuminants.
Matrix3d InterpolateDngMatrix(const DngColorData& data, bool useForward, double x, double y);
// The XYZ-to-camera colour matrix for the white point (x, y).
Matrix3d InterpolateDngColorMatrix(const DngColorData& data, double x, double y);

// Inverse, or the identity when |det| < 1e-12.
Matrix3d InvertMatrix3(const Matrix3d& m);
// Inverse with a validity flag: invalid when |det| < 1e-12 or not finite.
SolvedMatrix InvertMatrix3x3(const Matrix3d& m);

Matrix3d MultiplyMatrix3(const Matrix3d& a, const Matrix3d& b);

// The camera-to-XYZ (D50) matrix for the as-shot neutral; invalid when the
// data are unusable or any step meets a singular or non-finite matrix.
SolvedMatrix SolveDngCameraMatrix(const DngColorData& data);

}  // namespace vell
