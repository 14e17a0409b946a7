#include "engine/input/input_icc_runtime.h"

#include <lcms2.h>

#include <cmath>
#include <mutex>
#include <opencv2/core.hpp>

#include "engine/input/icc_profile_validation.h"

namespace vell {

// One transform per role and destination, each built once.
struct InputIccRuntime::Transforms {
  std::once_flag once[2][2];
  cmsHTRANSFORM transform[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};

  ~Transforms() {
    for (auto& row : transform) {
      for (cmsHTRANSFORM t : row) {
        if (t) cmsDeleteTransform(t);
      }
    }
  }
};

InputIccRuntime::InputIccRuntime() : transforms_(std::make_unique<Transforms>()) {}
InputIccRuntime::~InputIccRuntime() = default;

namespace {

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

cmsHTRANSFORM BuildTransform(const ValidatedIccProfile& profile, std::int32_t destinationSpace) {
  cmsHPROFILE source = cmsOpenProfileFromMem(profile.bytes.data(), static_cast<cmsUInt32Number>(profile.bytes.size()));
  cmsHPROFILE target = destinationSpace == kInputIccDestinationWorking
                           ? static_cast<cmsHPROFILE>(CreateLinearRec2020Profile())
                           : cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = nullptr;
  if (source && target) {
    transform = cmsCreateTransform(source, TYPE_RGB_FLT, target, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC,
                                   cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  }
  if (source) cmsCloseProfile(source);
  if (target) cmsCloseProfile(target);
  return transform;
}

bool GainUsable(float g) { return std::isfinite(g) && g >= 1.0f / 16.0f && g <= 16.0f; }

}  // namespace

std::shared_ptr<InputIccRuntime> VerifyInputIccProfileIdentity(const InputColorRecipe& recipe,
                                                               std::shared_ptr<const ValidatedIccProfile> rawProfile,
                                                               std::shared_ptr<const ValidatedIccProfile> rgbProfile,
                                                               std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (recipe.raw.present && (!rawProfile || rawProfile->sha256 != recipe.raw.sha256)) {
    Fail(reason, "input_icc_raw_profile_identity");
    return nullptr;
  }
  if (recipe.rgb.present && (!rgbProfile || rgbProfile->sha256 != recipe.rgb.sha256)) {
    Fail(reason, "input_icc_rgb_profile_identity");
    return nullptr;
  }
  std::shared_ptr<InputIccRuntime> runtime(new InputIccRuntime());
  runtime->recipe_ = recipe;
  if (recipe.raw.present) runtime->rawProfile_ = std::move(rawProfile);
  if (recipe.rgb.present) runtime->rgbProfile_ = std::move(rgbProfile);
  return runtime;
}

bool ApplyInputIccTransform(const InputIccRuntime* runtime, std::int32_t role, const cv::Mat& source,
                            cv::Mat& destination, float gainR, float gainG, float gainB, bool clampInput,
                            InputIccEvaluationCounters* counters, std::string* reason,
                            std::int32_t destinationSpace) {
  if (reason != nullptr) reason->clear();
  if (role != kInputIccRoleRaw && role != kInputIccRoleRgb) return Fail(reason, "input_icc_role_invalid");
  if (destinationSpace < 0 || destinationSpace > 1) return Fail(reason, "input_icc_destination_invalid");
  if (source.empty() || source.type() != CV_32FC3 || source.total() > static_cast<std::size_t>(kInputIccMaxTilePixels) ||
      !GainUsable(gainR) || !GainUsable(gainG) || !GainUsable(gainB)) {
    return Fail(reason, "input_icc_samples_invalid");
  }
  if (runtime == nullptr || !runtime->transforms_) return Fail(reason, "input_icc_runtime_unavailable");
  const std::shared_ptr<const ValidatedIccProfile>& profile =
      role == kInputIccRoleRaw ? runtime->rawProfile_ : runtime->rgbProfile_;
  if (!profile) return Fail(reason, "input_icc_role_unbound");

  InputIccRuntime::Transforms& t = *runtime->transforms_;
  std::call_once(t.once[role][destinationSpace],
                 [&]() { t.transform[role][destinationSpace] = BuildTransform(*profile, destinationSpace); });
  cmsHTRANSFORM transform = t.transform[role][destinationSpace];
  if (transform == nullptr) return Fail(reason, "input_icc_request_unavailable");

  cv::Mat input(source.rows, source.cols, CV_32FC3);
  const float gains[3] = {gainR, gainG, gainB};
  for (int y = 0; y < source.rows; ++y) {
    const float* in = source.ptr<float>(y);
    float* out = input.ptr<float>(y);
    for (int x = 0; x < source.cols * 3; ++x) {
      float v = in[x] * gains[x % 3];
      if (!std::isfinite(v)) return Fail(reason, "input_icc_source_evaluation_failed");
      if (clampInput) v = std::min(std::max(v, 0.0f), 1.0f);
      out[x] = v;
    }
  }
  if (counters != nullptr) ++counters->sourceEvaluations;
  cv::Mat result(source.rows, source.cols, CV_32FC3);
  for (int y = 0; y < source.rows; ++y) {
    cmsDoTransform(transform, input.ptr<float>(y), result.ptr<float>(y), static_cast<cmsUInt32Number>(source.cols));
  }
  if (cv::checkRange(result) == false) return Fail(reason, "input_icc_tile_evaluation_failed");
  if (counters != nullptr) ++counters->tileEvaluations;
  destination = result;
  return true;
}

}  // namespace vell
