#include "engine/film/roll_model/manual_density_anchors.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Triple = std::array<double, 3>;

ManualAnchorRequest Low(const Triple& low) {
  ManualAnchorRequest pair;
  pair.low = low;
  pair.hasLow = true;
  return pair;
}

ManualAnchorRequest High(const Triple& high) {
  ManualAnchorRequest pair;
  pair.high = high;
  pair.hasHigh = true;
  return pair;
}

ManualAnchorRequest Both(const Triple& low, const Triple& high) {
  ManualAnchorRequest pair = Low(low);
  pair.high = high;
  pair.hasHigh = true;
  return pair;
}

// A request of `n` frames with uniform samples at `density` and floor shifts
// 0.1, 0.2, ...; the base density is each frame's smallest value.
AnchorFitRequest Request(std::size_t n, double density = 0.3) {
  AnchorFitRequest request;
  for (std::size_t i = 0; i < n; ++i) {
    RollFrameStat frame;
    frame.samples = cv::Mat(8, 8, CV_64FC3, cv::Scalar(density, density + 0.1, density + 0.2));
    frame.floorShift = 0.1 * static_cast<double>(i + 1);
    request.frames.push_back(frame);
  }
  request.statistics.tailPercentile = 0.0;
  request.statistics.framePercentile = 0.0;
  return request;
}

// A valid automatic two-point model from dMin (0.2, 0.3, 0.4) with spans
// (1, 1.2, 1.4), trained on 12 frames, with profiles that the solve resets.
RollFilmModel Automatic(std::size_t frames) {
  RollFilmModel model;
  model.valid = true;
  model.globalDMin = {0.21, 0.31, 0.41};
  model.curve.responseModelVersion = 3;
  model.curve.dMin = {0.2, 0.3, 0.4};
  model.curve.xR = model.curve.xG = model.curve.xB = {0.0f, 1.2f};
  model.curve.densityR = {0.0f, 1.0f};
  model.curve.densityG = {0.0f, 1.2f};
  model.curve.densityB = {0.0f, 1.4f};
  model.curve.exposureAxisHigh = 1.2f;
  model.curve.trainCount = 12;
  model.profiles.resize(frames);
  for (RollFrameProfile& profile : model.profiles) profile.kRegGref = {1.2f, 1.0f, 0.8f};
  model.versionText = "automatic";
  return model;
}

// A fitted (version 5) automatic model with three knots per channel.
RollFilmModel FittedAutomatic(std::size_t frames) {
  RollFilmModel model = Automatic(frames);
  model.curve.responseModelVersion = 5;
  model.curve.xR = model.curve.xG = model.curve.xB = {0.0f, 0.5f, 1.5f};
  model.curve.densityR = {0.0f, 0.4f, 1.0f};
  model.curve.densityG = {0.0f, 0.5f, 1.2f};
  model.curve.densityB = {0.0f, 0.6f, 1.4f};
  return model;
}

void ExpectTwoPoint(const DensityResponseCurve& curve, const Triple& low, const Triple& high, std::uint32_t train,
                    float offset) {
  EXPECT_EQ(curve.responseModelVersion, 3u);
  EXPECT_EQ(curve.dMin, low);
  const double j = std::cbrt((high[0] - low[0]) * (high[1] - low[1]) * (high[2] - low[2]));
  const std::vector<float>* x[3] = {&curve.xR, &curve.xG, &curve.xB};
  const std::vector<float>* d[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
  for (std::size_t c = 0; c < 3; ++c) {
    ASSERT_EQ(x[c]->size(), 2u);
    ASSERT_EQ(d[c]->size(), 2u);
    EXPECT_EQ((*x[c])[0], 0.0f);
    EXPECT_NEAR((*x[c])[1], j, 1e-6);
    EXPECT_EQ((*d[c])[0], 0.0f);
    EXPECT_NEAR((*d[c])[1], high[c] - low[c], 1e-6);
  }
  EXPECT_EQ(curve.exposureAxisLow, 0.0f);
  EXPECT_NEAR(curve.exposureAxisHigh, j, 1e-6);
  EXPECT_EQ(curve.trainCount, train);
  EXPECT_EQ(curve.transmittanceOffset, offset);
}

TEST(ManualDensityAnchors, TwoAnchorCurve) {
  // Spans 1, 4 and 16: J = 4.
  std::optional<DensityResponseCurve> curve = BuildTwoAnchorCurve({0.1, 0.2, 0.3}, {1.1, 4.2, 16.3}, 7, 0.01f);
  ASSERT_TRUE(curve);
  ExpectTwoPoint(*curve, {0.1, 0.2, 0.3}, {1.1, 4.2, 16.3}, 7, 0.01f);
  EXPECT_NEAR(curve->exposureAxisHigh, 4.0f, 1e-6f);
  EXPECT_EQ(curve->principalAxis, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));

  const std::pair<const char*, std::pair<Triple, Triple>> refused[] = {
      {"low above high", {{0.5, 0.2, 0.3}, {0.4, 1.0, 1.0}}},
      {"span at the minimum", {{0.0, 0.0, 0.0}, {0.00001, 1.0, 1.0}}},
      {"NaN", {{kNaN, 0.0, 0.0}, {1.0, 1.0, 1.0}}},
      {"beyond float", {{0.0, 0.0, 0.0}, {1.0, 1e39, 1.0}}},
      {"span beyond float", {{-3e38, 0.0, 0.0}, {3e38, 1.0, 1.0}}},
  };
  for (const auto& [name, anchors] : refused) {
    EXPECT_FALSE(BuildTwoAnchorCurve(anchors.first, anchors.second, 0, 0.0f)) << name;
  }
  EXPECT_TRUE(BuildTwoAnchorCurve({0.0, 0.0, 0.0}, {0.00002, 1.0, 1.0}, 0, 0.0f));
}

TEST(ManualDensityAnchors, OnlyARollDmaxOnATwoPointAutomaticModel) {
  const FilmFitResult result =
      SolveManualDensityAnchors(Request(3), Automatic(3), High({2.0, 2.5, 3.0}), {}, 0.02f);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(result.method, "manual_density_anchors_v1");
  EXPECT_EQ(result.detector, "none");
  const RollFilmModel& model = result.model;
  EXPECT_TRUE(model.valid);
  // From the automatic dMin to the pick; the training count is kept.
  ExpectTwoPoint(model.curve, {0.2, 0.3, 0.4}, {2.0, 2.5, 3.0}, 12, 0.02f);
  EXPECT_EQ(model.globalDMin, (Triple{0.2, 0.3, 0.4}));
  EXPECT_EQ(model.versionText, "automatic");
  ASSERT_EQ(model.profiles.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(model.profiles[i].kRegGref, (std::array<float, 3>{1.0f, 1.0f, 1.0f})) << i;
    EXPECT_EQ(model.profiles[i].floorShift, static_cast<float>(0.1 * static_cast<double>(i + 1))) << i;
  }
  ASSERT_EQ(model.frameCurvesV1.size(), 3u);
  for (const auto& frameCurve : model.frameCurvesV1) EXPECT_FALSE(frameCurve);
}

TEST(ManualDensityAnchors, OnlyFrameAnchorsKeepTheAutomaticRollCurve) {
  const RollFilmModel automatic = FittedAutomatic(2);
  std::vector<ManualAnchorRequest> frames(4);
  frames[1] = High({1.5, 1.8, 2.1});
  frames[3] = Both({0.25, 0.35, 0.45}, {1.0, 1.1, 1.2});
  const FilmFitResult result = SolveManualDensityAnchors(Request(4), automatic, ManualAnchorRequest{}, frames, 0.5f);
  ASSERT_TRUE(result.ok) << result.reason;
  const RollFilmModel& model = result.model;
  // The roll keeps the fitted curve, with the new offset only.
  EXPECT_EQ(model.curve.responseModelVersion, 5u);
  EXPECT_EQ(model.curve.xR, automatic.curve.xR);
  EXPECT_EQ(model.curve.densityB, automatic.curve.densityB);
  EXPECT_EQ(model.curve.transmittanceOffset, 0.5f);
  EXPECT_EQ(model.globalDMin, automatic.globalDMin);
  // Four profiles (two new), no floor shift under a fitted model.
  ASSERT_EQ(model.profiles.size(), 4u);
  for (const RollFrameProfile& profile : model.profiles) {
    EXPECT_EQ(profile.floorShift, 0.0f);
    EXPECT_EQ(profile.kRegGref, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
  }
  ASSERT_EQ(model.frameCurvesV1.size(), 4u);
  EXPECT_FALSE(model.frameCurvesV1[0]);
  EXPECT_FALSE(model.frameCurvesV1[2]);
  // Frame 1 completes its low anchor from the automatic dMin; its high
  // anchor from the automatic model would be dMin + (1, 1.2, 1.4).
  ASSERT_TRUE(model.frameCurvesV1[1]);
  ExpectTwoPoint(*model.frameCurvesV1[1], {0.2, 0.3, 0.4}, {1.5, 1.8, 2.1}, 12, 0.5f);
  ASSERT_TRUE(model.frameCurvesV1[3]);
  ExpectTwoPoint(*model.frameCurvesV1[3], {0.25, 0.35, 0.45}, {1.0, 1.1, 1.2}, 12, 0.5f);

  // A frame's dmin alone takes the automatic high anchor.
  frames.assign(4, ManualAnchorRequest{});
  frames[0] = Low({0.1, 0.1, 0.1});
  const FilmFitResult lowOnly = SolveManualDensityAnchors(Request(4), automatic, ManualAnchorRequest{}, frames, 0.0f);
  ASSERT_TRUE(lowOnly.ok);
  ExpectTwoPoint(*lowOnly.model.frameCurvesV1[0], {0.1, 0.1, 0.1}, {1.2, 1.5, 1.8}, 12, 0.0f);
}

TEST(ManualDensityAnchors, BaseDensityCompletesTheRollDmin) {
  // No usable automatic model: the roll's dmin is its base density, from
  // the frames whose samples are all finite (frame 1 has a NaN and frame 2
  // is not selected), each frame's smallest value, median over frames.
  AnchorFitRequest request = Request(4, 0.3);
  request.frames[1].samples.setTo(cv::Scalar(0.1, 0.1, 0.1));
  request.frames[1].samples.at<cv::Vec3d>(3, 3)[2] = kNaN;
  request.frames[2].samples.setTo(cv::Scalar(0.0, 0.0, 0.0));
  request.frames[3].samples.setTo(cv::Scalar(0.5, 0.6, 0.7));
  request.restrictToSelection = true;
  request.selectedFrames = {0, 1, 3};
  RollFilmModel invalid = Automatic(0);
  invalid.valid = false;
  const FilmFitResult result = SolveManualDensityAnchors(request, invalid, High({2.0, 2.0, 2.0}), {}, 0.0f);
  ASSERT_TRUE(result.ok) << result.reason;
  const Triple base{0.4, 0.5, 0.6};  // halfway between frames 0 and 3
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(result.model.globalDMin[c], base[c], 1e-12) << c;
  EXPECT_EQ(result.model.curve.trainCount, 0u);  // nothing to inherit
  EXPECT_NEAR(result.model.curve.densityR[1], 1.6f, 1e-6f);
  // The profiles keep each frame's floor shift under a two-point model.
  ASSERT_EQ(result.model.profiles.size(), 4u);
  EXPECT_EQ(result.model.profiles[3].floorShift, 0.4f);
  EXPECT_TRUE(result.model.valid);
}

TEST(ManualDensityAnchors, EveryFailureHasItsReasonAndTheDefaultModel) {
  RollFilmModel invalid = Automatic(2);
  invalid.valid = false;
  RollFilmModel versionOne = Automatic(2);
  versionOne.curve.responseModelVersion = 1;
  RollFilmModel threeKnots = Automatic(2);
  threeKnots.curve.densityG = {0.0f, 0.5f, 1.2f};
  RollFilmModel oneKnot = FittedAutomatic(2);
  oneKnot.curve.densityB = {1.4f};
  RollFilmModel nanBase = Automatic(2);
  nanBase.curve.dMin[1] = kNaN;
  RollFilmModel hugeBase = Automatic(2);
  hugeBase.curve.dMin[2] = 1e39;
  AnchorFitRequest nanShift = Request(2);
  nanShift.frames[1].floorShift = kNaN;
  AnchorFitRequest hugeShift = Request(2);
  hugeShift.frames[0].floorShift = 1e39;
  AnchorFitRequest noSamples = Request(2);
  for (RollFrameStat& frame : noSamples.frames) frame.samples.release();
  AnchorFitRequest badPercentile = Request(2);
  badPercentile.statistics.framePercentile = 101.0;

  const ManualAnchorRequest none;
  const ManualAnchorRequest rollHigh = High({2.0, 2.0, 2.0});
  struct Case {
    const char* name;
    AnchorFitRequest request;
    RollFilmModel automatic;
    ManualAnchorRequest roll;
    std::vector<ManualAnchorRequest> frames;
    float offset;
    const char* reason;
  };
  const Case cases[] = {
      {"no frames", Request(0), Automatic(0), rollHigh, {}, 0.0f, "invalid_manual_anchor_request"},
      {"one pair short", Request(2), Automatic(2), none, {High({2, 2, 2})}, 0.0f, "invalid_manual_anchor_request"},
      {"negative offset", Request(2), Automatic(2), rollHigh, {}, -0.01f, "invalid_manual_anchor_request"},
      {"NaN offset", Request(2), Automatic(2), rollHigh, {}, std::numeric_limits<float>::quiet_NaN(),
       "invalid_manual_anchor_request"},
      {"version 1", Request(2), versionOne, rollHigh, {}, 0.0f, "invalid_automatic_anchor_model"},
      {"version 3 with three knots", Request(2), threeKnots, rollHigh, {}, 0.0f, "invalid_automatic_anchor_model"},
      {"version 5 with one knot", Request(2), oneKnot, rollHigh, {}, 0.0f, "invalid_automatic_anchor_model"},
      {"NaN automatic base", Request(2), nanBase, rollHigh, {}, 0.0f, "invalid_automatic_anchor_model"},
      {"automatic base beyond float", Request(2), hugeBase, rollHigh, {}, 0.0f, "invalid_automatic_anchor_model"},
      {"no dmax to complete", Request(2), invalid, Low({0.1, 0.1, 0.1}), {}, 0.0f, "automatic_anchor_unavailable"},
      {"no frame for the base", noSamples, invalid, rollHigh, {}, 0.0f, "automatic_anchor_unavailable"},
      {"bad percentile for the base", badPercentile, invalid, rollHigh, {}, 0.0f, "automatic_anchor_unavailable"},
      {"frame pick without a roll dmax", Request(2), invalid, none, {High({2, 2, 2}), none}, 0.0f,
       "automatic_anchor_unavailable"},
      {"roll low above high", Request(2), Automatic(2), Both({0.5, 0.5, 0.5}, {1.0, 0.4, 1.0}), {}, 0.0f,
       "invalid_roll_anchor_span"},
      {"roll dmax below the automatic dmin", Request(2), Automatic(2), High({2.0, 0.3, 2.0}), {}, 0.0f,
       "invalid_roll_anchor_span"},
      {"NaN floor shift", nanShift, Automatic(2), rollHigh, {}, 0.0f, "invalid_frame_floor_shift"},
      {"floor shift beyond float", hugeShift, FittedAutomatic(2), rollHigh, {}, 0.0f, "invalid_frame_floor_shift"},
      {"frame dmax below the roll dmin", Request(2), Automatic(2), none, {none, High({0.1, 2.0, 2.0})}, 0.0f,
       "invalid_frame_anchor_span"},
  };
  for (const Case& c : cases) {
    const FilmFitResult result = SolveManualDensityAnchors(c.request, c.automatic, c.roll, c.frames, c.offset);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    EXPECT_EQ(result.method, "manual_density_anchors_v1") << c.name;
    EXPECT_EQ(result.detector, "none") << c.name;
    // Nothing of a half-built model.
    EXPECT_FALSE(result.model.valid) << c.name;
    EXPECT_TRUE(result.model.profiles.empty()) << c.name;
    EXPECT_TRUE(result.model.frameCurvesV1.empty()) << c.name;
    EXPECT_TRUE(result.model.versionText.empty()) << c.name;
    EXPECT_EQ(result.model.curve.responseModelVersion, 1u) << c.name;
  }
}

TEST(ManualDensityAnchors, WithoutAnyPickTheAutomaticModelComesBack) {
  RollFilmModel invalid = Automatic(2);
  invalid.valid = false;
  const std::vector<std::vector<ManualAnchorRequest>> noPicks = {{}, {ManualAnchorRequest{}, ManualAnchorRequest{}}};
  for (const auto& frames : noPicks) {
    FilmFitResult result = SolveManualDensityAnchors(Request(2), invalid, ManualAnchorRequest{}, frames, 0.0f);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "automatic_model_unavailable");
    EXPECT_EQ(result.method, "manual_density_anchors_v1");
    EXPECT_FALSE(result.model.valid);
    EXPECT_EQ(result.model.versionText, "automatic");
    EXPECT_EQ(result.model.globalDMin, invalid.globalDMin);
    EXPECT_EQ(result.model.profiles[0].kRegGref, invalid.profiles[0].kRegGref);

    // A valid one comes back as it is, offset and profiles untouched, even
    // for a request the solve would refuse.
    result = SolveManualDensityAnchors(Request(0), Automatic(2), ManualAnchorRequest{}, frames, -1.0f);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.reason, "");
    EXPECT_EQ(result.model.curve.transmittanceOffset, 0.0f);
    EXPECT_EQ(result.model.profiles[1].kRegGref, (std::array<float, 3>{1.2f, 1.0f, 0.8f}));
  }
}

}  // namespace
}  // namespace vell
