#include "engine/input/camera/dng_camera_matrix.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>

namespace vell {
namespace {

constexpr Matrix3d kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
// Linear sRGB primaries to XYZ (D50, Bradford adapted).
constexpr Matrix3d kSrgbToXyzD50{0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                 0.0606169, 0.0139322, 0.0971045, 0.7141733};
constexpr Matrix3d kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr double kD50x = 0.3457;
constexpr double kD50y = 0.3585;

double Temperature(std::int32_t code) {
  switch (code) {
    case 1: case 4: case 9: case 18: case 20: return 5500;
    case 2: case 14: return 4150;
    case 3: case 17: return 2850;
    case 10: case 19: case 21: return 6500;
    case 11: case 22: return 7500;
    case 12: return 6400;
    case 13: return 5050;
    case 15: return 3525;
    case 16: return 2925;
    case 23: return 5000;
    case 24: return 3200;
    default: return 0;
  }
}

bool HasTemperatureCode(std::int32_t code) { return (code >= 1 && code <= 4) || (code >= 9 && code <= 24); }

double Determinant(const Matrix3d& m) {
  return m[0] * std::fma(m[4], m[8], -m[5] * m[7]) - m[1] * std::fma(m[3], m[8], -m[5] * m[6]) +
         m[2] * std::fma(m[3], m[7], -m[4] * m[6]);
}

std::array<double, 3> Apply(const Matrix3d& m, const std::array<double, 3>& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

bool AllFinite(const Matrix3d& m) {
  return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
}

bool Present(const float* m) {
  for (int i = 0; i < 9; ++i) {
    if (std::isfinite(m[i]) && std::fabs(m[i]) > 1e-12) return true;
  }
  return false;
}

Matrix3d ToDouble(const std::array<float, 9>& m) {
  Matrix3d d;
  for (std::size_t i = 0; i < 9; ++i) d[i] = m[i];
  return d;
}

std::array<double, 3> WhiteXyz(double x, double y) { return {x / y, 1.0, (1.0 - x - y) / y}; }

}  // namespace

Matrix3d MultiplyMatrix3(const Matrix3d& a, const Matrix3d& b) {
  Matrix3d out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += a[static_cast<std::size_t>(r * 3 + k)] * b[static_cast<std::size_t>(k * 3 + c)];
      out[static_cast<std::size_t>(r * 3 + c)] = sum;
    }
  }
  return out;
}

SolvedMatrix InvertMatrix3x3(const Matrix3d& m) {
  SolvedMatrix out;
  const double det = Determinant(m);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return out;
  const Matrix3d adjugate{std::fma(m[4], m[8], -m[5] * m[7]), -std::fma(m[1], m[8], -m[2] * m[7]),
                          std::fma(m[1], m[5], -m[2] * m[4]),  -std::fma(m[3], m[8], -m[5] * m[6]),
                          std::fma(m[0], m[8], -m[2] * m[6]),  -std::fma(m[0], m[5], -m[2] * m[3]),
                          std::fma(m[3], m[7], -m[4] * m[6]),  -std::fma(m[0], m[7], -m[1] * m[6]),
                          std::fma(m[0], m[4], -m[1] * m[3])};
  for (std::size_t i = 0; i < 9; ++i) out.matrix[i] = adjugate[i] / det;
  out.valid = AllFinite(out.matrix);
  return out;
}

Matrix3d InvertMatrix3(const Matrix3d& m) {
  const SolvedMatrix inverse = InvertMatrix3x3(m);
  return inverse.valid ? inverse.matrix : kIdentity;
}

DngColorData GatherDngColorData(const LibRaw& raw) {
  DngColorData d;
  const auto& color = raw.imgdata.color;
  for (int set = 0; set < 2; ++set) {
    std::array<float, 9> cm{};
    std::array<float, 9> fm{};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        cm[static_cast<std::size_t>(r * 3 + c)] = color.dng_color[set].colormatrix[r][c];
        fm[static_cast<std::size_t>(r * 3 + c)] = color.dng_color[set].forwardmatrix[r][c];
      }
    }
    (set == 0 ? d.colorMatrix1 : d.colorMatrix2) = cm;
    (set == 0 ? d.forwardMatrix1 : d.forwardMatrix2) = fm;
    (set == 0 ? d.hasColorMatrix1 : d.hasColorMatrix2) = Present(cm.data());
    (set == 0 ? d.hasForwardMatrix1 : d.hasForwardMatrix2) = Present(fm.data());
    (set == 0 ? d.illuminant1 : d.illuminant2) = color.dng_color[set].illuminant;
  }
  const float* mul = color.cam_mul;
  d.valid = (d.hasColorMatrix1 || d.hasColorMatrix2) && mul[0] > 0 && mul[1] > 0 && mul[2] > 0;
  if (!d.valid) {
    d.hasColorMatrix1 = false;
    return d;
  }
  const double inv[3] = {1.0 / mul[0], 1.0 / mul[1], 1.0 / mul[2]};
  const double largest = std::max({inv[0], inv[1], inv[2], 1e-12});
  for (int c = 0; c < 3; ++c) d.cameraNeutral[static_cast<std::size_t>(c)] = static_cast<float>(inv[c] / largest);
  return d;
}

double CorrelatedColorTemperature(double x, double y) {
  // Robertson's isotemperature lines: reciprocal megakelvin, u, v, slope.
  static const double kTable[31][4] = {
      {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479}, {20, 0.18133, 0.26846, -0.26876},
      {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470}, {50, 0.18388, 0.27709, -0.32675},
      {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915}, {80, 0.18740, 0.28668, -0.40955},
      {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
      {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
      {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512}, {275, 0.23247, 0.33904, -1.7298},
      {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681}, {350, 0.25591, 0.34951, -2.9641},
      {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633}, {425, 0.28039, 0.35577, -5.3762},
      {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955}, {500, 0.30505, 0.35907, -11.324},
      {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325}, {575, 0.32931, 0.36038, -40.770},
      {600, 0.33724, 0.36051, -116.45}};
  const double d = 1.5 - x + 6.0 * y;
  if (std::fabs(d) < 1e-12) return 6500.0;
  const double u = 2.0 * x / d;
  const double v = 3.0 * y / d;
  double previous = 0.0;
  double t = 0.0;
  int i = 1;
  for (; i <= 30; ++i) {
    const double* line = kTable[i];
    t = ((v - line[2]) - line[3] * (u - line[1])) / std::sqrt(1.0 + line[3] * line[3]);
    if (t <= 0.0 || i == 30) break;
    previous = t;
  }
  t = std::min(t, 0.0);
  const double f = std::fabs(previous - t) > 1e-12 ? -t / (previous - t) : 0.0;
  const double mired = kTable[i - 1][0] * f + kTable[i][0] * (1.0 - f);
  return mired > 0.0 ? 1e6 / mired : 6500.0;
}

Matrix3d InterpolateDngMatrix(const DngColorData& data, bool useForward, double x, double y) {
  const bool set1 = data.hasColorMatrix1 && (!useForward || data.hasForwardMatrix1);
  const bool set2 = data.hasColorMatrix2 && (!useForward || data.hasForwardMatrix2);
  const Matrix3d m1 = ToDouble(useForward ? data.forwardMatrix1 : data.colorMatrix1);
  const Matrix3d m2 = ToDouble(useForward ? data.forwardMatrix2 : data.colorMatrix2);
  if (data.matrixSelection == 1 && set1) return m1;
  if (data.matrixSelection == 2 && set2) return m2;
  if (set1 != set2) return set1 ? m1 : m2;
  if (!set1) return m2;
  double w = 1.0;
  const double t1 = Temperature(data.illuminant1);
  const double t2 = Temperature(data.illuminant2);
  if (t1 > 0 && HasTemperatureCode(data.illuminant2) && std::fabs(t1 - t2) >= 1e-12) {
    const double t = CorrelatedColorTemperature(x, y);
    if (t <= t1) {
      w = 1.0;
    } else if (t >= t2) {
      w = 0.0;
    } else {
      w = (1.0 / t - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
    }
  }
  Matrix3d out;
  for (std::size_t i = 0; i < 9; ++i) out[i] = w * m1[i] + (1.0 - w) * m2[i];
  return out;
}

Matrix3d InterpolateDngColorMatrix(const DngColorData& data, double x, double y) {
  return InterpolateDngMatrix(data, false, x, y);
}

SolvedMatrix SolveDngCameraMatrix(const DngColorData& data) {
  SolvedMatrix result;
  const auto& n = data.cameraNeutral;
  if (!(data.hasColorMatrix1 || data.hasColorMatrix2) || !(n[0] > 0 && n[1] > 0 && n[2] > 0)) return result;
  const std::array<double, 3> neutral{n[0], n[1], n[2]};

  double x = kD50x;
  double y = kD50y;
  for (int round = 1; round <= 30; ++round) {
    const SolvedMatrix inverse = InvertMatrix3x3(InterpolateDngColorMatrix(data, x, y));
    if (!inverse.valid) return result;  // a singular colour matrix has no white point
    const std::array<double, 3> xyz = Apply(inverse.matrix, neutral);
    const double sum = xyz[0] + xyz[1] + xyz[2];
    double nx = kD50x;
    double ny = kD50y;
    if (sum > 0.0) {
      nx = xyz[0] / sum;
      ny = xyz[1] / sum;
    }
    if (!std::isfinite(nx) || !std::isfinite(ny)) return result;
    const bool converged = std::fabs(nx - x) + std::fabs(ny - y) < 1e-7;
    if (round == 30) {
      nx = (x + nx) * 0.5;
      ny = (y + ny) * 0.5;
    }
    x = nx;
    y = ny;
    if (converged) break;
  }

  const Matrix3d colorMatrix = InterpolateDngColorMatrix(data, x, y);
  if (!AllFinite(colorMatrix)) return result;
  x = std::clamp(x, 1e-6, 0.999999);
  y = std::clamp(y, 1e-6, 0.999999);
  if (x + y > 0.999999) {
    const double s = 0.999999 / (x + y);
    x *= s;
    y *= s;
  }
  const std::array<double, 3> white = WhiteXyz(x, y);

  Matrix3d xyzToCamera;
  if (data.hasForwardMatrix1 || data.hasForwardMatrix2) {
    const Matrix3d forward = InterpolateDngMatrix(data, true, x, y);
    if (!AllFinite(forward)) return result;
    const std::array<double, 3> cameraNeutral = Apply(colorMatrix, white);
    if (!(cameraNeutral[0] > 0 && cameraNeutral[1] > 0 && cameraNeutral[2] > 0)) return result;
    Matrix3d scaled = forward;  // forward x diag(1 / n)
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) scaled[static_cast<std::size_t>(r * 3 + c)] /= cameraNeutral[static_cast<std::size_t>(c)];
    }
    const SolvedMatrix inverse = InvertMatrix3x3(scaled);
    if (!inverse.valid) return result;
    xyzToCamera = inverse.matrix;
  } else {
    const std::array<double, 3> coneWhite = Apply(kBradford, white);
    const std::array<double, 3> coneD50{0.35719835, 0.36580147, 0.29344616};
    Matrix3d diag{};
    for (int i = 0; i < 3; ++i) {
      const double ratio = std::max(coneWhite[static_cast<std::size_t>(i)], 0.0) / coneD50[static_cast<std::size_t>(i)];
      diag[static_cast<std::size_t>(i * 4)] = std::clamp(ratio, 0.1, 10.0);
    }
    const Matrix3d adapt = MultiplyMatrix3(InvertMatrix3(kBradford), MultiplyMatrix3(diag, kBradford));
    xyzToCamera = MultiplyMatrix3(colorMatrix, adapt);
  }

  Matrix3d cameraFromRgb = MultiplyMatrix3(xyzToCamera, kSrgbToXyzD50);
  for (int r = 0; r < 3; ++r) {
    const std::size_t row = static_cast<std::size_t>(r * 3);
    const double sum = cameraFromRgb[row] + cameraFromRgb[row + 1] + cameraFromRgb[row + 2];
    if (!std::isfinite(sum) || std::fabs(sum) < 1e-12) return result;
    for (std::size_t c = 0; c < 3; ++c) cameraFromRgb[row + c] /= sum;
  }
  const SolvedMatrix rgbFromCamera = InvertMatrix3x3(cameraFromRgb);
  if (!rgbFromCamera.valid) return result;
  result.matrix = MultiplyMatrix3(kSrgbToXyzD50, rgbFromCamera.matrix);
  result.valid = AllFinite(result.matrix);
  return result;
}

}  // namespace vell
