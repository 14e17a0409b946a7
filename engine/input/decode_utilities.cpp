#include "engine/input/decode_utilities.h"

#include <cmath>
#include <mutex>

#include <lcms2.h>
#include <opencv2/imgproc.hpp>

#include "engine/input/raw_decode_context.h"
#include "engine/input/regular_icc_transform.h"

namespace vell {

std::uint64_t ImageByteSize(const cv::Mat& image) {
  return image.empty() ? 0 : static_cast<std::uint64_t>(image.total()) * image.elemSize();
}

cv::Mat CopyToAllocator(const cv::Mat& image, cv::MatAllocator* allocator) {
  if (allocator == nullptr || image.empty()) return image;
  if (image.allocator == allocator || (image.u != nullptr && image.u->currAllocator == allocator)) return image;
  cv::Mat copy;
  copy.allocator = allocator;
  image.copyTo(copy);
  return copy;
}

cv::Mat MakeInputPreview(const DecodedImage& image, const RawDecodeContext* context) {
  if (image.image.empty()) return {};
  if (context && (context->sourceIntent == kRawIntentPhotoMetadataWb ||
                  context->sourceIntent == kRawIntentPhotoTrichromeDeviceRgb) &&
      image.domain == kDomainWorking) {
    return {};
  }
  const int channels = image.image.channels();
  if (channels != 1 && channels != 3) return {};
  cv::Mat unit;
  image.image.convertTo(unit, CV_MAKETYPE(CV_32F, channels));
  unit = cv::min(cv::max(unit, 0.0), 1.0);
  cv::Mat eight;
  unit.convertTo(eight, CV_MAKETYPE(CV_8U, channels), 255.0);
  cv::Mat out;
  cv::cvtColor(eight, out, channels == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_GRAY2BGR);
  return out;
}

const LinearSrgbToRec2020Matrix& ComputeLinearSrgbToRec2020Matrix() {
  static LinearSrgbToRec2020Matrix cache;
  static std::once_flag once;
  std::call_once(once, [] {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE rec2020 = static_cast<cmsHPROFILE>(CreateLinearRec2020CmsProfile());
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    bool ok = srgb && rec2020 && linear && cmsWriteTag(srgb, cmsSigRedTRCTag, linear) &&
              cmsWriteTag(srgb, cmsSigGreenTRCTag, linear) && cmsWriteTag(srgb, cmsSigBlueTRCTag, linear);
    cmsHTRANSFORM transform = nullptr;
    if (ok) {
      transform = cmsCreateTransform(srgb, TYPE_RGB_DBL, rec2020, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                     cmsFLAGS_NOOPTIMIZE);
    }
    if (transform) {
      const double in[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
      double out[12] = {};
      cmsDoTransform(transform, in, out, 4);
      ok = std::fabs(out[0]) < 1e-12 && std::fabs(out[1]) < 1e-12 && std::fabs(out[2]) < 1e-12;
      for (double v : out) ok = ok && std::isfinite(v);
      if (ok) {
        for (int column = 0; column < 3; ++column)
          for (int row = 0; row < 3; ++row) cache.m[static_cast<std::size_t>(row * 3 + column)] = out[3 + column * 3 + row];
        cache.valid = true;
      }
      cmsDeleteTransform(transform);
    }
    if (linear) cmsFreeToneCurve(linear);
    if (srgb) cmsCloseProfile(srgb);
    if (rec2020) cmsCloseProfile(rec2020);
  });
  return cache;
}

}  // namespace vell
