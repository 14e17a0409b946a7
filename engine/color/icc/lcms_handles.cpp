#include "engine/color/icc/lcms_handles.h"

#include <lcms2.h>

#include <cstring>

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

std::vector<std::uint8_t> SaveLcmsProfile(void* profile) {
  constexpr cmsUInt32Number kMaxBytes = 16u * 1024u * 1024u;
  constexpr std::size_t kDateOffset = 24;  // six big-endian 16-bit fields
  constexpr std::size_t kProfileIdOffset = 84;
  constexpr std::size_t kHeaderBytes = 128;
  std::vector<std::uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile == nullptr || !cmsSaveProfileToMem(profile, nullptr, &size)) return bytes;
  if (size < kHeaderBytes || size > kMaxBytes) return bytes;
  bytes.resize(size);
  if (!cmsSaveProfileToMem(profile, bytes.data(), &size) || size < kHeaderBytes || size > bytes.size()) return {};
  bytes.resize(size);
  const std::uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    bytes[kDateOffset + 2 * i] = static_cast<std::uint8_t>(date[i] >> 8);
    bytes[kDateOffset + 2 * i + 1] = static_cast<std::uint8_t>(date[i] & 0xff);
  }
  std::memset(bytes.data() + kProfileIdOffset, 0, 16);
  return bytes;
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
