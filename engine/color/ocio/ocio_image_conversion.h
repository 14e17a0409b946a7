// One-off conversions of a float RGB image through the OCIO configuration,
// for layers that do not reach OCIO themselves: each call builds its own
// processor.
#pragma once

#include <string>

namespace cv {
class Mat;
}

namespace vell {

// Converts a CV_32FC3 image in place from `source` through `display` and
// `view`, as BuildOcioDisplayProcessor renders them. False, the image
// untouched, for any other type. Throws what BuildOcioDisplayProcessor
// throws ("OCIO: cannot load config: ", "OCIO: display view unavailable: "
// or OCIO's own errors).
bool ConvertThroughOcioDisplayView(const std::string& configPath, const std::string& source,
                                   const std::string& display, const std::string& view, cv::Mat& image);

// Converts a CV_32FC3 image in place from one colour space to another.
// False, the image untouched, for any other type. Throws what
// CreateOcioColorSpaceTransform throws.
bool ConvertBetweenOcioColorSpaces(const std::string& configPath, const std::string& source,
                                   const std::string& destination, cv::Mat& image);

}  // namespace vell
