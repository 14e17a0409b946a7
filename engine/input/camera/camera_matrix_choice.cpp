#include "engine/input/camera/camera_matrix_choice.h"

#include <cmath>

#include <libraw/libraw.h>

namespace vell {
namespace {

// Linear Rec.709 to XYZ (D50, Bradford-adapted).
constexpr Matrix3d kRec709ToXyzD50{0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                   0.0606169, 0.0139322, 0.0971045, 0.7141733};
// sRGB (D65) RGB to XYZ as used with dcraw-convention matrices.
constexpr Matrix3d kSrgbToXyz{0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                              0.072169, 0.019334, 0.119193, 0.950227};

struct BuiltinXyz {
  const char* cameraId;
  Matrix3d cameraToXyz;
};
constexpr BuiltinXyz kBuiltinXyz[] = {
    {"OM Digital OM-3",
     {0.552443, 0.465511, -0.0537339, 0.163299, 1.08627, -0.249565, -0.00144261, -0.123618, 0.950271}},
    {"Phase One IQ3 100MP Trichr",
     {0.950071, -0.0123708, 0.0265202, 0.330814, 0.746034, -0.0768481, 0.0231016, -0.142745, 0.944854}},
    {"Phase One iXU-RS1000 NIR",
     {0.950134, -0.0123762, 0.0264642, 0.330854, 0.746058, -0.0769129, 0.0231117, -0.142751, 0.944849}},
};

double Determinant(const Matrix3d& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool Usable(const Matrix3d& m) {
  for (const double v : m) {
    if (!std::isfinite(v)) return false;
  }
  return std::fabs(Determinant(m)) > 1e-12;
}

std::array<double, 4> DaylightFromPreMul(const std::array<float, 4>& preMul) {
  std::array<double, 4> daylight{};
  for (int c = 0; c < 3; ++c) daylight[c] = preMul[c] > 0.0f ? preMul[c] : 1.0;
  daylight[3] = preMul[3] > 0.0f ? preMul[3] : preMul[1];
  return daylight;
}

bool FromConstants(const CameraConstants& constants, CameraMatrixChoice& out) {
  if (!constants.hasColorMatrix) return false;
  Matrix3d xyzToCamera{};
  for (int i = 0; i < 9; ++i) xyzToCamera[i] = constants.colorMatrix[i] / 10000.0;
  Matrix3d q = MultiplyMatrix3(xyzToCamera, kSrgbToXyz);
  std::array<double, 3> sums{};
  for (int r = 0; r < 3; ++r) {
    sums[r] = q[r * 3] + q[r * 3 + 1] + q[r * 3 + 2];
    if (!std::isfinite(sums[r]) || std::fabs(sums[r]) < 1e-12) return false;
    for (int c = 0; c < 3; ++c) q[r * 3 + c] /= sums[r];
  }
  if (!(std::fabs(Determinant(q)) >= 1e-12)) return false;
  out.matrix = InvertMatrix3(q);
  out.daylight = {1.0 / sums[0], 1.0 / sums[1], 1.0 / sums[2], 1.0 / sums[1]};
  out.source = kCameraMatrixFromConstants;
  out.valid = Usable(out.matrix);
  return true;
}

}  // namespace

CameraMatrixInputs CameraMatrixInputsFrom(const LibRaw& raw) {
  CameraMatrixInputs in;
  in.cameraId = std::string(raw.imgdata.idata.make) + " " + raw.imgdata.idata.model;
  in.dngVersion = raw.imgdata.idata.dng_version;
  in.dng = GatherDngColorData(raw);
  for (int c = 0; c < 4; ++c) in.preMul[c] = raw.imgdata.color.pre_mul[c];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) in.rgbCam[r * 3 + c] = raw.imgdata.color.rgb_cam[r][c];
  }
  return in;
}

CameraMatrixChoice SelectCameraMatrix(const CameraMatrixInputs& in, const CameraConstants& constants) {
  CameraMatrixChoice out;
  if (FromConstants(constants, out)) return out;

  const Matrix3d xyzToRec709 = InvertMatrix3(kRec709ToXyzD50);
  bool builtinAllowed = true;
  if (in.dng.valid) {
    builtinAllowed = false;
    const SolvedMatrix solved = SolveDngCameraMatrix(in.dng);
    if (solved.valid) {
      out.matrix = MultiplyMatrix3(xyzToRec709, solved.matrix);
      out.daylight = DaylightFromPreMul(in.preMul);
      out.source = (in.dng.hasForwardMatrix1 || in.dng.hasForwardMatrix2) ? kCameraMatrixDngForward
                                                                             : kCameraMatrixDngColor;
      out.valid = Usable(out.matrix);
      return out;
    }
  }
  if (builtinAllowed) {
    for (const BuiltinXyz& row : kBuiltinXyz) {
      if (in.cameraId != row.cameraId) continue;
      out.matrix = MultiplyMatrix3(xyzToRec709, row.cameraToXyz);
      out.daylight = DaylightFromPreMul(in.preMul);
      out.source = kCameraMatrixBuiltinXyz;
      out.valid = Usable(out.matrix);
      return out;
    }
  }
  out.matrix = in.rgbCam;
  out.daylight = DaylightFromPreMul(in.preMul);
  out.source = kCameraMatrixLibRaw;
  out.valid = in.dngVersion == 0 && Usable(out.matrix);
  return out;
}

CameraMatrixChoice SelectCameraMatrix(const LibRaw& raw, const CameraConstants& constants) {
  return SelectCameraMatrix(CameraMatrixInputsFrom(raw), constants);
}

}  // namespace vell
