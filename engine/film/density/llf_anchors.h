// The per-frame entry of every film apply with the density LLF: the three
// anchors of the LLF in the frame's own calibrated density (where the scene
// greys 0.045, 0.18 and 0.72 of linear ACEScg land), found by inverting the
// frame's film apply at the codes those greys reach through the OCIO
// configuration, then the backend's LLF apply of the frame's branch, or its
// plain apply when no LLF is wanted.
#pragma once

#include <array>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/compute/interface/apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/film_apply_state.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/film_analysis_settings.h"

namespace vell {

// The LLF's density range between smooth areas and edges.
inline constexpr float kLlfAnchorSigma = 0.06f;

// Failure messages (std::invalid_argument).
inline constexpr const char* kLlfBackendUnavailable = "density LLF backend unavailable";
inline constexpr const char* kLlfFilmModelUnavailable = "density LLF film model unavailable";
inline constexpr const char* kLlfPositiveInput = "density LLF is not defined for positive inputs";
inline constexpr const char* kLlfInvalidBranch = "invalid density LLF film branch";
inline constexpr const char* kLlfInvalidControls = "invalid LLF controls";
inline constexpr const char* kLlfInvalidBwMetadata = "invalid B&W LLF metadata";
inline constexpr const char* kLlfInvalidPerFrameMetadata = "invalid per-frame LLF metadata";
inline constexpr const char* kLlfInvalidPerFrameAxis = "invalid per-frame LLF axis";
inline constexpr const char* kLlfInvalidPerFrameNormalization = "invalid per-frame LLF normalization";
inline constexpr const char* kLlfInvalidRollMetadata = "invalid color-roll LLF experiment metadata";
inline constexpr const char* kLlfInvalidRollSupport = "invalid LLF roll calibration support";
// Failure messages (std::runtime_error).
inline constexpr const char* kLlfInvalidAnchors = "invalid LLF calibrated density anchors";
inline constexpr const char* kLlfPerFrameOutsideMapping = "LLF neutral outside valid per-frame mapping";
inline constexpr const char* kLlfPerFrameInverseSupport = "invalid LLF per-frame inverse support";
inline constexpr const char* kLlfPerFrameConsistency = "LLF per-frame anchor consistency failed";
inline constexpr const char* kLlfPerFrameRoundtrip = "LLF per-frame anchor roundtrip failed";
inline constexpr const char* kLlfRollEndpointProbe = "nonfinite LLF anchor endpoint probe";
inline constexpr const char* kLlfRollLowExtension = "LLF neutral outside invertible roll low extension";
inline constexpr const char* kLlfRollHighExtension = "LLF neutral outside invertible roll high extension";
inline constexpr const char* kLlfRollBounded = "LLF neutral outside bounded roll Apply mapping";
inline constexpr const char* kLlfRollForwardProbe = "nonfinite LLF anchor forward probe";
inline constexpr const char* kLlfRollRoundtrip = "LLF anchor roundtrip failed";
inline constexpr const char* kLlfAnchorsNotOrdered = "LLF density anchors are not ordered";

// The normalised ADX10 codes (1 x 3, CV_32FC3) of the greys 0.045, 0.18 and
// 0.72 of linear ACEScg. Throws std::invalid_argument "invalid LLF controls"
// unless both strengths are finite and within the LLF's largest magnitude,
// and what the OCIO conversion throws.
cv::Mat ComputeLlfProbeCodes(const std::string& ocioConfig, float shadowStrength, float highlightStrength);

// The request with sigma 0.06 and no field; throws std::runtime_error
// "invalid LLF calibrated density anchors" for parameters the LLF refuses.
DensityLlfRequest MakeDensityLlfRequest(const std::array<float, 3>& anchors, float shadowStrength,
                                        float highlightStrength);

// The per-frame model's neutral balance at axis position x of the model
// values v: (v_R kBase_R / kr(x), v_G kBase_G, v_B kBase_B / kb(x)), the
// ratios interpolated between the knots and extended by the end slopes
// (1 without knots); all NaN unless both ratios are finite and positive.
std::array<double, 3> EvaluatePerFrameNeutralBalance(const PerFrameApplyParams& params, const std::array<double, 3>& v,
                                                     double x);

// The normalised codes the roll apply gives a triple of calibrated
// densities (each channel's code depends on its own density only).
std::array<float, 3> ProbeRollApply(const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                    const FilmAnalysisSettings& settings, const AeResult& exposure,
                                    const std::array<double, 3>& calibrated);

// The anchors of each branch (exposed for tests and the field export).
std::array<float, 3> SolvePerFrameLlfAnchors(const PerFrameApplyParams& params, const cv::Mat& probeCodes);
std::array<float, 3> SolveRollLlfAnchors(const RollFrameProfile& profile, const DensityResponseCurve& curve,
                                         const FilmAnalysisSettings& settings, const AeResult& exposure,
                                         const cv::Mat& probeCodes);
std::array<float, 3> SolveBwLlfAnchors(const BwApplyParams& params, const cv::Mat& probeCodes);

// The frame's film apply through `backend`: with the density LLF when
// either strength is non-zero, a precomputed field is given or a field is
// wanted back (the field output, released first, then receives the applied
// delta), else the plain apply of the frame's branch. Returns the backend's
// image (normalised codes, or empty when the backend gave none). Throws
// std::invalid_argument, std::runtime_error (the messages above) or
// std::out_of_range for a frame beyond its branch's records; OCIO errors
// pass unchanged.
cv::Mat SolveLlfAnchors(ApplyBackend& backend, const cv::Mat& transmittance, const FilmApplyState& state, int frame,
                        const FilmAnalysisSettings& settings, const std::string& ocioConfig,
                        const AdjustmentToneParams* adjust, const cv::Mat& precomputedField, float shadowStrength,
                        float highlightStrength, cv::Mat* fieldOut);

}  // namespace vell
