#include "engine/color/icc/input_icc_lut_program.h"

#include <OpenColorIO/OpenColorIO.h>

namespace OCIO = OCIO_NAMESPACE;

namespace vell {

GpuShaderProgram BuildInputIccLutProgram(const std::vector<float>& table, std::uint32_t edge, std::int32_t language) {
  if (language != kGpuLanguageMetal && language != kGpuLanguageHlsl) return {};
  const std::size_t n = edge;
  if (edge < 2 || table.size() != n * n * n * 3) return {};
  OCIO::Lut3DTransformRcPtr lut = OCIO::Lut3DTransform::Create(static_cast<unsigned long>(edge));
  lut->setInterpolation(OCIO::INTERP_TETRAHEDRAL);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) {
        const float* rgb = &table[((i * n + j) * n + k) * 3];
        lut->setValue(static_cast<unsigned long>(i), static_cast<unsigned long>(j), static_cast<unsigned long>(k),
                      rgb[0], rgb[1], rgb[2]);
      }
    }
  }
  OCIO::ConstProcessorRcPtr processor = OCIO::Config::CreateRaw()->getProcessor(lut);
  return ExtractOcioGpuShader(processor, "InputProfile", "input_icc_", language);
}

}  // namespace vell
