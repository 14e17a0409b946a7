// A density anchor measured from the user's pick: the median transmittance
// of a square or circular patch around a normalised position of a frame's
// linear transmittance image, with its density.
#pragma once

#include <optional>

#include <opencv2/core/mat.hpp>

#include "project/records/density_anchor.h"

namespace vell {

// `image`: CV_32FC3 linear transmittance, R, G, B. (nx, ny) in [0, 1]: the
// patch centre; roiFraction in (0, 1]: the patch side as a fraction of the
// shorter image side. A circular patch takes the pixels whose centres lie
// within the square's inscribed circle. `epsilon` must be positive and
// finite; the density uses the process-wide floor of DensityFromTransmittance.
// None for any bad input, a side below 3, fewer than 9 finite pixels, more
// than a fifth of the patch not finite, or an anchor that
// IsValidDensityAnchor refuses. sourcePath and inputIdentity are left to
// the caller.
std::optional<DensityAnchor> SampleDensityPatch(const cv::Mat& image, bool circular, double nx, double ny,
                                                double roiFraction, double epsilon);

}  // namespace vell
