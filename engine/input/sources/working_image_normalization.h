// The whole technical normalisation of a decoded image at once: grey
// conversion, or channel gains, the context's matrix and the input CCM,
// then division by the peak, the scan-shutter factor, the optional
// post-CCM floor and finally the frame's lens geometry. Tile-wise prepared
// sources follow the same rules.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/sources/working_image_measures.h"

namespace vell {

struct DecodedImage;
struct FrameSourceContext;

// Milliseconds per step (steady clock); a step that does not run keeps 0.
struct WorkingImageTimings {
  double decode = 0.0;
  double grey = 0.0;
  double gains = 0.0;
  double contextMatrix = 0.0;
  double ccm = 0.0;
  double scale = 0.0;  // division by the peak and the scan-shutter factor
  double floor = 0.0;
  double resampling = 0.0;
  double total = 0.0;
};

// Diagnostics: image hashes and peaks after decode, after the matrices and
// at the end, and the CCM's negative-value counters.
struct WorkingImageObservation {
  bool observeHashes = false;
  bool observeCcm = false;
  bool ccmObserved = false;
  ImageHashWithPeak decoded;
  ImageHashWithPeak afterMatrices;
  ImageHashWithPeak final;
  CcmObservation ccm;
};

// Normalises the decoded image (in place where it can) and returns the
// working image; empty on failure. `decodeFlags` is reported as "half" on
// the post-CCM floor line written to standard error. Throws only
// std::runtime_error("invalid_lens_geometry_recipe") from the lens step.
cv::Mat ApplyCcmWithPostFloor(DecodedImage& decoded, const CcmMatrix& ccm, const FrameSourceContext& context,
                              WorkingImageObservation* observation, WorkingImageTimings* timings,
                              cv::MatAllocator* allocator, const std::string& path, int decodeFlags);

}  // namespace vell
