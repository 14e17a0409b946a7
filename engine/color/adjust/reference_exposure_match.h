// Reference exposure matching: frames photographed over a common background
// (the light table or the film surround) are registered to a reference frame
// by image features, and the median luminance difference over the background
// they share becomes an exposure correction in stops.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

namespace vell {

// What one AP1 linear positive offers for matching, at its working size (at
// most 512 pixels on the long side). Empty matrices and no keypoints mean
// the image has no usable features.
struct ExposureMatchFeatures {
  cv::Mat logLuminance;  // CV_32F, log2 AP1 luminance, 0 where invalid
  cv::Mat chromaticity;  // CV_32FC3, rgb / (r + g + b), 0 where invalid
  cv::Mat validMask;     // CV_8U, 255 where valid and outside the border band
  cv::Mat descriptors;   // CV_32F, one SIFT descriptor per keypoint
  std::vector<cv::KeyPoint> keypoints;
};

// Status 0 not matched, 1 matched within 0.15 EV, 2 matched and to be
// compensated. `inliers` is set once the transform is found, `evDelta`
// (frame minus reference, stops) and `spread` once the chromaticities
// agree; every field is 0 until then.
struct ExposureMatchResult {
  int status = 0;
  double evDelta = 0.0;
  double spread = 0.0;
  int inliers = 0;
};

inline constexpr int kExposureMatchNotMatched = 0;
inline constexpr int kExposureMatchSame = 1;
inline constexpr int kExposureMatchCompensate = 2;

// The input must be a CV_32FC3 AP1 linear image with both sides above 31
// pixels; anything else gives the empty record.
ExposureMatchFeatures ExtractExposureMatchFeatures(const cv::Mat& positive);
ExposureMatchResult MatchReferenceExposure(const ExposureMatchFeatures& reference,
                                           const ExposureMatchFeatures& frame);

// The median of a list: the middle element, or the mean of the two middle
// ones for an even count; 0 for an empty list. Reorders the list.
float MedianOfFloats(std::vector<float>& values);
// Whether a partial affine transform's scale sqrt(a00^2 + a01^2) lies
// strictly between 0.45 and 2.2.
bool IsUsableMatchScale(const cv::Mat& affine);

}  // namespace vell
