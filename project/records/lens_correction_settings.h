// The lens geometry recipe a frame stores: whether and how its lens
// distortion is corrected, with the evidence of a profile correction, the
// validity rules every producer and consumer applies, and the automatic crop
// zoom those rules expect. Plain data, header only, so that the geometry
// code in the engine and the project file share one copy.
//
// Radial gain g(r) = 1 + k1 r + k2 r^2 + k3 r^3 + k4 r^4, r = 1 at the image
// corner; an output pixel at offset d from the centre samples the source at
// d / zoom * g(r).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vell {

// How a profile correction was derived from a catalogue lens record.
struct LensCorrectionProfile {
  double focal = 0.0;  // capture focal length, mm
  double cameraCrop = 0.0;
  double calibrationCrop = 0.0;
  double calibrationAspect = 0.0;  // long side over short side
  std::vector<double> focalPoints;  // calibration focal lengths that entered the interpolation
  std::string model;          // "poly3", "poly5", "ptlens"
  std::string interpolation;  // "exact", "lensfun-hermite-v1"
  std::string source;         // catalogue record's source file (attribution)
  std::string selection;      // "metadata", "user"
  std::string profileId;      // at most 128 bytes

  friend bool operator==(const LensCorrectionProfile&, const LensCorrectionProfile&) = default;
};

struct LensCorrectionSettings {
  std::int32_t version = 2;  // 1 or 2: how the expected automatic zoom is computed
  std::string mode = "off";  // "off", "manual", "profile"
  bool sourceUncorrected = false;  // required for "manual" and "profile"
  bool autoCrop = true;            // zoom is the automatic crop zoom rather than 1
  float manualAmount = 0.0f;       // -100..100
  std::array<float, 4> radial{0.0f, 0.0f, 0.0f, 0.0f};  // k1..k4
  float zoom = 1.0f;         // 1..4
  std::string profile;       // label of the profile correction
  std::string revision;      // lens catalogue revision
  std::optional<LensCorrectionProfile> evidence;

  friend bool operator==(const LensCorrectionSettings&, const LensCorrectionSettings&) = default;
};

namespace lens_detail {

inline double Gain(const std::array<double, 4>& k, double r) {
  return std::fma(std::fma(std::fma(std::fma(k[3], r, k[2]), r, k[1]), r, k[0]), r, 1.0);
}

inline double GainSlope(const std::array<double, 4>& k, double r) {
  return std::fma(std::fma(std::fma(4.0 * k[3], r, 3.0 * k[2]), r, 2.0 * k[1]), r, k[0]);
}

}  // namespace lens_detail

// The maximum of g on [0, x], never below 1: g at 0, at x and at the
// inflection points between, with every sign change of g' between two
// candidates bisected to its maximum.
inline double MaxRadialGain(double k1, double k2, double k3, double k4, double x) {
  const std::array<double, 4> k{k1, k2, k3, k4};
  std::vector<double> candidates{0.0, x};
  const auto addRoot = [&](double r) {
    if (std::isfinite(r) && r > 0.0 && r < x) candidates.push_back(r);
  };
  const double a = 12.0 * k4, b = 6.0 * k3, c = 2.0 * k2;
  if (a != 0.0) {
    const double disc = b * b - 4.0 * a * c;
    if (disc >= 0.0) {
      const double q = -0.5 * (b + (b < 0.0 ? -1.0 : 1.0) * std::sqrt(disc));
      if (q == 0.0) {
        addRoot(-b / (2.0 * a));
      } else {
        addRoot(q / a);
        addRoot(c / q);
      }
    }
  } else if (b != 0.0) {
    addRoot(-c / b);
  }
  std::sort(candidates.begin(), candidates.end());

  double best = std::max(lens_detail::Gain(k, candidates.front()), 1.0);
  for (double r : candidates) best = std::max(best, lens_detail::Gain(k, r));
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    double lo = candidates[i], hi = candidates[i + 1];
    const double slopeLo = lens_detail::GainSlope(k, lo);
    const double slopeHi = lens_detail::GainSlope(k, hi);
    if (slopeLo == 0.0 || slopeHi == 0.0 || (slopeLo < 0.0) == (slopeHi < 0.0)) continue;
    for (int step = 0; step < 48; ++step) {
      const double mid = 0.5 * (lo + hi);
      const double slopeMid = lens_detail::GainSlope(k, mid);
      if ((slopeMid < 0.0) == (slopeLo < 0.0)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    best = std::max(best, lens_detail::Gain(k, 0.5 * (lo + hi)));
  }
  return best;
}

// The smallest zoom, rounded up to float, at which every output pixel
// (corners included) samples inside the source. 1 for images narrower than
// two pixels and for gains that never exceed 1; NaN for a non-finite
// coefficient. The result does not depend on the size otherwise.
inline float AutoCropZoom(const LensCorrectionSettings& recipe, int width, int height) {
  if (width < 2 || height < 2) return 1.0f;
  const double k1 = recipe.radial[0], k2 = recipe.radial[1], k3 = recipe.radial[2], k4 = recipe.radial[3];
  if (!std::isfinite(k1) || !std::isfinite(k2) || !std::isfinite(k3) || !std::isfinite(k4)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  const double tol = ((((std::fabs(k1) + 1.0) + std::fabs(k2)) + std::fabs(k3)) + std::fabs(k4)) * 0x1p-19;
  if (MaxRadialGain(k1, k2, k3, k4, 1.0) <= 1.0) return 1.0f;
  double lo = 1.0;
  double hi = 1.0 + std::max(k1, 0.0) + std::max(k2, 0.0) + std::max(k3, 0.0) + std::max(k4, 0.0) + tol;
  for (int step = 0; step < 48; ++step) {
    const double mid = (hi + lo) / 2.0;
    if (mid >= tol + MaxRadialGain(k1, k2, k3, k4, 1.0 / mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  float zoom = static_cast<float>(hi);
  if (static_cast<double>(zoom) < hi) zoom = std::nextafter(zoom, std::numeric_limits<float>::infinity());
  return zoom;
}

// The recipe rules, tested in order: version, mode, zoom range, manual
// amount, coefficient range, the manual single-term form, the expected zoom
// with the uncorrected-source mark outside "off", a radial map that stays
// increasing, and a named profile with its catalogue revision.
inline bool IsValidLensGeometryRecipe(const LensCorrectionSettings& s) {
  if (s.version != 1 && s.version != 2) return false;
  if (s.mode != "off" && s.mode != "manual" && s.mode != "profile") return false;
  if (!std::isfinite(s.zoom) || s.zoom < 1.0f || s.zoom > 4.0f) return false;
  if (!std::isfinite(s.manualAmount) || std::fabs(s.manualAmount) > 100.0f) return false;
  for (float k : s.radial) {
    if (!std::isfinite(k) || std::fabs(k) > 2.0f) return false;
  }
  const float k1 = s.radial[0], k2 = s.radial[1], k3 = s.radial[2], k4 = s.radial[3];
  if (s.mode == "manual") {
    const float expectedK2 = s.manualAmount * 0.0025f;
    if (k1 != 0.0f || k3 != 0.0f || k4 != 0.0f || k2 != expectedK2) return false;
  }
  if (s.mode != "off") {
    const float expectedZoom =
        s.version == 1 ? (((std::max(k1, 0.0f) + 1.0f) + std::max(k2, 0.0f)) + std::max(k3, 0.0f)) + std::max(k4, 0.0f)
                       : AutoCropZoom(s, 2, 2);
    if (s.zoom != (s.autoCrop ? expectedZoom : 1.0f) || !s.sourceUncorrected) return false;
  }
  const float margin = (((1.0f + std::min(2.0f * k1, 0.0f)) + std::min(3.0f * k2, 0.0f)) + std::min(4.0f * k3, 0.0f)) +
                       std::min(5.0f * k4, 0.0f);
  if (!(margin > 0.05f)) return false;
  if (s.mode == "profile" && (s.profile.empty() || s.revision.empty())) return false;
  return true;
}

inline bool IsValidLensDistortionProfile(const LensCorrectionProfile& p) {
  const auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(p.focal) || p.focal <= 0.0 || p.focal > 10000.0) return false;
  if (!finite(p.cameraCrop) || p.cameraCrop <= 0.0 || !finite(p.calibrationCrop) || p.calibrationCrop <= 0.0) {
    return false;
  }
  if (!finite(p.calibrationAspect) || p.calibrationAspect < 1.0 || p.calibrationAspect > 3.0) return false;
  if (p.model != "poly3" && p.model != "poly5" && p.model != "ptlens") return false;
  if (p.focalPoints.empty() || p.focalPoints.size() > 4) return false;
  double previous = 0.0;
  for (double f : p.focalPoints) {
    if (!finite(f) || f <= previous || f > 10000.0) return false;
    previous = f;
  }
  if (p.selection != "metadata" && p.selection != "user") return false;
  if (p.profileId.size() > 128 || (p.selection == "user" && p.profileId.empty())) return false;
  if (p.interpolation == "exact") return p.focalPoints.size() == 1 && p.focalPoints[0] == p.focal;
  if (p.interpolation == "lensfun-hermite-v1") {
    return p.focalPoints.size() >= 2 && p.focalPoints.front() < p.focal && p.focal < p.focalPoints.back();
  }
  return false;
}

}  // namespace vell
