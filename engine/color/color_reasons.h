// The reason texts the colour layer writes into its results and errors: one
// list for the whole layer. Callers and stored records compare them as
// text, so a text never changes once it has shipped; add a new one instead.
#pragma once

namespace vell::color_reason {

inline constexpr const char* kGpuAdxHighlightSafetyFailed = "gpu_adx_highlight_safety_failed";
inline constexpr const char* kGpuDisplayChainUnavailable = "gpu_display_chain_unavailable";
inline constexpr const char* kGpuDisplayCurveFailed = "gpu_display_curve_failed";
inline constexpr const char* kGpuDisplayGamutSafetyFailed = "gpu_display_gamut_safety_failed";
inline constexpr const char* kGpuDisplayTransformFailed = "gpu_display_transform_failed";
inline constexpr const char* kInputColorNativeRgbConflictsWithRawIcc = "input_color_native_rgb_conflicts_with_raw_icc";
inline constexpr const char* kInputColorRecipeVersion = "input_color_recipe_version";
inline constexpr const char* kInputColorReferral = "input_color_referral";
inline constexpr const char* kInputIccCameraCondition = "input_icc_camera_condition";
inline constexpr const char* kInputIccClass = "input_icc_class";
inline constexpr const char* kInputIccDestinationInvalid = "input_icc_destination_invalid";
inline constexpr const char* kInputIccHeader = "input_icc_header";
inline constexpr const char* kInputIccNotRgb = "input_icc_not_rgb";
inline constexpr const char* kInputIccOk = "input_icc_ok";
inline constexpr const char* kInputIccPcs = "input_icc_pcs";
inline constexpr const char* kInputIccRawDomainVersion = "input_icc_raw_domain_version";
inline constexpr const char* kInputIccRawIdentity = "input_icc_raw_identity";
inline constexpr const char* kInputIccRawProfileIdentity = "input_icc_raw_profile_identity";
inline constexpr const char* kInputIccRequestUnavailable = "input_icc_request_unavailable";
inline constexpr const char* kInputIccRgbDomainVersion = "input_icc_rgb_domain_version";
inline constexpr const char* kInputIccRgbIdentity = "input_icc_rgb_identity";
inline constexpr const char* kInputIccRgbProfileIdentity = "input_icc_rgb_profile_identity";
inline constexpr const char* kInputIccRoleInvalid = "input_icc_role_invalid";
inline constexpr const char* kInputIccRoleUnbound = "input_icc_role_unbound";
inline constexpr const char* kInputIccRuntimeUnavailable = "input_icc_runtime_unavailable";
inline constexpr const char* kInputIccSamples = "input_icc_samples";
inline constexpr const char* kInputIccSamplesInvalid = "input_icc_samples_invalid";
inline constexpr const char* kInputIccSize = "input_icc_size";
inline constexpr const char* kInputIccSourceEvaluationFailed = "input_icc_source_evaluation_failed";
inline constexpr const char* kInputIccTags = "input_icc_tags";
inline constexpr const char* kInputIccTileEvaluationFailed = "input_icc_tile_evaluation_failed";
inline constexpr const char* kInputIccTransform = "input_icc_transform";
inline constexpr const char* kInputIccUnknown = "input_icc_unknown";
inline constexpr const char* kInputIccUnusedWhiteBalanceGain = "input_icc_unused_white_balance_gain";
inline constexpr const char* kInputIccVersion = "input_icc_version";
inline constexpr const char* kInputIccWhiteBalance = "input_icc_white_balance";
inline constexpr const char* kInputIccWhiteBalanceGain = "input_icc_white_balance_gain";
inline constexpr const char* kInsufficientSupport = "insufficient_support";
inline constexpr const char* kInvalidBalancedShadowRecipe = "invalid_balanced_shadow_recipe";
inline constexpr const char* kNearBlack = "near_black";
inline constexpr const char* kNonFinite = "non_finite";
inline constexpr const char* kUnknown = "unknown";

}  // namespace vell::color_reason
