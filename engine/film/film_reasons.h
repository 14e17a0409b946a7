// The reason texts the film layer writes into its results and errors: one
// list for the whole layer. Callers compare them as text, so a text never
// changes once it has shipped; add a new one instead.
#pragma once

namespace vell::film_reason {

inline constexpr const char* kNoReliableAnalysisSamples = "no_reliable_analysis_samples";
inline constexpr const char* kInvalidAnalysisSampleMask = "invalid_analysis_sample_mask";
inline constexpr const char* kCancelled = "cancelled";
inline constexpr const char* kFitException = "fit_exception";

}  // namespace vell::film_reason
