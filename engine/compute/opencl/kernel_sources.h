// The OpenCL C sources of the compute backend (engine/compute/opencl/kernels),
// embedded at build time, and the program assembled from them: the preludes
// that later kernels splice in, the film apply kernels and the layout probe.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vell {

struct EmbeddedKernelFile {
  std::string_view name;  // "film_apply_kernels.cl"
  std::string_view text;
};

std::span<const EmbeddedKernelFile> EmbeddedKernelFiles();

// The text of one embedded file; empty when there is none of that name.
std::string_view EmbeddedKernelSource(std::string_view name);

// The display safety constants: the 1,440-entry table display_safety_lower
// (the chroma-to-lightness ratio at which each quarter degree of OKLab hue
// leaves the sRGB gamut through a zero channel, printed "%.9e" and "f,"),
// display_safety_count and the functions display_safety_hue and
// display_safety_lower_bound, in OpenCL C.
std::string BuildDisplaySafetyConstants();

// The density conversion's constants (KD_*) from the process-wide density
// settings (floor width, knee and ceiling), as #define lines.
std::string DensityConstantsText();

// Process-wide texts, assembled once: the ROI prelude (regions and
// orientation), the film apply prelude (parameter blocks, density, film
// math, sampling; includes the ROI prelude) and the display prelude (the
// display safety constants, transfer, OKLab and gamut safety). Empty when
// an embedded piece is missing.
const std::string& RoiPrelude();
const std::string& FilmApplyPrelude();
const std::string& DisplayPrelude();

// The backend's program: exact-maths pragma, density constants, the three
// preludes, the film apply kernels, the density LLF kernels and the layout
// probe. Empty when an embedded piece is missing.
std::string AssembleFilmApplyProgram();

}  // namespace vell
