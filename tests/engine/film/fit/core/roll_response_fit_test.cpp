#include "engine/film/fit/core/roll_response_fit.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/film/apply/film_response_apply.h"
#include "engine/film/fit/film_fit_backend.h"
#include "foundation/threads/parallel_rows.h"

namespace vell::fit_core {
namespace {

// A hand-made negative, unlike any simulator: each channel's density is a
// base plus a soft-toed line in log exposure with its own contrast, the
// light tints every channel's exposure, and the dyes leak a little into
// their neighbours.
struct ToyFilm {
  std::array<double, 3> base{0.25, 0.55, 0.95};
  std::array<double, 3> gamma{0.62, 0.58, 0.66};
  std::array<double, 3> tint{-0.05, 0.0, 0.12};  // log10 exposure of the light per channel
  std::array<double, 3> Density(const std::array<double, 3>& reflectance, double ev) const {
    std::array<double, 3> layer{};
    for (int c = 0; c < 3; ++c) {
      const double x = std::log10(reflectance[c]) + tint[c] + ev * 0.30103 + 1.6;
      // Soft toe: softplus in log exposure.
      layer[c] = gamma[c] * 0.25 * std::log1p(std::exp(x / 0.25));
    }
    return {base[0] + layer[0] + 0.05 * layer[1], base[1] + layer[1] + 0.04 * layer[0] + 0.06 * layer[2],
            base[2] + layer[2] + 0.08 * layer[1]};
  }
};

constexpr int kGreys = 10;

double GreyReflectance(int i) { return 0.03 * std::pow(30.0, i / double(kGreys - 1)); }

// One frame's 40 x 30 sample grid: a row of grey blocks, colour blocks and a
// large background of one warm colour with a gentle texture, and a little
// noise.
RollFrameStat Frame(const ToyFilm& film, double ev, std::uint32_t seed) {
  RollFrameStat stat;
  cv::Mat m(30, 40, CV_64FC3);
  cv::RNG rng(seed);
  const std::array<std::array<double, 3>, 8> colours{{{0.45, 0.2, 0.1},
                                                      {0.1, 0.35, 0.12},
                                                      {0.12, 0.15, 0.5},
                                                      {0.6, 0.5, 0.1},
                                                      {0.5, 0.15, 0.4},
                                                      {0.1, 0.4, 0.45},
                                                      {0.35, 0.25, 0.18},
                                                      {0.2, 0.28, 0.35}}};
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) {
      std::array<double, 3> r{};
      if (y < 5) {
        const double g = GreyReflectance(std::min(x / 4, kGreys - 1));
        r = {g, g, g};
      } else if (y < 10) {
        r = colours[static_cast<std::size_t>(x / 5)];
      } else {
        const double k = 0.6 + 0.15 * std::sin(x * 0.7) * std::cos(y * 0.45);
        r = {0.3 * k, 0.26 * k, 0.1 * k};
      }
      const auto d = film.Density(r, ev);
      for (int c = 0; c < 3; ++c) m.at<cv::Vec3d>(y, x)[c] = d[static_cast<std::size_t>(c)] + rng.gaussian(0.003);
    }
  }
  stat.samples = m;
  return stat;
}

RollFitRequest Roll(const std::vector<double>& evs) {
  RollFitRequest request;
  const ToyFilm film;
  std::uint32_t seed = 1;
  for (const double ev : evs) request.frames.push_back(Frame(film, ev, seed++));
  return request;
}

// The exposures of a grey through the frame's curve, channel by channel.
std::array<double, 3> ExposureOfGrey(const RollFilmModel& model, std::size_t frame, double reflectance, double ev) {
  const ToyFilm film;
  const auto d = film.Density({reflectance, reflectance, reflectance}, ev);
  const DensityResponseCurve& curve = FrameResponseCurve(model, frame);
  const RollFrameProfile& p = model.profiles[frame];
  const std::array<const std::vector<float>*, 3> knots{&curve.densityR, &curve.densityG, &curve.densityB};
  const std::array<const std::vector<float>*, 3> values{&curve.xR, &curve.xG, &curve.xB};
  std::array<double, 3> e{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double x = p.kRegGref[c] * (d[c] + p.floorShift - curve.dMin[c]);
    e[c] = LookupResponseCurve(*knots[c], *values[c], x);
  }
  return e;
}

TEST(RollResponseFit, GreysComeOutNeutralOnEveryFrame) {
  const std::vector<double> evs{-1.0, -0.3, 0.4, 1.1};
  const RollFitRequest request = Roll(evs);
  const RollFilmModel model = FitRollResponse(request, {}, CoreFitConstants{}, {});
  ASSERT_TRUE(model.valid) << model.versionText;
  EXPECT_EQ(model.versionText, kRollResponseVersion);
  EXPECT_EQ(model.curve.responseModelVersion, 5u);
  EXPECT_EQ(model.profiles.size(), request.frames.size());
  EXPECT_EQ(model.curve.trainCount, 4u * 40u * 30u);
  EXPECT_GT(model.curve.explainedVariance, 0.5f);
  EXPECT_LE(model.curve.explainedVariance, 1.0f);
  ASSERT_EQ(model.frameCurvesV1.size(), request.frames.size());
  for (std::size_t f = 0; f < evs.size(); ++f) {
    ASSERT_TRUE(model.frameCurvesV1[f].has_value());
    for (int i = 1; i < kGreys - 1; ++i) {
      const auto e = ExposureOfGrey(model, f, GreyReflectance(i), evs[f]);
      // 0.01 of the exposure scale is about 6 code values.
      EXPECT_NEAR(e[0], e[1], 0.01) << "frame " << f << " grey " << i;
      EXPECT_NEAR(e[2], e[1], 0.01) << "frame " << f << " grey " << i;
    }
    // Greys keep their order.
    EXPECT_LT(ExposureOfGrey(model, f, GreyReflectance(2), evs[f])[1],
              ExposureOfGrey(model, f, GreyReflectance(6), evs[f])[1]);
  }
  // The frames' curves put the same grey at nearly the same exposure
  // whatever the frame's exposure (the auto exposure works from one scale).
  const double low = ExposureOfGrey(model, 0, GreyReflectance(5), evs[0])[1];
  const double high = ExposureOfGrey(model, 3, GreyReflectance(5), evs[3])[1];
  EXPECT_NEAR(low, high, 0.1);
}

TEST(RollResponseFit, OneFrameFitsAndSelectionsPickFrames) {
  const RollFitRequest one = Roll({0.0});
  const RollFilmModel model = FitRollResponse(one, {}, CoreFitConstants{}, {});
  ASSERT_TRUE(model.valid) << model.versionText;
  const auto e = ExposureOfGrey(model, 0, GreyReflectance(4), 0.0);
  EXPECT_NEAR(e[0], e[1], 0.01);
  EXPECT_NEAR(e[2], e[1], 0.01);

  // Frames outside the request are ignored; a frame left out gets a
  // profile but is not pooled.
  RollFitRequest request = Roll({-0.5, 0.5});
  const RollFilmModel picked = FitRollResponse(request, {1, 7, -2}, CoreFitConstants{}, {});
  ASSERT_TRUE(picked.valid);
  EXPECT_EQ(picked.profiles.size(), 2u);
  EXPECT_EQ(picked.profiles[0].candidateCount, 0u);
  EXPECT_EQ(picked.profiles[1].candidateCount, 1200u);
}

TEST(RollResponseFit, UnusableRollsAreInvalidWithAReason) {
  struct Case {
    const char* name;
    RollFitRequest request;
    const char* reason;
  };
  RollFitRequest blank;  // unexposed film: base density everywhere
  RollFitRequest clipped;  // bare light: zero density everywhere
  for (int f = 0; f < 3; ++f) {
    RollFrameStat b;
    b.samples = cv::Mat(30, 40, CV_64FC3, cv::Scalar(0.25, 0.55, 0.95));
    blank.frames.push_back(b);
    RollFrameStat c;
    c.samples = cv::Mat(30, 40, CV_64FC3, cv::Scalar::all(0.0));
    clipped.frames.push_back(c);
  }
  RollFitRequest empty;
  empty.frames.resize(2);
  RollFitRequest nonFinite;
  RollFrameStat n;
  n.samples = cv::Mat(4, 4, CV_64FC3, cv::Scalar::all(std::nan("")));
  nonFinite.frames.push_back(n);
  const Case cases[] = {
      {"no frames", RollFitRequest{}, "no_usable_frames"},
      {"frames without samples", empty, "no_usable_frames"},
      {"no finite sample", nonFinite, "no_usable_frames"},
      {"blank frames", blank, "no_density_range"},
      {"clipped frames", clipped, "no_density_range"},
  };
  for (const Case& c : cases) {
    const RollFilmModel model = FitRollResponse(c.request, {}, CoreFitConstants{}, {});
    EXPECT_FALSE(model.valid) << c.name;
    EXPECT_EQ(model.versionText, c.reason) << c.name;
  }
  // Through the backend: the reason, method "cpu".
  RollFitRequest request;
  request.frames = clipped.frames;
  const FilmFitResult result = CpuFilmFitBackend().FitRollModel(request, {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "no_density_range");
  EXPECT_EQ(result.method, "cpu");
}

TEST(RollResponseFit, SameRollSameModelBitForBit) {
  const RollFitRequest request = Roll({-0.8, 0.0, 0.9});
  const RollFilmModel a = FitRollResponse(request, {}, CoreFitConstants{}, {});
  const RollFilmModel b = FitRollResponse(request, {}, CoreFitConstants{}, {});
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.curve.densityR, b.curve.densityR);
  EXPECT_EQ(a.curve.densityB, b.curve.densityB);
  EXPECT_EQ(a.curve.xG, b.curve.xG);
  EXPECT_EQ(a.globalDMin, b.globalDMin);
  EXPECT_EQ(a.frameCurvesV1[2]->xR, b.frameCurvesV1[2]->xR);
  EXPECT_EQ(a.curve.explainedVariance, b.curve.explainedVariance);
}

// The toy frames as the transmittance a camera would see (each sample a
// 4 x 4 block of pixels), converted as the program does: the frame
// statistics of every frame spread over `threads` bands, then the roll fit.
FilmFitResult ProgramRoad(const std::vector<double>& evs, int threads) {
  const RollFitRequest toy = Roll(evs);
  std::vector<cv::Mat> images;
  for (const RollFrameStat& frame : toy.frames) {
    cv::Mat large;
    cv::resize(frame.samples, large, {}, 4.0, 4.0, cv::INTER_NEAREST);
    cv::Mat t;
    cv::exp(large * -std::log(10.0), t);
    cv::Mat image;
    t.convertTo(image, CV_32FC3);
    images.push_back(image);
  }
  CpuFilmFitBackend backend;
  RollFitRequest request;
  request.frames.resize(images.size());
  ParallelRows(static_cast<int>(images.size()), threads, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      PerFrameFitRequest perFrame;
      perFrame.analysisImage = images[static_cast<std::size_t>(i)];
      request.frames[static_cast<std::size_t>(i)] = backend.FitPerFrameModel(perFrame, {}).frameStat;
    }
  });
  return backend.FitRollModel(request, {});
}

TEST(RollResponseFit, TheProgramRoadGivesOneModelWhateverTheThreadCount) {
  const std::vector<double> evs{-1.0, -0.2, 0.5, 1.2};
  const FilmFitResult one = ProgramRoad(evs, 1);
  const FilmFitResult many = ProgramRoad(evs, static_cast<int>(evs.size()));
  ASSERT_TRUE(one.ok) << one.reason;
  EXPECT_EQ(one.method, "cpu");
  EXPECT_EQ(one.model.versionText, kRollResponseVersion);
  EXPECT_GT(one.model.curve.trainCount, 0u);
  EXPECT_GT(one.model.curve.explainedVariance, 0.0f);
  ASSERT_TRUE(many.ok);
  const DensityResponseCurve& a = one.model.curve;
  const DensityResponseCurve& b = many.model.curve;
  EXPECT_EQ(a.densityR, b.densityR);
  EXPECT_EQ(a.densityG, b.densityG);
  EXPECT_EQ(a.densityB, b.densityB);
  EXPECT_EQ(a.xR, b.xR);
  EXPECT_EQ(one.model.globalDMin, many.model.globalDMin);
  ASSERT_EQ(one.model.frameCurvesV1.size(), many.model.frameCurvesV1.size());
  for (std::size_t f = 0; f < evs.size(); ++f) EXPECT_EQ(one.model.frameCurvesV1[f]->xB, many.model.frameCurvesV1[f]->xB);
  EXPECT_EQ(std::memcmp(&a.explainedVariance, &b.explainedVariance, sizeof(float)), 0);
}

TEST(RollResponseFit, CancellationLeavesAsFilmFitCancelled) {
  const RollFitRequest request = Roll({-0.8, 0.0, 0.9});
  // Cancelled after a number of tests, so that every stage is reached.
  for (const int after : {0, 3, 10, 40, 80}) {
    std::atomic<int> calls{0};
    EngineCallHooks hooks;
    hooks.isCancelled = [&] { return calls.fetch_add(1) >= after; };
    EXPECT_THROW(FitRollResponse(request, {}, CoreFitConstants{}, hooks), FilmFitCancelled) << after;
  }
  // Cancelled from another thread while the fit waits at a checkpoint.
  {
    std::atomic<bool> started{false}, stop{false};
    EngineCallHooks crossThread;
    crossThread.isCancelled = [&] { return stop.load(); };
    crossThread.mayContinue = [&] {
      started = true;
      while (!stop.load()) std::this_thread::yield();
      return true;
    };
    FilmFitResult result;
    std::thread worker([&] { result = CpuFilmFitBackend().FitRollModel(request, crossThread); });
    while (!started.load()) std::this_thread::yield();
    stop = true;
    worker.join();
    EXPECT_EQ(result.reason, "cancelled");
  }
  // The backend reports it.
  EngineCallHooks hooks;
  std::atomic<int> calls{0};
  hooks.isCancelled = [&] { return calls.fetch_add(1) >= 20; };
  RollFitRequest copy = request;
  const FilmFitResult result = CpuFilmFitBackend().FitRollModel(copy, hooks);
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_EQ(result.method, "none");
}

}  // namespace
}  // namespace vell::fit_core
