// One owner for each Little CMS handle, typed as void* (as Little CMS types
// them) so that lcms2.h stays out of the headers that hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vell {

struct LcmsProfileCloser {
  void operator()(void* profile) const noexcept;
};
struct LcmsTransformDeleter {
  void operator()(void* transform) const noexcept;
};
struct LcmsToneCurveDeleter {
  void operator()(void* curve) const noexcept;
};

using LcmsProfile = std::unique_ptr<void, LcmsProfileCloser>;     // cmsHPROFILE
using LcmsTransform = std::unique_ptr<void, LcmsTransformDeleter>;  // cmsHTRANSFORM
using LcmsToneCurve = std::unique_ptr<void, LcmsToneCurveDeleter>;  // cmsToneCurve*

// A gamma-1.0 tone curve; null on failure.
LcmsToneCurve CreateLinearToneCurve();

// Null when Little CMS cannot parse the bytes.
LcmsProfile OpenLcmsProfile(const void* bytes, std::size_t size);

// The profile's ICC bytes, written with a fixed creation date
// (2026-01-01 00:00:00) and no profile ID, so that a profile built twice,
// in any process at any time, has the same bytes and the same SHA-256.
// Empty on failure or above 16 MiB.
std::vector<std::uint8_t> SaveLcmsProfile(void* profile);

// CIE xy chromaticities of an RGB space's white point and primaries.
struct RgbChromaticities {
  double white[2];
  double red[2];
  double green[2];
  double blue[2];
};

// An RGB profile with gamma-1.0 curves; null on failure.
LcmsProfile CreateLinearRgbProfile(const RgbChromaticities& space);

}  // namespace vell
