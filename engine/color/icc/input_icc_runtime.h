// The input ICC binding of a bound input colour recipe: a verified copy of
// the recipe, its RAW and RGB profiles, and one slot per role and destination
// (linear Rec. 2020 or sRGB) whose runtime (a GPU program when the compute
// backend can run one, the CPU otherwise) is built on first use and shared by
// every thread that holds the binding.
//
// The binding type keeps the name InputIccRuntime that the decode contexts
// use; InputIccBinding names the same type, and a slot's runtime is an
// InputIccSlotRuntime.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/color/icc/input_color_recipe.h"

namespace cv {
class Mat;
}

namespace vell {

struct ValidatedIccProfile;
struct GpuShaderProgram;
class ApplyBackend;
class InputProfileProgram;
class InputIccRuntime;
class InputIccTransformContext;

using InputIccBinding = InputIccRuntime;
// The profile record of a binding: its bytes, whether any intent uses CLUT
// tables (isLut) and the SHA-256 of the bytes.
using InputIccProfile = ValidatedIccProfile;

inline constexpr std::int32_t kInputIccRoleRaw = 0;
inline constexpr std::int32_t kInputIccRoleRgb = 1;
inline constexpr std::int32_t kInputIccDestinationWorking = 0;  // linear Rec. 2020
inline constexpr std::int32_t kInputIccDestinationDisplay = 1;  // sRGB-encoded
inline constexpr int kInputIccMaxTilePixels = 1048576;

// Kinds of slot runtime.
inline constexpr std::uint32_t kInputIccRuntimeCpu = 0;       // no GPU program
inline constexpr std::uint32_t kInputIccRuntimeAnalytic = 1;  // curves and matrix program
inline constexpr std::uint32_t kInputIccRuntimeLut = 2;       // 3D LUT program

// The runtime of one slot; immutable once built.
struct InputIccSlotRuntime {
  std::uint32_t destination = 0;
  std::shared_ptr<const InputIccProfile> profile;
  ApplyBackend* backend = nullptr;       // the backend that compiled the program
  std::shared_ptr<const InputProfileProgram> program;  // its compiled program, or empty
  std::uint32_t kind = kInputIccRuntimeCpu;
  float domainLo = 0.0f;  // values the program may be used for
  float domainHi = 1.0f;
  std::uint32_t lutSize = 0;  // edge of the 3D LUT for kind 2
};

struct InputIccSlot {
  std::uint32_t destination = 0;
  std::shared_ptr<const InputIccProfile> profile;  // empty when the recipe does not bind the role
  std::once_flag once;
  std::shared_ptr<const InputIccSlotRuntime> runtime;
};


// The acceptance statistics of a GPU program.
struct InputProfileValidationStats {
  double maxAbsDifference = 0.0;
  std::uint64_t samples = 0;
};

// Runs the program over the samples (rows of a CV_32FC3 column image) in
// chunks of 8192 rows with gains 1 and compares every value with Little CMS:
// |gpu − cpu| ≤ 2e-4·|cpu| + 2e-4. False on the first failure.
bool ValidateInputProfileProgram(ApplyBackend& backend, const std::shared_ptr<const InputProfileProgram>& program,
                                 const InputIccTransformContext& context, const cv::Mat& samples,
                                 InputProfileValidationStats* stats);

// The runtime of a slot: an analytic program when the backend runs GPU
// programs and the profile has parametric curves and a matrix, else a 3D LUT
// program of edge 17, 33 or 65, else the CPU alone (kind 0). Null without a
// profile, for a destination other than 0 or 1, when the backend cannot be
// created or Little CMS builds no transform. Without a backend the slot runs
// on the CPU alone.
std::shared_ptr<const InputIccSlotRuntime> BuildInputIccRuntime(const InputIccSlot& slot, ApplyBackend* backend);

// The binding of `recipe` when the recipe validates and each profile is the
// one the recipe names (by SHA-256), a role the recipe does not bind having
// no profile; empty with the validator's reason,
// "input_icc_raw_profile_identity" or "input_icc_rgb_profile_identity". The
// slots' runtimes are built on `backend` (the CPU alone when null).
std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(const InputColorRecipe& recipe,
                                                               std::shared_ptr<const ValidatedIccProfile> rawProfile,
                                                               std::shared_ptr<const ValidatedIccProfile> rgbProfile,
                                                               std::string* reason = nullptr,
                                                               ApplyBackend* backend = nullptr);

// Tile counts of ApplyInputIccTransform: GPU tiles in the low 32 bits, CPU
// tiles in the high 32 bits.
inline std::uint32_t InputIccGpuTiles(std::uint64_t counts) { return static_cast<std::uint32_t>(counts); }
inline std::uint32_t InputIccCpuTiles(std::uint64_t counts) { return static_cast<std::uint32_t>(counts >> 32); }

// Transforms a CV_32FC3 red-green-blue image of any size, multiplied per
// channel by the gains (each within 1/16 to 16), through the profile of
// `role` into the destination space (0 linear Rec. 2020, 1 sRGB-encoded).
// The image is walked in tiles of at most 1,048,576 pixels; each tile runs
// on the slot's GPU program when its values lie in the program's domain,
// otherwise (and when the program fails) on Little CMS if allowCpu. On
// success `out` holds a new image. Failures: "input_icc_role_invalid",
// "input_icc_destination_invalid", "input_icc_role_unbound",
// "input_icc_samples_invalid", "input_icc_runtime_unavailable",
// "input_icc_request_unavailable", "input_icc_tile_evaluation_failed",
// "input_icc_source_evaluation_failed". Safe to call from several threads on
// one binding.
bool ApplyInputIccTransform(const InputIccBinding* binding, std::uint32_t role, const cv::Mat& samples,
                            cv::Mat* out, const std::array<float, 3>& gains, bool allowCpu,
                            std::uint64_t* tileCounts, std::string* error,
                            std::uint32_t destination = kInputIccDestinationWorking);

class InputIccRuntime {
 public:
  ~InputIccRuntime();
  InputIccRuntime(const InputIccRuntime&) = delete;
  InputIccRuntime& operator=(const InputIccRuntime&) = delete;

  const InputColorRecipe& recipe() const { return recipe_; }
  const std::shared_ptr<const ValidatedIccProfile>& rawProfile() const { return slots_[0].profile; }
  const std::shared_ptr<const ValidatedIccProfile>& rgbProfile() const { return slots_[1].profile; }

  // The runtime of role + 2·destination, built on first use; null for an
  // unbound role or when it cannot be built.
  std::shared_ptr<const InputIccSlotRuntime> SlotRuntime(std::uint32_t role, std::uint32_t destination) const;

 private:
  friend std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(
      const InputColorRecipe&, std::shared_ptr<const ValidatedIccProfile>, std::shared_ptr<const ValidatedIccProfile>,
      std::string*, ApplyBackend*);

  InputIccRuntime();

  InputColorRecipe recipe_;
  ApplyBackend* backend_ = nullptr;
  // Index role + 2·destination: raw/Rec. 2020, rgb/Rec. 2020, raw/sRGB, rgb/sRGB.
  mutable std::array<InputIccSlot, 4> slots_;
};

}  // namespace vell
