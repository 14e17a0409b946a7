#include "project/spectral_conversion_binding.h"

namespace vell {
namespace {

class UnsupportedSpectralConversionJson final : public SpectralConversionJson {
 public:
  std::optional<SpectralConversionBinding> Read(const QJsonObject&, int, std::string* reason) const override {
    if (reason) *reason = kSpectralRecipeSchemaUnsupported;
    return std::nullopt;
  }
  std::optional<QJsonObject> Write(const SpectralConversionBinding&) const override { return std::nullopt; }
};

}  // namespace

const SpectralConversionJson& BuiltInSpectralConversionJson() {
  static const UnsupportedSpectralConversionJson json;
  return json;
}

}  // namespace vell
