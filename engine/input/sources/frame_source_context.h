// What a frame's source request carries into decoding and normalisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "project/records/lens_correction_settings.h"

namespace vell {

struct RawDecodeContext;
struct FlatFieldCorrection;
struct FrameSourceContext;
struct TechnicalNormalizationParams;
struct AreaDecodeHooks;

// Checks that a source file still matches the spectral identity a frame was
// prepared under.
class SpectralVerifier {
 public:
  virtual ~SpectralVerifier() = default;
  virtual bool Accept(const std::string& path, const std::string& extras) const = 0;
};

// A source's bytes in memory as a spectral provider sees them (no bytes when
// `data` is null). A provider that substitutes other bytes keeps them alive
// through `holder`.
struct SpectralSourceBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::shared_ptr<const void> holder;
};

// Confirms a spectral source identity before an area-planned decode; given
// the path, the source bytes (which it may replace), the target long edge,
// the normalisation, the frame's context and the caller's hooks.
using SpectralSourceProvider =
    std::function<bool(const std::string& path, SpectralSourceBytes& bytes, std::int32_t targetLongEdge,
                       const TechnicalNormalizationParams& normalization, const FrameSourceContext& context,
                       const AreaDecodeHooks& hooks)>;

struct FrameSourceContext {
  std::string spectralIdentity;
  std::string spectralMismatch;  // non-empty when the frame's spectral context did not match
  std::shared_ptr<const SpectralVerifier> spectralVerifier;

  std::shared_ptr<const RawDecodeContext> rawContext;

  // The frame's lens geometry recipe.
  LensCorrectionSettings lensCorrection;

  std::uint32_t greyMode = 0;  // 0 none, 1 Rec. 601 grey

  bool hasFrameGeometry = false;
  float cropTop = 0.0f;  // percent
  float cropBottom = 0.0f;
  float cropLeft = 0.0f;
  float cropRight = 0.0f;
  float rotationDegrees = 0.0f;

  bool scanShutterNormalised = false;
  float scanShutterFactor = 1.0f;

  bool linearRawCaptureScale = false;

  bool hasChannelGains = false;
  float gainRed = 1.0f;
  float gainGreen = 1.0f;
  float gainBlue = 1.0f;

  bool hasContextMatrix = false;
  std::array<float, 9> contextMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major

  bool trichromeComposite = false;
  bool flatFieldRequested = false;
  std::string flatFieldIdentity;
  std::shared_ptr<const FlatFieldCorrection> flatField;

  // Spectral identity check of area-planned decodes (see spectralIdentity).
  SpectralSourceProvider spectralProvider;
  // Working-domain marks of the source: it is meant for the photo working
  // conversion, or for a conversion that excludes spectral-native decoding.
  // Either keeps a row-bounded decode from rescaling to its peak.
  bool photoWorkingSource = false;
  bool spectralExclusion = false;
};

}  // namespace vell
