#include "engine/color/ocio/ocio_color_space_queries.h"

#include <OpenColorIO/OpenColorIO.h>

#include "engine/color/ocio/embedded_ocio_config.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {

void AppendOcioColorSpaceNames(const OCIO::Config& config, OcioReferenceSpace space,
                               std::vector<std::string>* names) {
  const auto type = space == OcioReferenceSpace::kScene ? OCIO::SEARCH_REFERENCE_SPACE_SCENE
                                                        : OCIO::SEARCH_REFERENCE_SPACE_DISPLAY;
  const int n = config.getNumColorSpaces(type, OCIO::COLORSPACE_ACTIVE);
  for (int i = 0; i < n; ++i) {
    const char* name = config.getColorSpaceNameByIndex(type, OCIO::COLORSPACE_ACTIVE, i);
    if (name != nullptr && *name != '\0') names->emplace_back(name);
  }
}

OcioColorSpaceLists ListOcioColorSpaces(const std::string& configPath) {
  OcioColorSpaceLists lists;
  try {
    OcioConstConfigPtr config = LoadEmbeddedOcioConfig(configPath);
    if (!config) return lists;
    lists.ok = true;
    AppendOcioColorSpaceNames(*config, OcioReferenceSpace::kScene, &lists.sceneColorSpaces);
    AppendOcioColorSpaceNames(*config, OcioReferenceSpace::kDisplay, &lists.displayColorSpaces);
  } catch (const std::exception&) {
  }
  return lists;
}

OcioLutEndpoints LookupOcioReferenceSpaceType(const std::string& configPath, const std::string& inputSpace,
                                              const std::string& outputSpace) {
  OcioLutEndpoints result;
  try {
    OcioConstConfigPtr config = LoadEmbeddedOcioConfig(configPath);
    if (!config) return result;
    OCIO::ConstColorSpaceRcPtr in = config->getColorSpace(inputSpace.c_str());
    OCIO::ConstColorSpaceRcPtr out = config->getColorSpace(outputSpace.c_str());
    if (!in || !out) {
      result.status = 2;
      return result;
    }
    const bool inDisplay = in->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_DISPLAY;
    const bool outDisplay = out->getReferenceSpaceType() == OCIO::REFERENCE_SPACE_DISPLAY;
    if (inDisplay && !outDisplay) {
      result.status = 3;
      return result;
    }
    result.status = 0;
    result.role = !inDisplay && outDisplay ? 0u : (!inDisplay ? 1u : 2u);
  } catch (const std::exception&) {
    result = OcioLutEndpoints{};
  }
  return result;
}

}  // namespace vell
