#include "engine/film/density/transmittance_density.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "engine/film/density/fast_log_exp.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

// atof rules: leading white space skipped, the longest decimal prefix used,
// anything else 0. Parsed without the process locale.
double ParseLeadingDecimal(const char* text) {
  if (!text) return 0.0;
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || (view.front() >= '\t' && view.front() <= '\r'))) {
    view.remove_prefix(1);
  }
  for (std::size_t length = view.size(); length > 0; --length) {
    if (const auto value = ParseDouble(view.substr(0, length))) return *value;
  }
  return 0.0;
}

// A wider floor would lift every real transmittance; 1e200 would make every
// density non-finite.
constexpr double kLargestDensityEpsilon = 0.1;

struct DensitySettings {
  double eps = 0.001;
  double knee = 0.0;
  double ceiling = 0.0;
};

const DensitySettings& Settings() {
  static std::once_flag once;
  static DensitySettings settings;
  std::call_once(once, [] {
    const double eps = ParseLeadingDecimal(std::getenv("KESTRINE_DENSITY_EPS"));
    settings.eps = eps > 0.0 ? std::min(eps, kLargestDensityEpsilon) : 0.001;
    settings.knee = ParseLeadingDecimal(std::getenv("KESTRINE_DENSITY_KNEE"));
    settings.ceiling = ParseLeadingDecimal(std::getenv("KESTRINE_DENSITY_CEIL"));
  });
  return settings;
}

}  // namespace

double ReadDensityEpsilon() { return Settings().eps; }

DensityKneeAndCeiling ReadDensityKneeAndCeiling() { return {Settings().knee, Settings().ceiling}; }

double SoftDensityFloor(double t, double eps) {
  if (!std::isfinite(t)) t = 0.0;
  const double r = std::sqrt(t * t + 4.0 * eps * eps);
  return t >= 0.0 ? (t + r) / 2.0 : 2.0 * eps * eps / (r - t);
}

double DensityFromTransmittance(double t) {
  const DensitySettings& s = Settings();
  double d = -std::log10(SoftDensityFloor(t, s.eps));
  if (s.ceiling > s.knee && d > s.knee) {
    const double span = s.ceiling - s.knee;
    d = s.knee + span * (1.0 - std::exp(-(d - s.knee) / span));
  }
  return d;
}

namespace {

// Pieces of a span kept on the stack.
constexpr int kDensityPiece = 512;

// Beyond these the single-precision soft floor overflows or loses its
// smallest results; such values take the exact road.
constexpr float kLargestFastMagnitude = 1e18f;
constexpr float kSmallestFastFloor = 1e-30f;

}  // namespace

void DensitiesFromTransmittances(const float* in, float* out, int count) {
  const DensitySettings& s = Settings();
  const auto fourEpsSquared = static_cast<float>(4.0 * s.eps * s.eps);
  const auto twoEpsSquared = static_cast<float>(2.0 * s.eps * s.eps);
  const bool shoulder = s.ceiling > s.knee;
  const auto knee = static_cast<float>(s.knee);
  const auto span = static_cast<float>(s.ceiling - s.knee);
  constexpr float kMinusInverseLn10 = -0.43429448190325182765f;
  float source[kDensityPiece];
  float floored[kDensityPiece];
  float falloff[kDensityPiece];
  for (int start = 0; start < count; start += kDensityPiece) {
    const int n = std::min(kDensityPiece, count - start);
    std::copy(in + start, in + start + n, source);
    int unusual = 0;
    for (int i = 0; i < n; ++i) {
      // Non-finite values count as 0, as in SoftDensityFloor.
      const float t = std::fabs(source[i]) <= FLT_MAX ? source[i] : 0.0f;
      const float r = std::sqrt(t * t + fourEpsSquared);
      const float positive = (t + r) * 0.5f;
      const float negative = twoEpsSquared / (r - t);
      const float f = t >= 0.0f ? positive : negative;
      unusual |= static_cast<int>(std::fabs(t) > kLargestFastMagnitude) | static_cast<int>(!(f >= kSmallestFastFloor));
      floored[i] = f;
    }
    float* d = out + start;
    FastLogs(floored, d, n);
    for (int i = 0; i < n; ++i) d[i] *= kMinusInverseLn10;
    if (shoulder) {
      // Densities above the knee approach the ceiling.
      for (int i = 0; i < n; ++i) falloff[i] = -(d[i] - knee) / span;
      FastExps(falloff, falloff, n);
      for (int i = 0; i < n; ++i) d[i] = d[i] > knee ? knee + span * (1.0f - falloff[i]) : d[i];
    }
    if (unusual != 0) {
      for (int i = 0; i < n; ++i) {
        const float t = std::fabs(source[i]) <= FLT_MAX ? source[i] : 0.0f;
        if (std::fabs(t) > kLargestFastMagnitude || !(floored[i] >= kSmallestFastFloor)) {
          d[i] = static_cast<float>(DensityFromTransmittance(source[i]));
        }
      }
    }
  }
}

void TransmittanceToDensityInPlace(EncodedImage& encoded) {
  cv::Mat& image = encoded.image;
  if (image.empty() || image.depth() != CV_32F) return;
  const int values = image.cols * image.channels();
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* p = image.ptr<float>(y);
      DensitiesFromTransmittances(p, p, values);
    }
  });
  encoded.encoding = kDensityEncoding;
}

std::array<float, 3> ComputeTransmittanceFloorSeed(const std::array<double, 3>& dMin, double floorShift) {
  const double eps = Settings().eps;
  std::array<float, 3> seed{};
  for (int c = 0; c < 3; ++c) {
    const double g = std::pow(10.0, floorShift - dMin[c]);
    seed[c] = static_cast<float>((g - eps * eps / g) * static_cast<double>(0.001f));
    if (!(seed[c] > 0.0f) || !std::isfinite(seed[c])) return {0.0f, 0.0f, 0.0f};
  }
  return seed;
}

std::array<float, 3> ComputeTransmittanceFloor(const std::array<float, 3>& seed, const std::array<double, 3>& dMin,
                                               double floorShift) {
  if (!(seed[0] > 0.0f)) return seed;
  const double eps = Settings().eps;
  std::array<float, 3> floor = seed;
  for (int c = 0; c < 3; ++c) {
    const double g = std::pow(10.0, floorShift - dMin[c] - 2.4);
    const auto t = static_cast<float>(g - eps * eps / g);
    if (g > eps && std::isfinite(g) && std::isfinite(t) && seed[c] < t) floor[c] = t;
  }
  return floor;
}

void ApplyTransmittanceOffsetAndFloorInPlace(cv::Mat& image, const std::array<float, 3>& floor, float offset) {
  if (image.empty()) return;
  const bool addOffset = offset > 0.0f;
  if (!(floor[0] > 0.0f)) {
    if (addOffset && std::isfinite(offset) && image.type() == CV_32FC3) {
      image += cv::Scalar::all(offset);
    }
    return;
  }
  if (image.type() != CV_32FC3) return;
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* p = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          float t = p[3 * x + c];
          if (addOffset) t += offset;
          p[3 * x + c] = SoftTransmittanceFloor(t, floor[c]);
        }
      }
    }
  });
}

}  // namespace vell
