// A colour conversion baked into a 3D table, for the preview road of the
// display chain, read by tetrahedral interpolation: over the unit cube of
// code values, or over scene-linear values through a logarithmic shaper
// (the ACEScct coding of each channel, so a lattice step is a fixed
// fraction of a stop above the toe and linear through zero below it). Pixels outside the cube, non-finite ones and those whose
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

// What the table's axes are over.
enum class ColorTableDomain {
  kUnitCube,     // code values 0..1
  kSceneLinear,  // linear values whose ACEScct code lies in 0..1 (-0.0069..222.9)
};

class BakedColorTable {
 public:
  // Samples `exact` on a lattice of `size`^3 points (size 2..129). Results
  // the table gives outside acceptLow..acceptHigh (in any channel) are
  // recomputed with `exact`: where the conversion leaves the range, later
  // steps may magnify the interpolation error. So are the results of cells
  // with a corner below acceptLow or a channel that reaches acceptHigh at
  // some corners only: a clip inside a cell bends the conversion where the
  // interpolation cannot follow.
  static std::shared_ptr<const BakedColorTable> Bake(int size, const ExactColorConversion& exact,
                                                     float acceptLow, float acceptHigh,
                                                     ColorTableDomain domain = ColorTableDomain::kUnitCube);

  // The table baked for `key` (the conversion's identity, its size and
  // accepted range included by the caller), baked on first use and kept
  // for the process among the most recently used few.
  static std::shared_ptr<const BakedColorTable> Cached(const std::string& key, int size,
                                                       const ExactColorConversion& exact, float acceptLow,
                                                       float acceptHigh,
                                                       ColorTableDomain domain = ColorTableDomain::kUnitCube);

  // Converts `rows` (CV_32FC3) in place: through the table inside the
  // domain and the accepted range, through `exact` (on a small image of the
  // other pixels) elsewhere.
  void Apply(cv::Mat& rows, const ExactColorConversion& exact) const;

  int size() const { return size_; }
  ColorTableDomain domain() const { return domain_; }

 private:
  template <ColorTableDomain kDomain>
  void ApplyIn(cv::Mat& rows, const ExactColorConversion& exact) const;
  void MarkClippingCells();

  int size_ = 0;
  ColorTableDomain domain_ = ColorTableDomain::kUnitCube;
  float acceptLow_ = 0.0f;
  float acceptHigh_ = 0.0f;
  std::vector<float> lattice_;  // RGB per point, blue slowest
  // Per cell, 1 where the exact conversion answers: a corner below the
  // accepted range, or a channel clipped at its top in some corners only.
  // Empty when the range is unbounded.
  std::vector<unsigned char> exactCells_;
};

}  // namespace vell
