// The reason texts the film layer writes into its results and errors: one
// list for the whole layer. Callers compare them as text, so a text never
// changes once it has shipped; add a new one instead.
#pragma once

namespace vell::film_reason {

inline constexpr const char* kNoReliableAnalysisSamples = "no_reliable_analysis_samples";

}  // namespace vell::film_reason
