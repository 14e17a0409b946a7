#include "engine/film/transmittance_density.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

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
    settings.eps = eps > 0.0 ? eps : 0.001;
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

void TransmittanceToDensityInPlace(cv::Mat& image) {
  if (image.empty() || image.depth() != CV_32F) return;
  const int values = image.cols * image.channels();
  for (int y = 0; y < image.rows; ++y) {
    float* p = image.ptr<float>(y);
    for (int i = 0; i < values; ++i) p[i] = static_cast<float>(DensityFromTransmittance(p[i]));
  }
}

}  // namespace vell
