#include "engine/film/per_frame/per_frame_film_base.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/analysis/film_base_statistics.h"
#include "engine/film/film_analysis_settings.h"
#include "tests/engine/film/per_frame/negative_frame_fixture.h"

namespace vell {
namespace {

using testing::DensityOf;
using testing::NegativeFrame;
using testing::TransmittanceOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 240 x 160 frames cropped by 12.5 % on every side: the picture is the
// interior (30, 20) to (210, 140), the unexposed band around it is 20 rows
// deep at the top and bottom and 30 columns at the sides.
constexpr int kWidth = 240;
constexpr int kHeight = 160;
const cv::Rect kInterior(30, 20, 180, 120);
constexpr CropInsets kInsets{12.5f, 12.5f, 12.5f, 12.5f};

// Clean film base in the four corners (what the statistics find), a denser
// unexposed band along every edge and a denser busy picture.
const RgbSample kCornerBase{0.25f, 0.45f, 0.65f};
const RgbSample kBand{0.55f, 0.75f, 0.95f};

NegativeFrame CleanBaseFrame() {
  NegativeFrame frame(kWidth, kHeight, kBand);
  frame.Fill(cv::Rect(0, 0, kWidth, kHeight), kBand, 0.005f, 3);
  const cv::Rect corners[] = {{0, 0, 30, 20}, {210, 0, 30, 20}, {0, 140, 30, 20}, {210, 140, 30, 20}};
  unsigned seed = 5;
  for (const cv::Rect& corner : corners) frame.Fill(corner, kCornerBase, 0.01f, seed++);
  frame.Busy(kInterior, {kBand[0] + 0.35f, kBand[1] + 0.35f, kBand[2] + 0.35f}, {0.6f, 0.6f, 0.6f});
  return frame;
}

void ExpectDensity(const RgbSample& actual, const RgbSample& expected, float tolerance, const std::string& what) {
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
}

TEST(PerFrameFilmBase, CleanBorderBandRefinesTheStatisticsEstimate) {
  const NegativeFrame frame = CleanBaseFrame();
  const FilmBaseStatistics statistics = ComputeFilmBaseStatistics(frame.image(), FilmAnalysisSettings{});
  ASSERT_TRUE(statistics.clean) << "fixture: the corners are clean film base";
  ExpectDensity({static_cast<float>(statistics.baseDensity[0]), static_cast<float>(statistics.baseDensity[1]),
                 static_cast<float>(statistics.baseDensity[2])},
                kCornerBase, 0.01f, "statistics");

  const FilmBaseEstimate estimate = MeasurePerFrameFilmBase(frame.image(), kInsets, {}, 0.0f);
  ASSERT_TRUE(estimate.present);
  ExpectDensity(estimate.density, kBand, 0.01f, "refined");
}

TEST(PerFrameFilmBase, NegativeDensitiesKeepOneScale) {
  // Clear red specks (transmittance 1.6, density -0.2) make the statistics
  // lift every density by 0.2; the estimate must come back unlifted, both
  // unrefined (rotated crop) and refined against the unlifted edge bands.
  NegativeFrame frame = CleanBaseFrame();
  const cv::Vec3f clearRed(1.6f, TransmittanceOf(1.5f), TransmittanceOf(1.7f));
  frame.Transmittance(cv::Rect(100, 60, 4, 4), clearRed);
  const FilmBaseStatistics statistics = ComputeFilmBaseStatistics(frame.image(), FilmAnalysisSettings{});
  ASSERT_TRUE(statistics.clean);
  ASSERT_NEAR(statistics.densityShift, -DensityOf(1.6f), 1e-4);

  const FilmBaseEstimate rotated = MeasurePerFrameFilmBase(frame.image(), kInsets, {}, 0.5f);
  ASSERT_TRUE(rotated.present);
  ExpectDensity(rotated.density, kCornerBase, 0.01f, "unrefined");
  const FilmBaseEstimate refined = MeasurePerFrameFilmBase(frame.image(), kInsets, {}, 0.0f);
  ASSERT_TRUE(refined.present);
  ExpectDensity(refined.density, kBand, 0.01f, "refined");
}

TEST(PerFrameFilmBase, ImplausibleCropGivesTheUnrefinedEstimate) {
  const NegativeFrame clean = CleanBaseFrame();
  // Without clean base the same crops give nothing at all.
  NegativeFrame bare(kWidth, kHeight, kBand);
  bare.Busy(cv::Rect(0, 0, kWidth, kHeight), {0.6f, 0.8f, 1.0f}, {0.6f, 0.6f, 0.6f});

  struct Case {
    const char* name;
    CropInsets insets;
    float angle;
    bool refined;
  };
  const Case cases[] = {
      {"unrotated", kInsets, 0.0f, true},
      {"angle exactly 0.001", kInsets, 0.001f, true},
      {"angle above 0.001", kInsets, 0.0011f, false},
      {"negative angle", kInsets, -0.002f, false},
      {"angle not finite", kInsets, kNaN, false},
      {"inset of 100", {12.5f, 12.5f, 100.0f, 12.5f}, 0.0f, false},
      {"negative inset", {12.5f, -1.0f, 12.5f, 12.5f}, 0.0f, false},
      {"inset not finite", {kNaN, 12.5f, 12.5f, 12.5f}, 0.0f, false},
      // Right edge trunc(0.226 * 240) = 54: 24 wide; trunc(0.221 * 240) = 53: 23.
      {"interior 24 wide", {12.5f, 12.5f, 77.4f, 12.5f}, 0.0f, true},
      {"interior 23 wide", {12.5f, 12.5f, 77.9f, 12.5f}, 0.0f, false},
      // Bottom edge trunc(0.276 * 160) = 44: 24 tall; trunc(0.269 * 160) = 43: 23.
      {"interior 24 tall", {12.5f, 12.5f, 12.5f, 72.4f}, 0.0f, true},
      {"interior 23 tall", {12.5f, 12.5f, 12.5f, 73.1f}, 0.0f, false},
  };
  for (const Case& c : cases) {
    const FilmBaseEstimate estimate = MeasurePerFrameFilmBase(clean.image(), c.insets, {}, c.angle);
    ASSERT_TRUE(estimate.present) << c.name;
    ExpectDensity(estimate.density, c.refined ? kBand : kCornerBase, 0.01f, c.name);
    if (!c.refined) {
      EXPECT_FALSE(MeasurePerFrameFilmBase(bare.image(), c.insets, {}, c.angle).present) << c.name;
    }
  }
}

TEST(PerFrameFilmBase, InteriorOfCropInsetsTruncatesEachEdge) {
  EXPECT_EQ(InteriorOfCropInsets(kInsets, {kWidth, kHeight}), kInterior);
  // 10.9 % of 100 is 10.9 -> 10; (1 - 0.051) * 100 = 94.9 -> 94.
  EXPECT_EQ(InteriorOfCropInsets({10.9f, 0.0f, 5.1f, 0.0f}, {100, 50}), cv::Rect(10, 0, 84, 50));
}

// Strip frames: no clean film base (the picture is less dense than the
// unexposed surround, so the statistics find none); the strips above and
// below the crop, and left and right of it, are painted separately.
struct StripDensities {
  cv::Vec3f top;     // transmittances, painted exactly
  cv::Vec3f bottom;
  RgbSample left;
  RgbSample right;
};

NegativeFrame StripFrame(const StripDensities& strips) {
  NegativeFrame frame(kWidth, kHeight, strips.left);
  frame.Fill(cv::Rect(kWidth - 30, 0, 30, kHeight), strips.right);
  frame.Transmittance(cv::Rect(0, 0, kWidth, 20), strips.top);
  frame.Transmittance(cv::Rect(0, 140, kWidth, 20), strips.bottom);
  frame.Busy(kInterior, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f});
  return frame;
}

// Two transmittances whose single-precision densities differ by exactly
// `difference`, the first near density `near` (below 0.125, where single
// precision resolves such differences), and a third, denser than the
// second, whose difference is just above.
struct DensityPair {
  float first = 0.0f;
  float second = 0.0f;
  float secondBeyond = 0.0f;
};

DensityPair FindDensityPair(float near, float difference) {
  float first = TransmittanceOf(near);
  for (int attempt = 0; attempt < 4000; ++attempt, first = std::nextafter(first, 0.0f)) {
    const float d = DensityOf(first);
    float second = TransmittanceOf(d + difference);
    for (int step = 0; step < 32; ++step) second = std::nextafter(second, 1.0f);
    for (int step = 0; step < 64; ++step, second = std::nextafter(second, 0.0f)) {
      if (std::abs(DensityOf(second) - d) != difference) continue;
      float beyond = second;
      while (!(std::abs(DensityOf(beyond) - d) > difference)) beyond = std::nextafter(beyond, 0.0f);
      return {first, second, beyond};
    }
  }
  return {};
}

TEST(PerFrameFilmBase, WithoutCleanBaseTheStripsOutsideTheCropDecide) {
  const DensityPair pair = FindDensityPair(0.1f, 0.12f);
  ASSERT_GT(pair.first, 0.0f) << "no transmittance pair found";
  const struct {
    float top, bottom, bottomBeyond;
  } red{pair.first, pair.second, pair.secondBeyond};
  const float greenT = TransmittanceOf(1.0f);
  const float blueT = TransmittanceOf(1.2f);
  const RgbSample sides{0.5f, 1.3f, 1.5f};
  const RgbSample sideDensities{DensityOf(TransmittanceOf(0.5f)), DensityOf(TransmittanceOf(1.3f)),
                                DensityOf(TransmittanceOf(1.5f))};
  const float dTop = DensityOf(red.top);

  struct Case {
    const char* name;
    float bottomRed;
    RgbSample right;
    bool present;
    RgbSample expected;
  };
  const RgbSample topBottomMean{(dTop + DensityOf(red.bottom)) / 2.0f, DensityOf(greenT), DensityOf(blueT)};
  const Case cases[] = {
      {"top and bottom 0.12 apart agree", red.bottom, {0.7f, 1.3f, 1.5f}, true, topBottomMean},
      {"further apart: left and right", red.bottomBeyond, sides, true, sideDensities},
      {"neither pair agrees", red.bottomBeyond, {0.7f, 1.3f, 1.5f}, false, {}},
  };
  for (const Case& c : cases) {
    const NegativeFrame frame =
        StripFrame({{red.top, greenT, blueT}, {c.bottomRed, greenT, blueT}, sides, c.right});
    ASSERT_FALSE(ComputeFilmBaseStatistics(frame.image(), FilmAnalysisSettings{}).clean) << c.name;
    const FilmBaseEstimate estimate = MeasurePerFrameFilmBase(frame.image(), kInsets, {}, 0.0f);
    ASSERT_EQ(estimate.present, c.present) << c.name;
    if (c.present) ExpectDensity(estimate.density, c.expected, 1e-4f, c.name);
  }
}

TEST(PerFrameFilmBase, StripEstimateNeedsEnoughUniformLines) {
  const RgbSample base{0.3f, 0.5f, 0.7f};
  NegativeFrame frame(100, 60, {1.0f, 1.0f, 1.0f});
  frame.Busy(cv::Rect(0, 0, 100, 60), {0.8f, 0.8f, 0.8f}, {0.8f, 0.8f, 0.8f});
  // Rows 0-8 are film base, the least dense lines; the kept third of 30
  // lines is those nine and one busy line, dropped as 0.15 above them.
  frame.Fill(cv::Rect(0, 0, 100, 9), base);
  const FilmBaseEstimate rows = EstimateStripFilmBase(frame.image(), {0, 0, 100, 30, false}, {});
  ASSERT_TRUE(rows.present);
  ExpectDensity(rows.density, base, 1e-4f, "rows");

  // Three lines of which only `finite` pixels are finite: a line needs more
  // than 11.
  for (const int finite : {12, 11}) {
    NegativeFrame sparse(100, 3, base);
    sparse.Transmittance(cv::Rect(finite, 0, 100 - finite, 3), cv::Vec3f(kNaN, 0.5f, 0.5f));
    EXPECT_EQ(EstimateStripFilmBase(sparse.image(), {0, 0, 100, 3, false}, {}).present, finite == 12) << finite;
  }

  struct Case {
    const char* name;
    StripRect strip;
  };
  const Case absent[] = {
      {"two lines", {0, 0, 100, 2, false}},
      {"lines of 11 pixels", {0, 0, 11, 30, false}},
      {"two columns", {0, 0, 2, 30, true}},
      {"empty strip", {0, 0, 100, 0, false}},
      {"outside the image", {200, 0, 100, 30, false}},
  };
  for (const Case& c : absent) EXPECT_FALSE(EstimateStripFilmBase(frame.image(), c.strip, {}).present) << c.name;
}

// Edge band scans over a busy frame with bands painted along its edges.
NegativeFrame BusyFrame(int width, int height) {
  NegativeFrame frame(width, height, {1.0f, 1.0f, 1.0f});
  frame.Busy(cv::Rect(0, 0, width, height), {0.8f, 0.8f, 0.8f}, {0.8f, 0.8f, 0.8f}, 9);
  return frame;
}

TEST(PerFrameFilmBase, EdgeBandRuns) {
  // 160 rows: runs of at least 5 lines, depths 2 to 26. 240 columns: runs
  // of at least 4 lines, depths 3 to 71.
  const RgbSample a{0.5f, 0.7f, 0.9f};
  const RgbSample step081{0.581f, 0.7f, 0.9f};
  const RgbSample step079{0.579f, 0.7f, 0.9f};
  struct Band {
    cv::Rect area;
    RgbSample density;
  };
  struct Case {
    const char* name;
    std::vector<Band> bands;
    int axis;
    bool farSide;
    std::vector<RgbSample> expected;
  };
  const Case cases[] = {
      {"five lines from depth 2 make a run", {{{0, 0, 240, 7}, a}}, 0, false, {a}},
      {"four lines are too few", {{{0, 0, 240, 6}, a}}, 0, false, {}},
      {"a median 0.081 away starts a new run",
       {{{0, 0, 240, 12}, a}, {{0, 12, 240, 10}, step081}},
       0,
       false,
       {a, step081}},
      // Ten lines at a, four 0.079 away: one run whose median is a.
      {"0.079 away stays in the run", {{{0, 0, 240, 12}, a}, {{0, 12, 240, 4}, step079}}, 0, false, {a}},
      {"bottom band from the far side", {{{0, 150, 240, 10}, a}}, 0, true, {a}},
      {"bottom band not seen from the top", {{{0, 150, 240, 10}, a}}, 0, false, {}},
      {"right band from the far side", {{{230, 0, 10, 160}, a}}, 1, true, {a}},
      {"four columns from depth 3 make a run", {{{0, 0, 7, 160}, a}}, 1, false, {a}},
      {"three columns are too few", {{{0, 0, 6, 160}, a}}, 1, false, {}},
  };
  for (const Case& c : cases) {
    NegativeFrame frame = BusyFrame(240, 160);
    for (const Band& band : c.bands) frame.Fill(band.area, band.density);
    const std::vector<EdgeBandCandidate> found = CollectEdgeBandCandidates(frame.image(), c.axis, c.farSide, {});
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) ExpectDensity(found[i].density, c.expected[i], 1e-4f, c.name);
  }

  // Line medians exactly 0.08 apart in single precision start a new run.
  const DensityPair pair = FindDensityPair(0.1f, 0.08f);
  ASSERT_GT(pair.first, 0.0f) << "no transmittance pair found";
  const float greenT = TransmittanceOf(0.7f);
  const float blueT = TransmittanceOf(0.9f);
  NegativeFrame frame = BusyFrame(240, 160);
  frame.Transmittance(cv::Rect(0, 0, 240, 12), cv::Vec3f(pair.first, greenT, blueT));
  frame.Transmittance(cv::Rect(0, 12, 240, 10), cv::Vec3f(pair.second, greenT, blueT));
  const std::vector<EdgeBandCandidate> split = CollectEdgeBandCandidates(frame.image(), 0, false, {});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].density[0], DensityOf(pair.first));
  EXPECT_EQ(split[1].density[0], DensityOf(pair.second));
}

TEST(PerFrameFilmBase, EdgeLineAtTheUniformThresholdCounts) {
  // 134 columns: 17 trimmed at each end, 100 sampled. Rows whose sampled
  // pixels are 64 at the band density (and 36 far off) sit exactly on the
  // threshold 0.64 and count; 63 do not.
  const RgbSample band{0.5f, 0.7f, 0.9f};
  for (const int uniform : {64, 63}) {
    NegativeFrame frame = BusyFrame(134, 160);
    frame.Fill(cv::Rect(0, 0, 134, 27), {1.2f, 1.4f, 1.6f});
    frame.Fill(cv::Rect(17, 0, uniform, 27), band);
    const std::vector<EdgeBandCandidate> found = CollectEdgeBandCandidates(frame.image(), 0, false, {});
    if (uniform == 64) {
      ASSERT_EQ(found.size(), 1u);
      ExpectDensity(found[0].density, band, 1e-4f, "threshold");
      // Depths 2 to 26, each line 0.64.
      EXPECT_NEAR(found[0].weight, 25 * 0.64f, 1e-4f);
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

// A frame for the refinement itself: bands at the top, bottom, left and
// right with their own densities around a picture of fixed green density.
struct Bands {
  RgbSample top, bottom, left, right;
  float pictureGreen = 1.2f;
};

NegativeFrame BandFrame(const Bands& b) {
  NegativeFrame frame(kWidth, kHeight, b.left);
  frame.Fill(cv::Rect(kWidth - 30, 0, 30, kHeight), b.right);
  frame.Fill(cv::Rect(0, 0, kWidth, 20), b.top);
  frame.Fill(cv::Rect(0, 140, kWidth, 20), b.bottom);
  // Red and blue vary, green does not: the 0.1 quantile of the picture's
  // green is pictureGreen.
  frame.Busy(kInterior, {0.9f, b.pictureGreen, 0.9f}, {0.8f, 0.0f, 0.8f});
  return frame;
}

TEST(PerFrameFilmBase, RefinementTakesTheFirstBestSideBand) {
  // Top and bottom 0.06 apart in red; both side bands lie close to their
  // mean and weigh the same (27 lines, capped at 18): the left one, first
  // in order, decides the median of the triple.
  const RgbSample estimate{0.2f, 0.3f, 0.4f};
  const RgbSample top{0.5f, 0.7f, 0.9f};
  const RgbSample bottom{0.56f, 0.7f, 0.9f};
  const RgbSample nearBottom{0.55f, 0.7f, 0.9f};
  const RgbSample nearTop{0.51f, 0.7f, 0.9f};
  const RgbSample leftFirst =
      RefineFilmBaseFromEdges(BandFrame({top, bottom, nearBottom, nearTop}).image(), kInterior, estimate, {});
  ExpectDensity(leftFirst, nearBottom, 1e-4f, "left near bottom");
  const RgbSample swapped =
      RefineFilmBaseFromEdges(BandFrame({top, bottom, nearTop, nearBottom}).image(), kInterior, estimate, {});
  ExpectDensity(swapped, nearTop, 1e-4f, "left near top");
}

TEST(PerFrameFilmBase, RefinementRejections) {
  // Picture green 0.88: bands must stay below 0.805; the estimate's green is
  // 0.3, so bands must lie above 0.5.
  const RgbSample estimate{0.2f, 0.3f, 0.4f};
  const RgbSample top{0.5f, 0.74f, 0.9f};
  const RgbSample bottom{0.5f, 0.82f, 0.9f};  // pair green 0.78, passes
  struct Case {
    const char* name;
    Bands bands;
    bool refined;
    float green;
  };
  const Case cases[] = {
      {"triple median 0.78 below the picture", {top, bottom, {0.5f, 0.78f, 0.9f}, {0.5f, 0.78f, 0.9f}, 0.88f},
       true, 0.78f},
      // The median of 0.74, 0.82 and 0.84 is 0.82, not below 0.805.
      {"triple median 0.82 too close to the picture", {top, bottom, {0.5f, 0.84f, 0.9f}, {0.5f, 0.84f, 0.9f}, 0.88f},
       false, 0.3f},
      {"pair too far apart", {top, {0.5f, 0.83f, 0.9f}, {0.5f, 0.78f, 0.9f}, {0.5f, 0.78f, 0.9f}, 0.88f}, false, 0.3f},
      {"side band too far from the pair", {top, bottom, {0.5f, 0.9f, 0.9f}, {0.5f, 0.9f, 0.9f}, 0.88f}, false, 0.3f},
      {"pair too close to the estimate", {{0.3f, 0.45f, 0.6f}, {0.3f, 0.46f, 0.6f}, {0.3f, 0.45f, 0.6f},
        {0.3f, 0.45f, 0.6f}, 0.88f}, false, 0.3f},
  };
  for (const Case& c : cases) {
    const RgbSample result = RefineFilmBaseFromEdges(BandFrame(c.bands).image(), kInterior, estimate, {});
    EXPECT_NEAR(result[1], c.green, 1e-4f) << c.name;
    if (!c.refined) ExpectDensity(result, estimate, 0.0f, c.name);
  }
}

TEST(PerFrameFilmBase, CancellationStopsTheStageAndItIsStillTimed) {
  std::vector<std::string> stages;
  std::vector<int> indices;
  EngineCallHooks hooks;
  hooks.isCancelled = [] { return true; };
  hooks.onStageTimed = [&](const char* stage, int index, double) {
    stages.emplace_back(stage);
    indices.push_back(index);
  };
  EXPECT_THROW(MeasurePerFrameFilmBase(CleanBaseFrame().image(), kInsets, hooks, 0.0f), FilmFitCancelled);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0], "per_frame_film_base");
  EXPECT_EQ(indices[0], -1);

  // Timed once on a normal run too.
  hooks.isCancelled = [] { return false; };
  MeasurePerFrameFilmBase(CleanBaseFrame().image(), kInsets, hooks, 0.0f);
  EXPECT_EQ(stages.size(), 2u);
}

}  // namespace
}  // namespace vell
