#include "engine/input/replay/raw_original_planes.h"

#include <cstring>

#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {

void ReconcileRawOriginalPlanes(RawOriginalCapture* capture, int cameraColorSpace, bool halfSize,
                                InputDecodeReport* report) {
  if (capture == nullptr) return;
  RawOriginalProgram& program = capture->program;
  if (program.primaryIdentity.cfaKind == "bayer" && IsLibRawCameraColorSpace(cameraColorSpace)) {
    capture->reducedImage.release();
    program.reducedFollowsCamera = false;
    return;
  }
  if (!program.reducedFollowsCamera || capture->cameraImage.empty()) return;
  capture->reducedImage = capture->cameraImage;
  if (report != nullptr) {
    report->originalPlaneCopied = true;
    report->originalPlaneHalfSize = halfSize;
  }
}

void ShareIdenticalRawOriginalPlanes(RawOriginalCapture* capture) {
  if (capture == nullptr) return;
  const cv::Mat& camera = capture->cameraImage;
  cv::Mat& reduced = capture->reducedImage;
  if (camera.empty() || reduced.empty() || camera.datastart == reduced.datastart || camera.size() != reduced.size() ||
      camera.type() != reduced.type()) {
    return;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(camera.cols) * camera.elemSize();
  for (int y = 0; y < camera.rows; ++y) {
    if (std::memcmp(camera.ptr(y), reduced.ptr(y), rowBytes) != 0) return;
  }
  reduced = camera;
}

}  // namespace vell
