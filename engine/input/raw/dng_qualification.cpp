#include "engine/input/raw/dng_qualification.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

DngQualification Refuse(const char* reason) { return DngQualification{kDngRefused, reason}; }

bool PositiveFinite(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; }

}  // namespace

DngQualification QualifyDngForTechnicalDecoder(const std::string& path, const RawOpenResult& r, std::int32_t mode) {
  const bool mono = mode == kDngQualifyTechnicalMono;
  const bool hasVersion = r.dngVersion && *r.dngVersion != 0;
  if (LowerCaseExtension(path) != ".dng" && !hasVersion) return DngQualification{};
  if (!r.ok) return Refuse(input_reason::kDngProbeFailed);
  if (!r.cfaPattern) return Refuse(input_reason::kDngLayoutProbeIncomplete);
  if (!hasVersion) return Refuse(input_reason::kDngVersionMissing);
  if (!r.dngBlockTableReason.empty()) return DngQualification{kDngRefused, r.dngBlockTableReason};
  if (*r.cfaPattern != 0 || r.pentaxPixelShift) {
    return mono ? Refuse(input_reason::kDngTechnicalMonoLayoutUnqualified) : DngQualification{kDngMosaic, ""};
  }
  if (!r.samplesPerPixel || !r.bitsPerSample || !r.sampleFormat || !r.rawImageCount) {
    return Refuse(input_reason::kDngLayoutProbeIncomplete);
  }
  if (*r.sampleFormat != 1) {
    return Refuse(*r.sampleFormat == 3 ? input_reason::kDngFloatUnqualified
                                       : input_reason::kDngSampleFormatUnqualified);
  }
  if (*r.samplesPerPixel != (mono ? 1 : 3)) return Refuse(input_reason::kDngChannelLayoutUnqualified);
  if (*r.bitsPerSample < 8 || *r.bitsPerSample > 16) return Refuse(input_reason::kDngBitDepthUnqualified);
  if (*r.rawImageCount != 1) return Refuse(input_reason::kDngMultiImageUnqualified);
  if (!r.width || !r.height || !r.rawWidth || !r.rawHeight || !r.leftMargin || !r.topMargin || *r.width < 1 ||
      *r.height < 1 || *r.leftMargin < 0 || *r.topMargin < 0 ||
      static_cast<std::int64_t>(*r.leftMargin) + *r.width > *r.rawWidth ||
      static_cast<std::int64_t>(*r.topMargin) + *r.height > *r.rawHeight) {
    return Refuse(input_reason::kDngActiveAreaInvalid);
  }
  if (!mono && !r.dngLevelsValid) return Refuse(input_reason::kDngBlackWhiteLevelsInvalid);
  if (r.dngSpatialBlack) return Refuse(input_reason::kDngSpatialBlackUnqualified);
  if (r.dngHasOpcodes && (mono || !r.dngOpcodesSupported)) return Refuse(input_reason::kDngOpcodesUnqualified);
  if (!mono) {
    return r.dngColorMatricesValid ? DngQualification{kDngQualifiedLinearRgb, ""}
                                   : Refuse(input_reason::kDngColorMatrixInvalid);
  }
  if (r.dngHasLinearizationTable || r.dngCurveNotIdentity) {
    return Refuse(input_reason::kDngTechnicalMonoLinearizationUnqualified);
  }
  return DngQualification{kDngQualifiedTechnicalMono, ""};
}

std::uint32_t LargeLosslessDngMemoryLimitMb(std::uint32_t rawWidth, std::uint32_t width, std::uint32_t rawHeight,
                                            std::uint32_t height, std::uint32_t unpackerBytes) {
  const std::uint64_t estimate = 8ull * std::max(rawWidth, width) * (std::uint64_t{std::max(rawHeight, height)} + 8) +
                                 unpackerBytes;
  constexpr std::uint64_t kLow = (1ull << 31) + 1;
  constexpr std::uint64_t kHigh = 1ull << 32;
  if (estimate < kLow || estimate > kHigh) return 0;
  return static_cast<std::uint32_t>((estimate + (1ull << 20) - 1) >> 20);
}

std::string_view CheckCaptureMetadata(const RawOpenResult& r) {
  if (!r.ok) return input_reason::kRawMetadataUnreadable;
  if (!PositiveFinite(r.shutter)) return input_reason::kMissingShutter;
  if (!PositiveFinite(r.iso)) return input_reason::kMissingIso;
  if (!PositiveFinite(r.aperture)) return input_reason::kMissingAperture;
  if (!r.cfaPattern) return input_reason::kMissingSensorLayout;
  if (*r.cfaPattern == 0) return input_reason::kNonMosaicRaw;
  return {};
}

CaptureSetQualification QualifyCaptureSet(const RawOpenResult* results, std::size_t count) {
  CaptureSetQualification q;
  auto fail = [&q](std::string_view reason, std::optional<std::size_t> index) {
    q.reason = reason;
    q.frameIndex = index;
    return q;
  };
  if (results == nullptr || count < 2) return fail(input_reason::kTooFewFrames, std::nullopt);
  const RawOpenResult& ref = results[0];
  if (ref.cameraMake.empty() || ref.cameraModel.empty()) return fail(input_reason::kMissingCamera, 0);
  if (!ref.rawWidth || !ref.rawHeight) return fail(input_reason::kMissingSensorLayout, 0);
  std::vector<double> shutters;
  for (std::size_t i = 0; i < count; ++i) {
    const RawOpenResult& r = results[i];
    if (!r.ok) return fail(input_reason::kRawMetadataUnreadable, i);
    if (!PositiveFinite(r.shutter)) return fail(input_reason::kMissingShutter, i);
    if (!PositiveFinite(r.iso)) return fail(input_reason::kMissingIso, i);
    if (!PositiveFinite(r.aperture)) return fail(input_reason::kMissingAperture, i);
    if (!r.cfaPattern) return fail(input_reason::kMissingSensorLayout, i);
    if (*r.cfaPattern == 0) return fail(input_reason::kNonMosaicRaw, i);
    if (r.cameraMake.empty() || r.cameraModel.empty()) return fail(input_reason::kMissingCamera, i);
    if (r.cameraMake != ref.cameraMake || r.cameraModel != ref.cameraModel) {
      return fail(input_reason::kCameraMismatch, i);
    }
    if (r.lensName != ref.lensName || r.focalLength.has_value() != ref.focalLength.has_value() ||
        (r.focalLength && *r.focalLength != *ref.focalLength)) {
      return fail(input_reason::kLensOrFocalLengthMismatch, i);
    }
    if (!ref.iso || *ref.iso != *r.iso) return fail(input_reason::kIsoMismatch, i);
    if (!ref.aperture || *ref.aperture != *r.aperture) return fail(input_reason::kApertureMismatch, i);
    if (!r.rawWidth || !r.rawHeight) return fail(input_reason::kMissingSensorLayout, i);
    const bool layoutSame = ref.cfaPattern && *ref.cfaPattern == *r.cfaPattern && *ref.rawWidth == *r.rawWidth &&
                            *ref.rawHeight == *r.rawHeight && ref.bitDepth == r.bitDepth &&
                            ref.mosaicFamily == r.mosaicFamily;
    if (!layoutSame) return fail(input_reason::kSensorLayoutMismatch, i);
    if (!r.rawImageCount || *r.rawImageCount != 1) return fail(input_reason::kSingleRawImageRequired, i);
    shutters.push_back(*r.shutter);
  }
  std::vector<double> sorted = shutters;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.front() == sorted.back()) return fail(input_reason::kSameShutter, std::nullopt);
  const double a = sorted[(count - 1) / 2];
  const double b = sorted[count / 2];
  const double half = std::numeric_limits<double>::max() / 2;
  const double reference = (std::fabs(a) <= half && std::fabs(b) <= half) ? (a + b) * 0.5 : a * 0.5 + b * 0.5;
  std::vector<float> gains;
  for (std::size_t i = 0; i < count; ++i) {
    const double gain = reference / shutters[i];
    if (!(gain >= 1.1754943508222875e-38 && gain <= 3.4028234663852886e38)) {
      return fail(input_reason::kGainOutOfRange, i);
    }
    gains.push_back(static_cast<float>(gain));
  }
  q.reason = {};
  q.frameIndex.reset();
  q.referenceShutter = reference;
  q.gains = std::move(gains);
  return q;
}

std::optional<std::array<float, 4>> SelectCaptureSetWhiteBalance(const RawOpenResult* results, std::size_t count) {
  const RawOpenResult* selected = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (!results[i].asShotWhiteBalance) continue;
    const std::int64_t t = results[i].captureTime.value_or(0);
    if (selected == nullptr || t < selected->captureTime.value_or(0)) selected = &results[i];
  }
  if (selected == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    if (!results[i].asShotWhiteBalance || *results[i].asShotWhiteBalance != *selected->asShotWhiteBalance) {
      return selected->asShotWhiteBalance;
    }
  }
  return std::nullopt;
}

}  // namespace vell
