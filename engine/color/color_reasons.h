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
inline constexpr const char* kPositiveAnalysisFailed = "positive_analysis_failed";
inline constexpr const char* kPositiveAnalysisFieldFailed = "positive_analysis_field_failed";
inline constexpr const char* kPositiveAnalysisGpuUnavailable = "positive_analysis_gpu_unavailable";
inline constexpr const char* kPositiveAnalysisGuideInvalid = "positive_analysis_guide_invalid";
inline constexpr const char* kPositiveAnalysisReductionFailed = "positive_analysis_reduction_failed";
inline constexpr const char* kPositiveAnalysisRequestInvalid = "positive_analysis_request_invalid";
inline constexpr const char* kPositiveAnalysisSourceIdentityMissing = "positive_analysis_source_identity_missing";
inline constexpr const char* kPositiveAnalysisSourceMismatch = "positive_analysis_source_mismatch";
inline constexpr const char* kPositiveAnalysisSourceTileInvalid = "positive_analysis_source_tile_invalid";
inline constexpr const char* kPositiveColourBridgeFailed = "positive_colour_bridge_failed";
inline constexpr const char* kPositiveColourBridgeInputInvalid = "positive_colour_bridge_input_invalid";
inline constexpr const char* kPositiveDisplayPeakMismatch = "positive_display_peak_mismatch";
inline constexpr const char* kPositiveDisplaySourcePolicyMissing = "positive_display_source_policy_missing";
inline constexpr const char* kPositiveDisplayTargetMismatch = "positive_display_target_mismatch";
inline constexpr const char* kPositiveEditFailed = "positive_edit_failed";
inline constexpr const char* kPositiveEditGpuUnavailable = "positive_edit_gpu_unavailable";
inline constexpr const char* kPositiveHdrIntentMissing = "positive_hdr_intent_missing";
inline constexpr const char* kPositiveHdrPresentationFailed = "positive_hdr_presentation_failed";
inline constexpr const char* kPositiveHdrPresentationGpuUnavailable = "positive_hdr_presentation_gpu_unavailable";
inline constexpr const char* kPositiveHdrPresentationInputInvalid = "positive_hdr_presentation_input_invalid";
inline constexpr const char* kPositiveLinearOutputUnavailable = "positive_linear_output_unavailable";
inline constexpr const char* kPositiveLocalApplyFailed = "positive_local_apply_failed";
inline constexpr const char* kPositiveOutputExecutionUnknown = "positive_output_execution_unknown";
inline constexpr const char* kPositiveOutputGpuTransformFailed = "positive_output_gpu_transform_failed";
inline constexpr const char* kPositiveOutputGpuUnavailable = "positive_output_gpu_unavailable";
inline constexpr const char* kPositiveOutputInputInvalid = "positive_output_input_invalid";
inline constexpr const char* kPositiveOutputSourceReferralUnknown = "positive_output_source_referral_unknown";
inline constexpr const char* kPositiveOutputTargetUnknown = "positive_output_target_unknown";
inline constexpr const char* kPositiveOutputTransformFailed = "positive_output_transform_failed";
inline constexpr const char* kPositivePostToneFailed = "positive_post_tone_failed";
inline constexpr const char* kPositivePreToneFailed = "positive_pre_tone_failed";
inline constexpr const char* kPositiveRenderedHdrPolicyMismatch = "positive_rendered_hdr_policy_mismatch";
inline constexpr const char* kPositiveSceneHdrPolicyMismatch = "positive_scene_hdr_policy_mismatch";
inline constexpr const char* kPositiveSdrOutputUnavailable = "positive_sdr_output_unavailable";
inline constexpr const char* kPositiveSdrPresentationFailed = "positive_sdr_presentation_failed";
inline constexpr const char* kPositiveSdrPresentationGpuUnavailable = "positive_sdr_presentation_gpu_unavailable";
inline constexpr const char* kPositiveSdrPresentationInputInvalid = "positive_sdr_presentation_input_invalid";
inline constexpr const char* kPositiveSourceOutputMissing = "positive_source_output_missing";
inline constexpr const char* kPositiveSourceReaderInvalid = "positive_source_reader_invalid";
inline constexpr const char* kPositiveSourceRectangleInvalid = "positive_source_rectangle_invalid";
inline constexpr const char* kPositiveSourceSizeInvalid = "positive_source_size_invalid";
inline constexpr const char* kPositiveSourceTileSizeMismatch = "positive_source_tile_size_mismatch";
inline constexpr const char* kPositiveWorkingBridgeDomainMismatch = "positive_working_bridge_domain_mismatch";
inline constexpr const char* kPositiveWorkingTileInvalid = "positive_working_tile_invalid";
inline constexpr const char* kPositiveWorkingTileOutsideSource = "positive_working_tile_outside_source";
inline constexpr const char* kSuperseded = "superseded";
inline constexpr const char* kUnknown = "unknown";

}  // namespace vell::color_reason
