#include "engine/input/raw_routes/raw_input_icc.h"

#include <opencv2/core.hpp>

#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/replay/prepared_input_replay.h"

namespace vell {

bool ApplyRawInputIcc(cv::Mat& image, const RawDecodeContext& context, const RawOriginalProgram& program,
                      InputDecodeReport* report, std::string* reason) {
  const DecodedInputImage prepared{image, 0, 0};
  InputIccReplayRequest request;
  if (!CheckInputIccReplay(prepared, program, &context, &request, reason)) return false;
  cv::Mat developed;
  if (!ApplyInputIccReplay(prepared.image, request, context, kInputIccDestinationWorking, &developed, report,
                           reason)) {
    return false;
  }
  image = developed;
  return true;
}

}  // namespace vell
