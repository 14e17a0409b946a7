// A colour conversion of code values baked into a 3D table over the unit
// cube, for the preview road of the display chain, read by tetrahedral
// interpolation. Pixels outside the cube, non-finite ones and those whose
// interpolated result leaves an accepted range go through the exact
// conversion instead, so the table only stands for the conversion where it
// was sampled and where later steps do not magnify its error.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace vell {

// Converts a CV_32FC3 image in place with the exact conversion.
using ExactColorConversion = std::function<void(cv::Mat& image)>;

class BakedColorTable {
 public:
  // Samples `exact` on a lattice of `size`^3 points (size 2..129). Results
  // the table gives outside acceptLow..acceptHigh (in any channel) are
  // recomputed with `exact`: where the conversion leaves the range, later
  // steps may magnify the interpolation error.
  static std::shared_ptr<const BakedColorTable> Bake(int size, const ExactColorConversion& exact,
                                                     float acceptLow, float acceptHigh);

  // The table baked for `key` (the conversion's identity, its size and
  // accepted range included by the caller), baked on first use and kept
  // for the process among the most recently used few.
  static std::shared_ptr<const BakedColorTable> Cached(const std::string& key, int size,
                                                       const ExactColorConversion& exact, float acceptLow,
                                                       float acceptHigh);

  // Converts `rows` (CV_32FC3) in place: through the table inside the
  // domain and the accepted range, through `exact` (on a small image of the
  // other pixels) elsewhere.
  void Apply(cv::Mat& rows, const ExactColorConversion& exact) const;

  int size() const { return size_; }

 private:
  int size_ = 0;
  float acceptLow_ = 0.0f;
  float acceptHigh_ = 0.0f;
  std::vector<float> lattice_;  // RGB per point, blue slowest
};

}  // namespace vell
