#include "engine/color/display/balanced_shadow_hold.h"
#include "foundation/threads/parallel_rows.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace vell {
namespace {

constexpr double R = kShadowHoldReferenceLuminance;
constexpr double kLiftLow = 0.004;
constexpr double kLiftHigh = 0.18;
constexpr double kLiftPeak = 0.035;
constexpr double kLiftLowSpan = 2.169053700369523;   // ln(0.035 / 0.004)
constexpr double kLiftHighSpan = 1.6376087894007967;  // ln(0.18 / 0.035)
constexpr double kToeStart = static_cast<double>(0.012f);
constexpr double kToeWidth = static_cast<double>(0.0085f);
constexpr double kTenToMinus2_3 = 0.005011872336272725;
constexpr double kLumaR = 0.2722287168;
constexpr double kLumaG = 0.6740817658;
constexpr double kLumaB = 0.0536895174;
constexpr double kLn10 = 2.302585092994046;
constexpr double kPi = 3.14159265358979323846;

double ComputeDensityOrigin() { return std::log(std::expm1(3.0 * (2.3 - std::log(std::expm1(9.299999999999999)) / 6.0))) / 3.0; }
double ComputeStrengthOrigin() {
  return std::log(std::expm1(3.0 * (2.3 - std::log(std::expm1(2.3999999999999995)) / 6.0))) / 3.0 + 0.15;
}

const double D = ComputeDensityOrigin();
const double E = ComputeStrengthOrigin();

inline double Smoothstep(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

inline double Softplus(double z) { return std::log1p(std::exp(-std::fabs(z))) + std::max(z, 0.0); }

std::once_flag g_inverse_once;
std::vector<double> g_inverse;  // 8193 entries

void BuildInverseLiftTable() {
  g_inverse.resize(8193);
  for (int i = 0; i <= 8192; ++i) {
    const double x = i * 0.176 * (1.0 / 8192.0) + kLiftLow;
    double lo = kLiftLow;
    double hi = x;
    for (int it = 0; it < 24; ++it) {
      const double mid = (lo + hi) / 2.0;
      if (MidShadowLift(mid) < x) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    g_inverse[static_cast<size_t>(i)] = (lo + hi) / 2.0;
  }
}

inline double Density(double Y) { return D - std::log10(std::max(Y, 1e-9) / R); }

}  // namespace

double BalancedShadowDensityOrigin() { return D; }
double BalancedShadowStrengthOrigin() { return E; }

bool IsValidBalancedShadowStrength(float s) { return s == 0.0f || (s > 0.0f && s <= 0.3f && std::isfinite(s)); }

double MidShadowLift(double a) {
  if (!(a > kLiftLow && a < kLiftHigh)) {
    return a;
  }
  const double u = a <= kLiftPeak ? std::log(a / kLiftLow) / kLiftLowSpan : std::log(kLiftHigh / a) / kLiftHighSpan;
  return a * std::exp2((1.0 - std::cos(kPi * u)) * 0.25);
}

double BalancedShadowForward(double a, float s) {
  if (a <= 1e-9 || a >= R) {
    return a;
  }
  const double c = MidShadowLift(a);
  if (s != 0.0f) {
    const double delta = Density(a);
    const double w = Smoothstep(std::clamp((delta - D) / 0.35, 0.0, 1.0));
    const double k = 1.0 / (1.0 + std::exp(-4.0 * (delta - 1.5)));
    a = a * std::pow(10.0, w * k * static_cast<double>(s));
  }
  a = std::max(c, a);
  if (a >= kToeStart) {
    return a;
  }
  const double e = 6.0 * (std::log10(std::max(a, 1e-9) / R) - D + 2.3);
  const double num = std::expm1(Softplus(e) / 6.0 * kLn10) * kTenToMinus2_3;
  const double den = std::expm1(Softplus(6.0 * (2.3 - D)) / 6.0 * kLn10) * kTenToMinus2_3;
  const double T = R * num / den;
  const double g = Smoothstep(std::clamp((kToeStart - a) / kToeWidth, 0.0, 1.0));
  return (1.0 - g) * a + g * T;
}

double InverseMidShadowLift(double x) {
  if (x <= kLiftLow || x >= kLiftHigh) {
    return x;
  }
  std::call_once(g_inverse_once, BuildInverseLiftTable);
  const double p = (x - kLiftLow) * 8192.0 / 0.176;
  const int i = std::min(static_cast<int>(std::floor(p)), 8191);
  const double t = p - i;
  return g_inverse[static_cast<size_t>(i)] * (1.0 - t) + g_inverse[static_cast<size_t>(i) + 1] * t;
}

bool ApplyBalancedShadowHold(cv::Mat& image, float s) {
  if (!IsValidBalancedShadowStrength(s)) {
    return false;
  }
  if (image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  InverseMidShadowLift(0.05);  // build the table before the workers need it
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* px = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        float* c = px + 3 * x;
        const double Y = kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2];
        if (!std::isfinite(Y) || !(Y > 1e-9 && Y < R)) {
          continue;
        }
        double v = BalancedShadowForward(Y, s);
        if (v > kLiftLow && v < kLiftHigh) {
          v = InverseMidShadowLift(v);
        }
        const float q = static_cast<float>(v / Y);
        c[0] *= q;
        c[1] *= q;
        c[2] *= q;
      }
    }
  });
  return true;
}

std::shared_ptr<const BalancedShadowGainLut> BuildBalancedShadowGainLut(float s) {
  if (!IsValidBalancedShadowStrength(s)) {
    return nullptr;
  }
  auto lut = std::make_shared<BalancedShadowGainLut>();
  lut->strength = s;
  for (int i = 0; i <= 8192; ++i) {
    const double Y = std::exp2(28.0 * i / 8192.0 - 30.0);
    lut->gain[static_cast<size_t>(i)] = static_cast<float>(InverseMidShadowLift(BalancedShadowForward(Y, s)) / Y);
  }
  return lut;
}

void ApplyBalancedShadowGainTable(cv::Mat& rows, const BalancedShadowGainLut& lut) {
  constexpr float kStepsPerStop = 8192.0f / 28.0f;
  for (int y = 0; y < rows.rows; ++y) {
    float* px = rows.ptr<float>(y);
    for (int x = 0; x < rows.cols; ++x) {
      float* c = px + 3 * x;
      const double Y = kLumaR * c[0] + kLumaG * c[1] + kLumaB * c[2];
      if (!std::isfinite(Y) || !(Y > 1e-9 && Y < R)) {
        continue;
      }
      const float p = std::clamp((std::log2(static_cast<float>(Y)) + 30.0f) * kStepsPerStop, 0.0f, 8192.0f);
      const int i = std::min(static_cast<int>(p), 8191);
      const float t = p - static_cast<float>(i);
      const float q = lut.gain[static_cast<size_t>(i)] + (lut.gain[static_cast<size_t>(i) + 1] - lut.gain[static_cast<size_t>(i)]) * t;
      c[0] *= q;
      c[1] *= q;
      c[2] *= q;
    }
  }
}

std::optional<float> EstimateBalancedShadowStrength(const cv::Mat& image, const CancelToken& cancel) {
  if (image.type() != CV_32FC3 || image.rows < 8 || image.cols < 8) {
    return std::nullopt;
  }
  const int blockRows = image.rows / 8;
  const int blockCols = image.cols / 8;
  std::vector<double> all;
  std::vector<double> textured;
  all.reserve(static_cast<size_t>(blockRows) * blockCols);
  std::array<double, 64> densities{};
  for (int by = 0; by < blockRows; ++by) {
    if (cancel.Cancelled()) {
      return std::nullopt;
    }
    for (int bx = 0; bx < blockCols; ++bx) {
      int n = 0;
      for (int y = 0; y < 8; ++y) {
        const cv::Vec3f* row = image.ptr<cv::Vec3f>(by * 8 + y) + bx * 8;
        for (int x = 0; x < 8; ++x) {
          const double Y = kLumaR * row[x][0] + kLumaG * row[x][1] + kLumaB * row[x][2];
          if (!std::isfinite(Y)) {
            return std::nullopt;
          }
          densities[static_cast<size_t>(n++)] = Density(Y);
        }
      }
      std::sort(densities.begin(), densities.end());
      all.push_back((densities[31] + densities[32]) / 2.0);
      if (densities[57] - densities[6] >= 0.05) {
        textured.push_back(all.back());
      }
    }
  }
  if (cancel.Cancelled()) {
    return std::nullopt;
  }
  std::vector<double>& chosen = (20 * textured.size() < all.size()) ? all : textured;
  const size_t index = static_cast<size_t>(std::floor(static_cast<double>(chosen.size() - 1) * 0.99));
  std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(index), chosen.end());
  return static_cast<float>(std::clamp((chosen[index] - E) * 0.4, 0.0, 0.3));
}

}  // namespace vell
