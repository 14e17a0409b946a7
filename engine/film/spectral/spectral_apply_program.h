// The spectral conversion of a roll: every frame's camera transmittance goes
// through the roll's frozen spectral table (camera density to the stock's
// printing density), the frame's density curve, 10-bit printing-density
// codes, the neutral film curve and the frame's density offsets and gain,
// giving normalised codes (code / 1023) like every other film apply.
//
// A FrozenSpectralLut holds a private copy of the table and a cache of the
// two programs used last. A program is the table rebased on the film base and
// weighted per channel, made once per adjustment key, film curve and backend;
// on a GPU backend it also holds the compiled shader function. Conversions of
// several frames may run at once on one FrozenSpectralLut: only the cache
// look-up and a program's build take its mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/compute/interface/apply_backend.h"

namespace cv {
class Mat;
}

namespace vell {

struct AdjustmentToneParams;
struct SpectralLut;

// Programs a FrozenSpectralLut keeps.
inline constexpr std::size_t kSpectralProgramCacheSize = 2;
// Per-channel weights of the printing densities above the film base.
inline constexpr double kSpectralChannelWeights[3] = {1.0, 0.92, 0.95};

struct SpectralApplyProgram {
  std::string key;
  // Identity of the backend the program was made for; never called through
  // the program. Null for conversions without a backend.
  const ApplyBackend* backend = nullptr;
  // edge^3 * 3 values: (payload - baseApd) * weight per channel, computed in
  // double.
  std::vector<float> table;
  // The compiled shader function on a GPU backend; empty on the CPU.
  std::shared_ptr<const InputProfileProgram> gpuProgram;
};

struct FrozenSpectralLut {
  FrozenSpectralLut() = default;
  FrozenSpectralLut(const FrozenSpectralLut&) = delete;
  FrozenSpectralLut& operator=(const FrozenSpectralLut&) = delete;

  std::shared_ptr<const SpectralLut> lut;
  // Guards `programs`.
  mutable std::mutex mutex;
  // At most kSpectralProgramCacheSize, least recently used first.
  mutable std::vector<std::shared_ptr<const SpectralApplyProgram>> programs;
};

// A private copy of the table behind a new handle. Throws
// std::invalid_argument "spectral_frozen_lut_invalid" for a null table or one
// that IsValidSpectralLut refuses.
std::unique_ptr<FrozenSpectralLut> LoadFrozenSpectralLut(const std::shared_ptr<const SpectralLut>& lut);

// A shared copy of `lut`.
std::shared_ptr<const SpectralLut> ShareSpectralLut(const SpectralLut& lut);

// The program key: "neutral" for no adjustments or identity ones, else the
// SHA-256 (64 lower-case hex digits) of the density offsets, the gain, the
// density-curve flag and, with the flag 1, the 1024 curve values (32-bit
// little-endian words and one byte); then "|film_curve=" and the neutral
// inverse curve's name for mode 1, else "off".
std::string SpectralProgramKey(const AdjustmentToneParams* adjust, int filmCurveMode);

// Converts a CV_32FC3 image of camera transmittances to normalised codes
// (CV_32FC3 of the same size) with the program of (adjustments, backend,
// film-curve mode), built on first use. On a GPU backend the program is the
// generated shader function, compiled by the backend and run through its
// input-profile operation; otherwise the conversion runs here, its rows
// spread over the program's row helper. `adjust` and `backend` may be null;
// film-curve mode 1 applies the neutral inverse film curve, any other value
// none.
//
// An empty, non-CV_32FC3 or non-two-dimensional image, or one holding NaN or
// an infinity, gives an empty image. A negative or zero transmittance is
// taken as 1e-30 (camera density 30). Throws std::runtime_error
// "spectral_gpu_program_unavailable", "spectral_gpu_compile_failed" or
// "spectral_gpu_evaluation_failed", or "spectral_neutral_curve_size" from the
// shader source, and std::invalid_argument "spectral_adjustment_nonfinite"
// when a code is not finite after the offsets and gain; a failed build
// leaves the cache as it was.
cv::Mat BuildSpectralApplyProgram(const FrozenSpectralLut& frozen, const cv::Mat& image,
                                  const AdjustmentToneParams* adjust, ApplyBackend* backend, int filmCurveMode);

}  // namespace vell
