#include "engine/color/lcms_handles.h"

#include <lcms2.h>

namespace vell {

void LcmsProfileCloser::operator()(void* profile) const noexcept {
  if (profile != nullptr) cmsCloseProfile(profile);
}

void LcmsTransformDeleter::operator()(void* transform) const noexcept {
  if (transform != nullptr) cmsDeleteTransform(transform);
}

void LcmsToneCurveDeleter::operator()(void* curve) const noexcept {
  if (curve != nullptr) cmsFreeToneCurve(static_cast<cmsToneCurve*>(curve));
}

LcmsToneCurve CreateLinearToneCurve() { return LcmsToneCurve(cmsBuildGamma(nullptr, 1.0)); }

LcmsProfile OpenLcmsProfile(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size == 0) return nullptr;
  return LcmsProfile(cmsOpenProfileFromMem(bytes, static_cast<cmsUInt32Number>(size)));
}

LcmsProfile CreateLinearRgbProfile(const RgbChromaticities& space) {
  const LcmsToneCurve linear = CreateLinearToneCurve();
  if (!linear) return nullptr;
  const cmsCIExyY white{space.white[0], space.white[1], 1.0};
  const cmsCIExyYTRIPLE primaries{{space.red[0], space.red[1], 1.0},
                                  {space.green[0], space.green[1], 1.0},
                                  {space.blue[0], space.blue[1], 1.0}};
  auto* curve = static_cast<cmsToneCurve*>(linear.get());
  cmsToneCurve* curves[3] = {curve, curve, curve};
  return LcmsProfile(cmsCreateRGBProfile(&white, &primaries, curves));
}

}  // namespace vell
