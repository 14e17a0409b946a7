#include "engine/color/lut/user_lut_transform.h"

#include <OpenColorIO/OpenColorIO.h>

#include <filesystem>
#include <stdexcept>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {
namespace {

OCIO::Interpolation InterpolationFromText(const std::string& text) {
  if (text == "best") return OCIO::INTERP_BEST;
  if (text == "linear") return OCIO::INTERP_LINEAR;
  if (text == "nearest") return OCIO::INTERP_NEAREST;
  return OCIO::INTERP_TETRAHEDRAL;
}

}  // namespace

const char* UserLutRoleName(std::uint32_t role) {
  switch (role) {
    case 1: return "scene";
    case 2: return "display";
    default: return "view";
  }
}

std::unique_ptr<UserLutTransform> BuildUserLutTransform(const std::string& configPath, const UserLutEntry& entry,
                                                        std::uint32_t role, const std::string& workingSpace,
                                                        const std::string& viewSpace) {
  OcioConstConfigPtr config = LoadEmbeddedOcioConfig(configPath);
  if (!config) throw std::runtime_error("OCIO: cannot load config: " + configPath);
  const std::string target = role == 0 ? viewSpace : workingSpace;

  // Only a regular, non-empty file under the size cap is handed to OCIO,
  // always by its absolute path so it can never resolve to an embedded table.
  if (entry.cubeFile.empty() || !IsUsableUserLutFile(entry.cubeFile)) {
    throw std::runtime_error("OCIO LUT is unavailable from embedded or user assets");
  }
  std::error_code ec;
  const std::string lutPath = std::filesystem::absolute(entry.cubeFile, ec).string();

  auto file = OCIO::FileTransform::Create();
  file->setSrc(lutPath.c_str());
  file->setDirection(OCIO::TRANSFORM_DIR_FORWARD);
  file->setInterpolation(InterpolationFromText(entry.interpolation));

  auto group = OCIO::GroupTransform::Create();
  auto toInput = OCIO::ColorSpaceTransform::Create();
  toInput->setSrc(workingSpace.c_str());
  toInput->setDst(entry.inputSpace.c_str());
  group->appendTransform(toInput);
  group->appendTransform(file);
  auto toTarget = OCIO::ColorSpaceTransform::Create();
  toTarget->setSrc(entry.outputSpace.c_str());
  toTarget->setDst(target.c_str());
  group->appendTransform(toTarget);

  auto result = std::make_unique<UserLutTransform>();
  result->processor = config->getProcessor(group);
  result->cpuProcessor = result->processor->getDefaultCPUProcessor();
  result->key = "userlut:" + entry.id + "|" + workingSpace + "|" + target + "|" + UserLutRoleName(role);
  return result;
}

bool ApplyUserLutCpuInPlace(const UserLutTransform& transform, cv::Mat& image) {
  return ApplyOcioCpuInPlace(transform.cpuProcessor, image);
}

}  // namespace vell

