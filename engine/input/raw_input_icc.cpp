#include "engine/input/raw_input_icc.h"

#include <opencv2/core.hpp>

#include "engine/input/input_icc_runtime.h"

namespace vell {

bool ApplyRawInputIcc(cv::Mat& image, const RawDecodeContext& context, const RawOriginalProgram& program,
                      InputDecodeReport* report, std::string* reason) {
  // The input ICC replay is not wired into RAW decodes yet.
  (void)image;
  (void)context;
  (void)program;
  (void)report;
  if (reason != nullptr) *reason = "input_icc_replay_unavailable";
  return false;
}

}  // namespace vell
