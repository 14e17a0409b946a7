// Development of a RAW photo through the decode context's input ICC
// binding instead of the camera matrix.
#pragma once

#include <string>

#include "engine/input/raw/raw_decode_records.h"

namespace cv {
class Mat;
}

namespace vell {

struct RawDecodeContext;

// Runs the camera-RGB `image` (CV_32FC3) through the binding's RAW role into
// the working space and replaces `image` with the result. False with the
// replay check's or the transform's reason; `image` is then unchanged.
bool ApplyRawInputIcc(cv::Mat& image, const RawDecodeContext& context, const RawOriginalProgram& program,
                      InputDecodeReport* report = nullptr, std::string* reason = nullptr);

}  // namespace vell
