#include "engine/input/raw_input_route.h"

namespace vell {

// Camera RAW development is not wired into the input decode yet.
DecodedInputImage DecodeRawInputRoute(const std::filesystem::path&, const std::uint8_t*, std::size_t, bool,
                                      InputDecodeReport* report, cv::MatAllocator*,
                                      const std::shared_ptr<const FlatFieldCalibration>&, cv::Mat*,
                                      std::optional<std::int32_t>, RawOriginalCapture*, const RawDecodeContext*) {
  if (report != nullptr) {
    report->rawRoute = true;
    report->reason = "raw_route_unavailable";
  }
  return {};
}

}  // namespace vell
