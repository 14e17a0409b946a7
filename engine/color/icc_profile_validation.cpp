#include "engine/color/icc_profile_validation.h"

#include <lcms2.h>

#include <algorithm>
#include <utility>

#include "engine/color/color_reasons.h"
#include "foundation/sha256.h"

namespace vell {
namespace {

constexpr std::size_t kMaxProfileBytes = 16u * 1024u * 1024u;

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

constexpr std::uint32_t Sig(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

bool TagTableValid(const std::vector<std::uint8_t>& b) {
  const std::uint64_t size = b.size();
  const std::uint32_t count = BigEndian32(b, 128);
  if (count < 1 || count > 4096) return false;
  const std::uint64_t tableEnd = 132 + 12ull * count;
  if (tableEnd > size) return false;
  std::vector<std::uint32_t> signatures;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 132 + 12u * i;
    const std::uint32_t sig = BigEndian32(b, at);
    const std::uint64_t offset = BigEndian32(b, at + 4);
    const std::uint64_t length = BigEndian32(b, at + 8);
    if (std::find(signatures.begin(), signatures.end(), sig) != signatures.end()) return false;
    signatures.push_back(sig);
    if (offset < tableEnd || offset % 4 != 0 || length < 8 || offset + length > size) return false;
    ranges.emplace_back(offset, offset + length);
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i] == ranges[i - 1]) continue;  // tags sharing one data block
    if (ranges[i].first < ranges[i - 1].second) return false;
  }
  return true;
}

}  // namespace

const char* IccValidationReason(std::uint32_t status) {
  switch (status) {
    case kIccValid: return color_reason::kInputIccOk;
    case kIccBadSize: return color_reason::kInputIccSize;
    case kIccBadHeader: return color_reason::kInputIccHeader;
    case kIccBadVersion: return color_reason::kInputIccVersion;
    case kIccBadClass: return color_reason::kInputIccClass;
    case kIccNotRgb: return color_reason::kInputIccNotRgb;
    case kIccBadPcs: return color_reason::kInputIccPcs;
    case kIccBadTags: return color_reason::kInputIccTags;
    case kIccNoTransform: return color_reason::kInputIccTransform;
    case kIccBadSamples: return color_reason::kInputIccSamples;
    default: return color_reason::kInputIccUnknown;
  }
}

std::shared_ptr<const ValidatedIccProfile> ValidateEmbeddedIccProfile(std::vector<std::uint8_t> bytes,
                                                                      std::uint32_t* status) {
  auto fail = [status](std::uint32_t code) {
    if (status != nullptr) *status = code;
    return std::shared_ptr<const ValidatedIccProfile>();
  };
  if (status != nullptr) *status = kIccValid;
  if (bytes.size() < 132 || bytes.size() > kMaxProfileBytes) return fail(kIccBadSize);
  if (BigEndian32(bytes, 0) != bytes.size() || BigEndian32(bytes, 36) != Sig('a', 'c', 's', 'p')) {
    return fail(kIccBadHeader);
  }
  if (bytes[8] != 2 && bytes[8] != 4) return fail(kIccBadVersion);
  const std::uint32_t deviceClass = BigEndian32(bytes, 12);
  if (deviceClass != Sig('s', 'c', 'n', 'r') && deviceClass != Sig('m', 'n', 't', 'r') &&
      deviceClass != Sig('s', 'p', 'a', 'c') && deviceClass != Sig('p', 'r', 't', 'r')) {
    return fail(kIccBadClass);
  }
  if (BigEndian32(bytes, 16) != Sig('R', 'G', 'B', ' ')) return fail(kIccNotRgb);
  const std::uint32_t pcs = BigEndian32(bytes, 20);
  if (pcs != Sig('L', 'a', 'b', ' ') && pcs != Sig('X', 'Y', 'Z', ' ')) return fail(kIccBadPcs);
  if (!TagTableValid(bytes)) return fail(kIccBadTags);

  cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  cmsHPROFILE working = profile ? static_cast<cmsHPROFILE>(CreateLinearRec2020Profile()) : nullptr;
  cmsHTRANSFORM probe = (profile && working) ? cmsCreateTransform(profile, TYPE_RGB_FLT, working, TYPE_RGB_FLT,
                                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE)
                                             : nullptr;
  auto release = [&]() {
    if (probe) cmsDeleteTransform(probe);
    if (working) cmsCloseProfile(working);
    if (profile) cmsCloseProfile(profile);
  };
  if (probe == nullptr) {
    release();
    return fail(kIccNoTransform);
  }
  bool isLut = false;
  for (cmsUInt32Number intent = 0; intent <= 3; ++intent) {
    isLut = isLut || cmsIsCLUT(profile, intent, LCMS_USED_AS_INPUT);
  }
  if (!isLut && !cmsIsMatrixShaper(profile)) {
    release();
    return fail(kIccNoTransform);
  }
  auto record = std::make_shared<ValidatedIccProfile>();
  const cmsUInt32Number length = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
  if (length >= 1 && length <= 4096) {
    std::vector<char> text(length, '\0');
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text.data(), length);
    record->description.assign(text.data(), strnlen(text.data(), text.size()));
  }
  record->majorVersion = bytes[8];
  record->deviceClass = deviceClass;
  record->isLut = isLut ? 1 : 0;
  record->sha256 = Sha256Hex(bytes.data(), bytes.size());
  record->bytes = std::move(bytes);
  release();
  return record;
}

void* CreateLinearRec2020Profile() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  if (linear == nullptr) return nullptr;
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return profile;
}

void* CreateLinearSrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (profile == nullptr) return nullptr;
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  bool ok = linear != nullptr;
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    ok = ok && cmsWriteTag(profile, tag, linear);
  }
  if (linear) cmsFreeToneCurve(linear);
  if (!ok) {
    cmsCloseProfile(profile);
    return nullptr;
  }
  return profile;
}

}  // namespace vell
