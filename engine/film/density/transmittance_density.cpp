#include "engine/film/density/transmittance_density.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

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

void TransmittanceToDensityInPlace(EncodedImage& encoded) {
  cv::Mat& image = encoded.image;
  if (image.empty() || image.depth() != CV_32F) return;
  const int values = image.cols * image.channels();
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* p = image.ptr<float>(y);
      for (int i = 0; i < values; ++i) p[i] = static_cast<float>(DensityFromTransmittance(p[i]));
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
