// The constants every analysis and fit stage of the film layer reads: film
// base statistics, the fitting core, auto exposure and the code mapping of
// the film applies. One record with these defaults is copied, by value, into
// every fit request and analysis call; nothing changes a copy it was given.
#pragma once

#include <cstdint>

namespace vell {

struct FilmAnalysisSettings {
  // The fitting core's fields. Those named coreNN are not read; NN is the
  // field's position in the record, which stays fixed. The named ones
  // (sampleGridEdge, brightPercentile, minNeutralInlierShare,
  // neutralAxisHypotheses) are explained where they stand; the core also
  // reads referencePercentile as the percent of a frame's and a roll's
  // least dense samples that mark its reference density (dMin).
  float core01 = 1.0f;
  bool lightDetection = true;  // the fitting core's light mask switch
  float referencePercentile = 0.1f;  // percent
  float core04 = 0.25f;
  float core05 = 40.0f;
  float minComponentFraction = 0.0003f;  // of the pixel count
  float core07 = 0.05f;
  std::int32_t core08 = 2;
  float core09 = 0.25f;
  std::int32_t core10 = 4;
  bool baseDetection = true;
  float baseExcessFraction = 0.4f;
  float baseSumMargin = 0.2f;  // density
  float baseSumPercentile = 18.0f;
  float baseGradientPercentile = 55.0f;
  std::int32_t lightMarginPixels = 6;
  float minBaseCoverage = 0.003f;
  float minDirectionCosine = 0.8f;
  float core19 = 50.0f;
  float core20 = 80.0f;
  float core21 = 80.0f;
  float core22 = 75.0f;
  // Percent: a frame's bright extent above its dMin (its anchor and the
  // channel balance kGref) is measured at this percentile.
  float brightPercentile = 97.5f;
  float core24 = 80.0f;
  float core25 = 0.5f;
  float core26 = 0.001f;
  std::int32_t core27 = 100;
  bool core28 = false;
  float core29 = 10.0f;
  std::int32_t core30 = 2500;
  std::int32_t core31 = 5000;
  float core32 = 0.25f;
  // A frame's sample image is a grid of at most this many cells along its
  // longer side, each the mean density of its pixels.
  std::int32_t sampleGridEdge = 64;
  std::int32_t core34 = 12;
  bool core35 = true;
  bool core36 = true;
  float core37 = 0.3f;
  std::int32_t core38 = 64;
  float core39 = 0.48f;
  std::int32_t core40 = 8;
  std::int32_t core41 = 4;
  float core42 = 0.25f;
  std::int32_t core43 = 40;
  // The roll's neutral axis must hold at least this share of the pooled
  // samples, else the roll fit reports "no_neutral_axis".
  float minNeutralInlierShare = 0.003f;
  float core45 = 5.0f;
  float core46 = 95.0f;
  std::int32_t core47 = 64;
  float core48 = 0.8f;
  float core49 = 0.1f;
  float core50 = 1e-6f;
  float core51 = 0.03f;
  float core52 = 0.75f;
  float core53 = 0.25f;
  float core54 = 0.3f;
  // Candidate lines the neutral-axis search scores (more: slower, surer).
  std::int32_t neutralAxisHypotheses = 2500;
  float core56 = 0.75f;
  float core57 = 0.1f;
  float core58 = 0.7f;
  float core59 = 0.75f;
  float core60 = 1.15f;
  bool core61 = false;
  // Auto exposure.
  float aePMin = 95.0f;            // pivot (black code) of the exposure affine
  float aeMidTargetCode = 444.0f;  // code of the mid quantile; skewness centre
  float aeHighTargetCode = 685.0f;
  float aeMidQuantile = 0.5f;
  float aeHighQuantile = 0.95f;
  float aeClipQuantile = 0.999f;  // of the unweighted admitted values
  float aeEdgePercentile = 50.0f;  // gradient percentile below which pixels weigh 0
  float aeBlendLow = 0.0f;         // mid-target weight for strongly positive skew
  float aeBlendHigh = 0.8f;        // mid-target weight for strongly negative skew
  float aeSkewGain = 2e-7f;        // per code cubed
  float aeClipCeiling = 0.99f;     // of full code 1023
  // Code mapping of the film applies: exposure 0 -> code 95, 1 -> code 685.
  float adx10Scale = 590.0f;
  float adx10Offset = 95.0f;
  float densityClipLo = 0.006f;  // copied into the per-frame apply parameters
};

}  // namespace vell
