#include "engine/color/ocio/ocio_cpu_apply.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cassert>
#include <string>
#include <opencv2/core.hpp>

#include "foundation/diagnostics/structured_event_log.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {

namespace {

// A broken invariant says where it happened, in Release too.
void LogWrongImageType(const char* where, const cv::Mat& image) {
  const std::string type = std::to_string(image.type());
  EmitStructuredEvent("color.invariant",
                      {{"event", "ocio_cpu_image_type"}, {"where", where}, {"type", type}, {"expected", "CV_32FC3"}});
}

}  // namespace

bool CheckOcioCpuImage(const cv::Mat& image) {
  if (image.empty()) return true;
  const bool ok = image.type() == CV_32FC3;
  if (!ok) LogWrongImageType("CheckOcioCpuImage", image);
  assert(ok && "OCIO CPU images are CV_32FC3");
  return !ok;
}

bool ApplyOcioCpuInPlace(const OcioConstCpuProcessorPtr& cpuProcessor, cv::Mat& image) {
  if (image.empty()) return cpuProcessor != nullptr;
  const bool ok = image.type() == CV_32FC3 && cpuProcessor != nullptr;
  if (image.type() != CV_32FC3) LogWrongImageType("ApplyOcioCpuInPlace", image);
  assert(ok && "OCIO CPU images are CV_32FC3");
  if (!ok) return false;
  cv::Mat work = image.isContinuous() ? image : image.clone();
  OCIO::PackedImageDesc desc(work.ptr<float>(), work.cols, work.rows, 3);
  cpuProcessor->apply(desc);
  if (work.data != image.data) work.copyTo(image);
  return true;
}

}  // namespace vell
