#include "engine/color/icc/icc_profile_validation.h"

#include <lcms2.h>

#include <algorithm>
#include <utility>

#include "engine/color/color_reasons.h"
#include "foundation/hashing/sha256.h"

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

// A localized-text tag ('mluc') must hold the records it counts: lcms
// allocates by the count before it reads them, so a few bytes claiming
// millions of records would cost hundreds of megabytes.
bool LocalizedTextFits(const std::vector<std::uint8_t>& b, std::uint64_t offset, std::uint64_t length) {
  if (BigEndian32(b, static_cast<std::size_t>(offset)) != Sig('m', 'l', 'u', 'c')) return true;
  if (length < 16) return false;
  const std::uint64_t records = BigEndian32(b, static_cast<std::size_t>(offset) + 8);
  const std::uint64_t recordSize = BigEndian32(b, static_cast<std::size_t>(offset) + 12);
  return recordSize == 12 && 16 + records * recordSize <= length;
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
    if (!LocalizedTextFits(b, offset, length)) return false;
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

  const LcmsProfile owned = OpenLcmsProfile(bytes.data(), bytes.size());
  cmsHPROFILE profile = owned.get();
  const LcmsProfile working = profile ? CreateLinearRec2020Profile() : nullptr;
  const LcmsTransform probe(working ? cmsCreateTransform(profile, TYPE_RGB_FLT, working.get(), TYPE_RGB_FLT,
                                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE)
                                    : nullptr);
  if (probe == nullptr) return fail(kIccNoTransform);
  bool isLut = false;
  for (cmsUInt32Number intent = 0; intent <= 3; ++intent) {
    isLut = isLut || cmsIsCLUT(profile, intent, LCMS_USED_AS_INPUT);
  }
  if (!isLut && !cmsIsMatrixShaper(profile)) return fail(kIccNoTransform);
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
  return record;
}

LcmsProfile CreateLinearRec2020Profile() {
  return CreateLinearRgbProfile({{0.3127, 0.329}, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}});
}

LcmsProfile CreateLinearSrgbProfile() {
  LcmsProfile profile(cmsCreate_sRGBProfile());
  const LcmsToneCurve linear = CreateLinearToneCurve();
  if (!profile || !linear) return nullptr;
  for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    if (!cmsWriteTag(profile.get(), tag, linear.get())) return nullptr;
  }
  return profile;
}

}  // namespace vell
