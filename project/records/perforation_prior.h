// What the perforations of one roll look like, taken from one frame's
// detection and used as prior knowledge for the roll's other frames. The
// digest over the prior's identity text makes a hand-edited prior, or one of
// another detector version, invalid as a whole. Plain data, header only.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "foundation/hashing/sha256.h"
#include "foundation/text_format.h"

namespace vell {

inline constexpr std::int32_t kPerforationPriorDetectorVersion = 12;
inline constexpr std::int32_t kPerforationPriorPolicyVersion = 1;

struct PerforationFloatRange {
  float min = 0.0f;
  float max = 0.0f;

  friend bool operator==(const PerforationFloatRange&, const PerforationFloatRange&) = default;
};

struct PerforationCountRange {
  std::int32_t min = 0;
  std::int32_t max = 0;

  friend bool operator==(const PerforationCountRange&, const PerforationCountRange&) = default;
};

struct PerforationPrior {
  std::int32_t schemaVersion = 1;
  std::int32_t detectorVersion = kPerforationPriorDetectorVersion;
  std::int32_t policyVersion = kPerforationPriorPolicyVersion;
  bool horizontalRows = true;  // rows along the top and bottom edges
  std::uint8_t activeEdges = 0;  // 1 top, 2 bottom, 4 left, 8 right
  PerforationFloatRange edgeBand;
  PerforationFloatRange blueTransmittance;
  PerforationFloatRange areaRatio;
  PerforationFloatRange widthRatio;
  PerforationFloatRange heightRatio;
  PerforationFloatRange fillRatio;
  PerforationFloatRange spacingRatio;
  PerforationCountRange rowCount;
  std::string digest;  // SHA-256 of the identity text, 64 lower-case hex digits

  friend bool operator==(const PerforationPrior&, const PerforationPrior&) = default;
};

// The identity text: items of "<byte length>:<bytes>" without separators --
// the tag, the versions, the row direction and edges in decimal, the fourteen
// range bounds as the hex of their float bit patterns, the row counts in
// decimal. The stored digest is not part of it.
inline std::string PerforationPriorIdentityText(const PerforationPrior& p) {
  std::string text;
  const auto item = [&text](const std::string& bytes) {
    text += FormatUnsigned(bytes.size());
    text += ':';
    text += bytes;
  };
  item("kestrine-perforation-prior");
  for (std::int64_t v : {std::int64_t{p.schemaVersion}, std::int64_t{p.detectorVersion},
                         std::int64_t{p.policyVersion}, std::int64_t{p.horizontalRows ? 1 : 0},
                         std::int64_t{p.activeEdges}}) {
    item(FormatInteger(v));
  }
  for (const PerforationFloatRange* r : {&p.edgeBand, &p.blueTransmittance, &p.areaRatio, &p.widthRatio,
                                         &p.heightRatio, &p.fillRatio, &p.spacingRatio}) {
    item(FormatHex(std::bit_cast<std::uint32_t>(r->min), 8));
    item(FormatHex(std::bit_cast<std::uint32_t>(r->max), 8));
  }
  item(FormatInteger(p.rowCount.min));
  item(FormatInteger(p.rowCount.max));
  return text;
}

inline std::string PerforationPriorDigest(const PerforationPrior& p) {
  return Sha256Hex(PerforationPriorIdentityText(p));
}

// Valid only for the current detector (12) and policy (1), with edges that
// fit the row direction, ranges inside 0..1 (the size ranges and the blue
// maximum above 0), 1..65535 holes per row and a digest matching the content.
inline bool IsValidPerforationPrior(const PerforationPrior& p, std::int32_t detectorVersion,
                                    std::int32_t policyVersion) {
  if (p.schemaVersion != 1 || detectorVersion != kPerforationPriorDetectorVersion ||
      p.detectorVersion != detectorVersion || policyVersion != kPerforationPriorPolicyVersion ||
      p.policyVersion != policyVersion) {
    return false;
  }
  const unsigned allowed = p.horizontalRows ? 0x3u : 0xcu;
  if (p.activeEdges == 0 || (p.activeEdges & ~allowed) != 0) return false;
  for (const PerforationFloatRange* r : {&p.edgeBand, &p.blueTransmittance, &p.areaRatio, &p.widthRatio,
                                         &p.heightRatio, &p.fillRatio, &p.spacingRatio}) {
    if (!std::isfinite(r->min) || !std::isfinite(r->max) || !(0.0f <= r->min && r->min <= r->max && r->max <= 1.0f)) {
      return false;
    }
  }
  if (!(p.blueTransmittance.max > 0.0f)) return false;
  for (const PerforationFloatRange* r : {&p.areaRatio, &p.widthRatio, &p.heightRatio, &p.fillRatio, &p.spacingRatio}) {
    if (!(r->min > 0.0f)) return false;
  }
  if (p.rowCount.min < 1 || p.rowCount.min > p.rowCount.max || p.rowCount.max >= 65536) return false;
  if (p.digest.size() != 64) return false;
  for (char c : p.digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return p.digest == PerforationPriorDigest(p);
}

}  // namespace vell
