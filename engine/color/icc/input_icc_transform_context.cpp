#include "engine/color/icc/input_icc_transform_context.h"

#include <lcms2.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <utility>

#include "engine/color/icc/icc_profile_validation.h"

namespace vell {

InputIccTransformContext OpenInputIccTransform(const std::vector<std::uint8_t>& profileBytes,
                                               std::uint32_t destination) {
  InputIccTransformContext context;
  context.destination = destination;
  context.sourceProfile = OpenLcmsProfile(profileBytes.data(), profileBytes.size());
  context.destinationProfile = destination == kInputIccToLinearRec2020 ? CreateLinearRec2020Profile()
                                                                       : LcmsProfile(cmsCreate_sRGBProfile());
  if (context.sourceProfile != nullptr && context.destinationProfile != nullptr) {
    context.transform.reset(cmsCreateTransform(context.sourceProfile.get(), TYPE_RGB_FLT,
                                               context.destinationProfile.get(), TYPE_RGB_FLT,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
  }
  return context;
}

cv::Mat TransformRgbRows(const InputIccTransformContext& context, const cv::Mat& rgb) {
  if (context.transform == nullptr || rgb.empty() || rgb.dims != 2 || rgb.type() != CV_32FC3) return cv::Mat();
  cv::Mat out(rgb.rows, rgb.cols, CV_32FC3);
  for (int y = 0; y < rgb.rows; ++y) {
    cmsDoTransform(context.transform.get(), rgb.ptr<float>(y), out.ptr<float>(y),
                   static_cast<cmsUInt32Number>(rgb.cols));
  }
  return out;
}

bool IsFiniteRgbImage(const cv::Mat& image) {
  if (image.empty() || image.dims != 2 || image.type() != CV_32FC3) return false;
  for (int y = 0; y < image.rows; ++y) {
    const float* p = image.ptr<float>(y);
    for (int x = 0; x < image.cols * 3; ++x) {
      if (!std::isfinite(p[x])) return false;
    }
  }
  return true;
}

}  // namespace vell
