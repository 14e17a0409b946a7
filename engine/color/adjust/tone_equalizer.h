// The tone equalizer in pieces, for passes that fuse its per-pixel work with
// other steps: the guide norm of a pixel, the guide built once from the
// whole image, and the gain applied to a run of rows. ApplyToneEqualizer
// (aces_color.h) runs them one after another.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vell {

inline constexpr float kToneEqualizerNormFloor = 1.0f / 65536.0f;

// toneEqualizer = {shadows, highlights, guide exposure EV}; on when either
// band is moved.
inline bool IsToneEqualizerActive(const std::array<float, 3>& toneEqualizer) {
  return toneEqualizer[0] != 0.0f || toneEqualizer[1] != 0.0f;
}

// The guide input of one pixel: its RGB norm, floored.
inline float ToneEqualizerNorm(float r, float g, float b) {
  return std::max(std::sqrt(r * r + g * g + b * b), kToneEqualizerNormFloor);
}

class ToneEqualizerGuide {
 public:
  // The exact guide from the norms of every pixel (CV_32FC1, the image's
  // size): the local moments are resized back to full size and the gain is
  // evaluated per pixel.
  static ToneEqualizerGuide FromNorms(cv::Mat norms, const std::array<float, 3>& toneEqualizer);

  // The preview guide of a CV_32FC3 image: the reduced norm image is sampled
  // from the pixels directly, the moments stay at their reduced size and are
  // interpolated per row as the gain is applied, and the gain comes from a
  // table over the guide exposure. It follows the exact guide within the
  // preview tolerance; rows are spread over the program's row bands.
  static ToneEqualizerGuide Preview(const cv::Mat& image, const std::array<float, 3>& toneEqualizer);

  // Multiplies each pixel of `rows` (rows firstRow.. of the image the guide
  // was built for, CV_32FC3) by its gain.
  void ApplyRows(cv::Mat& rows, int firstRow) const;

 private:
  struct Tap {
    int i0 = 0;
    int i1 = 0;
    float w = 0.0f;  // weight of i1
  };
  static std::vector<Tap> LinearTaps(int dstSize, int srcSize);
  void ApplyExactRows(cv::Mat& rows, int firstRow) const;
  void ApplyPreviewRows(cv::Mat& rows, int firstRow) const;
  void BuildMoments(const cv::Mat& reduced, cv::Size full);

  bool preview_ = false;
  cv::Mat norms_;     // exact: per pixel
  cv::Mat mean_;      // exact: full size; preview: reduced
  cv::Mat variance_;  // likewise
  std::array<float, 8> weights_{};
  float guideEv_ = 0.0f;
  std::vector<Tap> columnTaps_;  // preview: image column -> reduced column
  std::vector<Tap> rowTaps_;     // preview: image row -> reduced row
  std::vector<float> gainTable_;  // preview: gain over guide exposure -8..0
};

}  // namespace vell
