// Questions the user LUT features ask of the configuration: which colour
// spaces exist, and what kind of conversion a pair of them forms.
#pragma once

#include <OpenColorIO/OpenColorABI.h>

#include <cstdint>
#include <string>
#include <vector>

namespace OCIO_NAMESPACE {
class Config;
}

namespace vell {

struct OcioColorSpaceLists {
  bool ok = false;  // the configuration could be loaded
  std::vector<std::string> sceneColorSpaces;
  std::vector<std::string> displayColorSpaces;
};

// status 0 usable (role valid), 1 configuration unavailable or OCIO raised,
// 2 a colour space is undefined, 3 display-referred input with scene-referred
// output. role 0 scene->display ("view"), 1 scene->scene ("scene"),
// 2 display->display ("display"); 0 whenever status is not 0.
struct OcioLutEndpoints {
  std::uint32_t status = 1;
  std::uint32_t role = 0;
};

// Reference space types for AppendOcioColorSpaceNames.
enum class OcioReferenceSpace { kScene, kDisplay };

// Active colour spaces split by reference space, in configuration order.
// Never throws.
OcioColorSpaceLists ListOcioColorSpaces(const std::string& configPath);

// Appends every active colour space of that reference space, skipping empty
// names.
void AppendOcioColorSpaceNames(const OCIO_NAMESPACE::Config& config, OcioReferenceSpace space,
                               std::vector<std::string>* names);

// Never throws.
OcioLutEndpoints LookupOcioReferenceSpaceType(const std::string& configPath, const std::string& inputSpace,
                                              const std::string& outputSpace);

}  // namespace vell
