// The reason texts the film layer writes into its results and errors: one
// list for the whole layer. Callers compare them as text, so a text never
// changes once it has shipped; add a new one instead.
#pragma once

namespace vell::film_reason {

inline constexpr const char* kNoReliableAnalysisSamples = "no_reliable_analysis_samples";
inline constexpr const char* kInvalidAnalysisSampleMask = "invalid_analysis_sample_mask";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kFitException = "fit_exception";
inline constexpr const char* kInvalidRollModel = "invalid_roll_model";
inline constexpr const char* kColourCheckerModelRequired = "colour_checker_model_required";
inline constexpr const char* kNeutralReferenceException = "neutral_reference_exception";
inline constexpr const char* kDualAnchorException = "dual_anchor_exception";
inline constexpr const char* kFittingCoreUnavailable = "fitting_core_unavailable";
inline constexpr const char* kNeutralReferenceUnavailable = "neutral_reference_unavailable";
// Roll fit of the fitting core.
inline constexpr const char* kNoUsableFrames = "no_usable_frames";
inline constexpr const char* kNoDensityRange = "no_density_range";
inline constexpr const char* kNoNeutralAxis = "no_neutral_axis";
inline constexpr const char* kNonFiniteResponse = "non_finite_response";
// Per-frame model.
inline constexpr const char* kInvalidAnalysisImage = "invalid_analysis_image";
inline constexpr const char* kInvalidRollStat = "invalid_roll_stat";
inline constexpr const char* kInvalidPerFrameModel = "invalid_per_frame_model";
// Roll models from density anchors.
inline constexpr const char* kInsufficientJointDensityExtent = "insufficient_joint_density_extent";
inline constexpr const char* kInvalidDminPercentile = "invalid_dmin_percentile";
inline constexpr const char* kAutomaticModelUnavailable = "automatic_model_unavailable";
inline constexpr const char* kInvalidManualAnchorRequest = "invalid_manual_anchor_request";
inline constexpr const char* kInvalidAutomaticAnchorModel = "invalid_automatic_anchor_model";
inline constexpr const char* kAutomaticAnchorUnavailable = "automatic_anchor_unavailable";
inline constexpr const char* kInvalidRollAnchorSpan = "invalid_roll_anchor_span";
inline constexpr const char* kInvalidFrameFloorShift = "invalid_frame_floor_shift";
inline constexpr const char* kInvalidFrameAnchorSpan = "invalid_frame_anchor_span";
// Capture match.
inline constexpr const char* kFlatFieldUnavailable = "flat_field_unavailable";
inline constexpr const char* kRawDecodeFailed = "RAW decode failed";
inline constexpr const char* kFilmBaseDetectionFailed = "film base detection failed";
inline constexpr const char* kNotEnoughCleanFilmBase = "not enough clean film base is visible";
inline constexpr const char* kLightDetectionFailed = "sprocket/light detection failed";
inline constexpr const char* kInvalidRgbSample = "invalid RGB sample";
// Spectral conversion.
inline constexpr const char* kSpectralFrozenLutInvalid = "spectral_frozen_lut_invalid";
inline constexpr const char* kSpectralGpuProgramUnavailable = "spectral_gpu_program_unavailable";
inline constexpr const char* kSpectralGpuCompileFailed = "spectral_gpu_compile_failed";
inline constexpr const char* kSpectralGpuEvaluationFailed = "spectral_gpu_evaluation_failed";
inline constexpr const char* kSpectralAdjustmentNonfinite = "spectral_adjustment_nonfinite";
inline constexpr const char* kSpectralNeutralCurveSize = "spectral_neutral_curve_size";

}  // namespace vell::film_reason
