// Flextight X5 linear scans: untagged 16-bit RGB files whose samples are
// linear Adobe RGB (1998). One process-wide input engine converts them to
// the working space or to display sRGB.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace vell {

struct RegularDecodeResult;
struct InputDecodeReport;

// Destination selectors of the conversion.
inline constexpr int kFlextightToWorking = 0;
inline constexpr int kFlextightToDisplay = 1;

// True when the process-wide engine exists (built on first use).
bool FlextightX5EngineAvailable();
// CV_32FC3 red-green-blue tile (at most 1,048,576 pixels) in linear Adobe
// RGB to linear Rec.2020 (destination 0) or to display sRGB float
// (destination 1). False with a reason on failure.
bool ApplyFlextightX5Transform(const cv::Mat& tile, cv::Mat* out, int destination, std::string* reason);

// Converts a whole CV_16UC3 blue-green-red picture tile by tile into the
// result's linear and/or display images. False leaves the result unchanged.
bool ConvertFlextightX5Linear(const cv::Mat& picture, bool wantLinear, bool wantDisplay, RegularDecodeResult* result,
                              InputDecodeReport* report);

}  // namespace vell
