// The OCIO conversion of one user LUT for one role, and its CPU application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/color/ocio/ocio_transform.h"
#include "engine/color/lut/user_lut_entry.h"

namespace cv {
class Mat;
}

namespace vell {

// Roles of a LUT (the numbering of LookupOcioReferenceSpaceType).
enum class UserLutRole : std::uint32_t { kView = 0, kScene = 1, kDisplay = 2 };

struct UserLutTransform {
  OcioConstProcessorPtr processor;
  OcioConstCpuProcessorPtr cpuProcessor;
  // "userlut:" + id + "|" + working space + "|" + target space + "|" + role name
  std::string key;
};

// Working space -> entry's inputSpace, the LUT file, entry's outputSpace ->
// target (the view space for role "view", else the working space). The file
// is read from disk (a regular file under the size cap), whatever its name.
// Throws "OCIO: cannot load config: " + path, "OCIO LUT is unavailable from
// embedded or user assets", or what OCIO throws.
std::unique_ptr<UserLutTransform> BuildUserLutTransform(const std::string& configPath, const UserLutEntry& entry,
                                                        std::uint32_t role, const std::string& workingSpace,
                                                        const std::string& viewSpace);

// As ApplyOcioCpuInPlace, with the transform's CPU processor.
bool ApplyUserLutCpuInPlace(const UserLutTransform& transform, cv::Mat& image);

// The role name used in keys: "view", "scene" or "display".
const char* UserLutRoleName(std::uint32_t role);

}  // namespace vell
