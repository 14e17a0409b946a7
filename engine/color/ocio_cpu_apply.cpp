#include "engine/color/ocio_cpu_apply.h"

#include <OpenColorIO/OpenColorIO.h>

#include <cassert>
#include <opencv2/core.hpp>

namespace OCIO = OCIO_NAMESPACE;

namespace vell {

bool CheckOcioCpuImage(const cv::Mat& image) {
  if (image.empty()) return true;
  const bool ok = image.type() == CV_32FC3;
  assert(ok && "OCIO CPU images are CV_32FC3");
  return !ok;
}

bool ApplyOcioCpuInPlace(const OcioConstCpuProcessorPtr& cpuProcessor, cv::Mat& image) {
  if (image.empty()) return cpuProcessor != nullptr;
  const bool ok = image.type() == CV_32FC3 && cpuProcessor != nullptr;
  assert(ok && "OCIO CPU images are CV_32FC3");
  if (!ok) return false;
  cv::Mat work = image.isContinuous() ? image : image.clone();
  OCIO::PackedImageDesc desc(work.ptr<float>(), work.cols, work.rows, 3);
  cpuProcessor->apply(desc);
  if (work.data != image.data) work.copyTo(image);
  return true;
}

}  // namespace vell
