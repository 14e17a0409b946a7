// The binding of a colour negative roll to a spectral conversion: stock and
// calibration, base frame and region, the frames' exact sources, capture
// settings, the native flat field and the frozen look-up table. Copies share
// the immutable flat field and table. Its JSON object belongs to the
// spectral workflow and is reached through SpectralConversionJson.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QJsonObject>

#include "engine/input/flatfield/flat_field_calibration.h"

namespace vell {

struct SpectralLut;

inline constexpr const char* kSpectralRecipeSchemaUnsupported = "spectral_recipe_schema_unsupported";

struct SpectralCaptureMetadata {
  std::string make;
  std::string model;  // non-empty
  std::string lens;
  double iso = 0.0;  // each positive and finite
  double shutterSeconds = 0.0;
  double aperture = 0.0;
};

struct SpectralConversionBinding {
  std::int32_t bindingVersion = 0;  // 2 for a usable binding
  std::int32_t baseFrame = 0;       // index of the calibration frame
  std::string stockId;
  std::string stockName;
  std::string calibrationName;
  std::string flatFieldKey;        // key of `nativeFlatField`; empty without one
  std::string sourceFlatFieldKey;  // non-empty exactly when `flatFieldKey` is
  std::shared_ptr<const FlatFieldCalibration> nativeFlatField;
  SpectralCaptureMetadata capture;
  std::array<double, 4> baseRoi{0.0, 0.0, 0.0, 0.0};  // x, y, width, height (frame fractions)
  std::array<double, 3> baseObserved{0.0, 0.0, 0.0};
  std::vector<std::string> sourceSha256;  // one per project frame
  std::string materialDocument;
  std::string acquisitionDocument;
  std::shared_ptr<const SpectralLut> lut;
};

// The spectral workflow's reader and writer of the `spectralConversion`
// object, behind an interface so that the project JSON can be tested with a
// fake.
class SpectralConversionJson {
 public:
  virtual ~SpectralConversionJson() = default;
  // The binding when the object reads and is valid for `frameCount` frames;
  // nothing otherwise, with a reason code in `reason` when given.
  virtual std::optional<SpectralConversionBinding> Read(const QJsonObject& object, int frameCount,
                                                        std::string* reason) const = 0;
  // The object of a valid binding; nothing when it cannot be written.
  virtual std::optional<QJsonObject> Write(const SpectralConversionBinding& binding) const = 0;
};

// The reader and writer this build has. Until the spectral conversion record
// is readable here, every binding is refused with
// "spectral_recipe_schema_unsupported", so a spectral project fails to open
// rather than opening wrong, and none is written.
const SpectralConversionJson& BuiltInSpectralConversionJson();

}  // namespace vell
