#include "engine/color/ocio/ocio_image_conversion.h"

#include <memory>

#include <opencv2/core.hpp>

#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell {

bool ConvertThroughOcioDisplayView(const std::string& configPath, const std::string& source,
                                   const std::string& display, const std::string& view, cv::Mat& image) {
  if (image.type() != CV_32FC3) return false;
  const std::unique_ptr<OcioTransform> transform = BuildOcioDisplayProcessor(configPath, source, display, view);
  return ApplyOcioCpuInPlace(transform->cpuProcessor, image);
}

bool ConvertBetweenOcioColorSpaces(const std::string& configPath, const std::string& source,
                                   const std::string& destination, cv::Mat& image) {
  if (image.type() != CV_32FC3) return false;
  const std::unique_ptr<OcioTransform> transform = CreateOcioColorSpaceTransform(configPath, source, destination);
  return ApplyOcioCpuInPlace(transform->cpuProcessor, image);
}

}  // namespace vell
