// The input ICC runtime of a bound input colour recipe: a verified copy of
// the recipe, its RAW and RGB profiles, and the transforms of both roles,
// built on first use and shared by every thread that holds the runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/input/input_color_recipe.h"

namespace cv {
class Mat;
}

namespace vell {

struct ValidatedIccProfile;
class InputIccRuntime;

inline constexpr std::int32_t kInputIccRoleRaw = 0;
inline constexpr std::int32_t kInputIccRoleRgb = 1;
inline constexpr std::int32_t kInputIccDestinationWorking = 0;  // linear Rec. 2020
inline constexpr std::int32_t kInputIccDestinationDisplay = 1;  // sRGB-encoded
inline constexpr int kInputIccMaxTilePixels = 1048576;

struct InputIccEvaluationCounters {
  std::uint32_t sourceEvaluations = 0;
  std::uint32_t tileEvaluations = 0;
};

// The runtime for `recipe` when each bound profile is the one the recipe
// names (by SHA-256); empty with "input_icc_raw_profile_identity" or
// "input_icc_rgb_profile_identity" otherwise.
std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(const InputColorRecipe& recipe,
                                                               std::shared_ptr<const ValidatedIccProfile> rawProfile,
                                                               std::shared_ptr<const ValidatedIccProfile> rgbProfile,
                                                               std::string* reason = nullptr);

// Transforms a CV_32FC3 red-green-blue tile of at most 1,048,576 pixels,
// after multiplying it by the three gains (each within 1/16 to 16), through
// the profile of `role` into the destination space. On success `destination`
// holds a new CV_32FC3 tile. Safe to call from several threads on one runtime.
bool ApplyInputIccTransform(const InputIccRuntime* runtime, std::int32_t role, const cv::Mat& source,
                            cv::Mat& destination, float gainR, float gainG, float gainB, bool clampInput,
                            InputIccEvaluationCounters* counters, std::string* reason,
                            std::int32_t destinationSpace = kInputIccDestinationWorking);

class InputIccRuntime {
 public:
  ~InputIccRuntime();
  InputIccRuntime(const InputIccRuntime&) = delete;
  InputIccRuntime& operator=(const InputIccRuntime&) = delete;

  const InputColorRecipe& recipe() const { return recipe_; }
  const std::shared_ptr<const ValidatedIccProfile>& rawProfile() const { return rawProfile_; }
  const std::shared_ptr<const ValidatedIccProfile>& rgbProfile() const { return rgbProfile_; }

 private:
  friend std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(
      const InputColorRecipe&, std::shared_ptr<const ValidatedIccProfile>, std::shared_ptr<const ValidatedIccProfile>,
      std::string*);
  friend bool ApplyInputIccTransform(const InputIccRuntime*, std::int32_t, const cv::Mat&, cv::Mat&, float, float,
                                     float, bool, InputIccEvaluationCounters*, std::string*, std::int32_t);
  struct Transforms;

  InputIccRuntime();

  InputColorRecipe recipe_;
  std::shared_ptr<const ValidatedIccProfile> rawProfile_;
  std::shared_ptr<const ValidatedIccProfile> rgbProfile_;
  std::unique_ptr<Transforms> transforms_;
};

}  // namespace vell
