// The OpenCL film applies against the CPU backend, the reference, on small
// nasty images: zeros, negatives, values above 1, NaN and infinities, one
// pixel, odd sizes and a view into a larger image.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/engine/compute/film_apply_fixtures.h"

namespace vell {
namespace {

using testing::RollCurve;
using testing::Profile;
using testing::Exposure;
using testing::Adjustment;
using testing::GrayAxisFrame;
using testing::PairedFrame;

constexpr double kTolerance = 2e-5;

// A negative with density ramps per channel and the nasty values spread
// over its channels.
cv::Mat NastyNegative(int rows, int cols) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(11);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float d = 0.1f + 2.6f * static_cast<float>(x + 1) / static_cast<float>(cols + 1) *
                                 (0.4f + 0.6f * static_cast<float>(y + 1) / static_cast<float>(rows + 1));
      image.at<cv::Vec3f>(y, x) =
          cv::Vec3f(0.6f * std::pow(10.0f, -d) + static_cast<float>(rng.gaussian(0.002)),
                    0.35f * std::pow(10.0f, -1.1f * d), 0.2f * std::pow(10.0f, -1.2f * d));
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float nasty[] = {0.0f,  -0.0f, -1e-6f, -0.02f, -1.0f, -1e20f, 1.0f,  1.3f,  25.0f, 1e20f,
                         nan,   inf,   -inf,   1e-5f,  1e-7f, 1e-9f,  1e-40f, 3e-3f, 5e-4f, 2e-4f};
  int k = 0;
  for (int y = 0; y < rows; y += 2) {
    for (int x = 0; x < cols; ++x) {
      cv::Vec3f& pixel = image.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        if ((x + c + y) % 3 != 0) pixel[c] = nasty[k++ % std::size(nasty)];
      }
    }
  }
  return image;
}

struct TestImage {
  const char* name;
  cv::Mat image;
};

std::vector<TestImage> Images() {
  static const cv::Mat large = NastyNegative(9, 300);
  std::vector<TestImage> images;
  images.push_back({"nasty 8x40", NastyNegative(8, 40)});
  images.push_back({"1x1", cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.02, 0.05, 0.1))});
  images.push_back({"257x3", NastyNegative(3, 257)});
  images.push_back({"view", large(cv::Rect(5, 2, 280, 6))});
  return images;
}

// Offsets and gain only.
AdjustmentToneParams DensityAdjustOnly() {
  AdjustmentToneParams a = Adjustment();
  a.densityCurveActive = 0;
  return a;
}

BwApplyParams BlackWhite(bool filmCurve, bool contrast) {
  BwApplyParams p;
  p.referenceDensity = 0.3f;
  p.floorShift = 0.01f;
  p.densityScale = 0.55f;
  p.filmCurveEnabled = filmCurve ? 1 : 0;
  p.transmittanceOffset = 0.0002f;
  p.aePMin = 100.0f;
  p.aeGain = 1.1f;
  if (contrast) {
    p.contrastMid = 1.2f;
    p.contrastHigh = 0.9f;
  }
  return p;
}

// A density offset map for the reference applies.
cv::Mat OffsetMap(const cv::Mat& image) {
  cv::Mat map(image.size(), CV_32FC1);
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) map.at<float>(y, x) = 0.05f * static_cast<float>((x + 2 * y) % 5) - 0.1f;
  }
  return map;
}

using Apply = std::function<cv::Mat(ApplyBackend&, const cv::Mat&)>;

struct ApplyCase {
  const char* name;
  Apply apply;
};

std::vector<ApplyCase> Cases() {
  const FilmAnalysisSettings settings;
  static const AdjustmentToneParams adjust = Adjustment();
  static const AdjustmentToneParams densityOnly = DensityAdjustOnly();
  FilmApplyOptions neutral;
  neutral.neutralInverse = 1;
  FilmApplyOptions unknownModel;
  unknownModel.neutralInverse = 2;
  std::vector<ApplyCase> cases;
  cases.push_back({"roll", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRoll(t, Profile(), RollCurve(), Exposure(), settings, nullptr);
                   }});
  cases.push_back({"roll adjusted", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRoll(t, Profile(), RollCurve(), Exposure(), settings, &adjust);
                   }});
  cases.push_back({"roll density adjust only", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRoll(t, Profile(), RollCurve(), Exposure(), settings, &densityOnly);
                   }});
  cases.push_back({"roll neutral inverse", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRollSpectral(t, Profile(), RollCurve(), Exposure(), settings, nullptr, neutral);
                   }});
  cases.push_back({"roll neutral inverse adjusted", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRollSpectral(t, Profile(), RollCurve(), Exposure(), settings, &adjust, neutral);
                   }});
  cases.push_back({"per-frame gray axis", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrame(t, GrayAxisFrame(), nullptr);
                   }});
  cases.push_back({"per-frame gray axis adjusted", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrame(t, GrayAxisFrame(), &adjust);
                   }});
  cases.push_back({"per-frame paired", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrame(t, PairedFrame(), nullptr);
                   }});
  cases.push_back({"per-frame paired adjusted", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrame(t, PairedFrame(), &adjust);
                   }});
  cases.push_back({"per-frame without bins or pull", [](ApplyBackend& b, const cv::Mat& t) {
                     PerFrameApplyParams p = GrayAxisFrame();
                     p.xs.clear();
                     p.kr.clear();
                     p.kb.clear();
                     p.grayAxisV1[17] = 0.0f;
                     return b.ApplyPerFrame(t, p, &densityOnly);
                   }});
  cases.push_back({"per-frame neutral inverse", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrameNeutralInverse(t, GrayAxisFrame(), nullptr, neutral);
                   }});
  cases.push_back({"per-frame paired neutral inverse adjusted", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrameNeutralInverse(t, PairedFrame(), &adjust, neutral);
                   }});
  cases.push_back({"per-frame model without a table", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrameNeutralInverse(t, GrayAxisFrame(), nullptr, unknownModel);
                   }});
  cases.push_back({"black-and-white", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyBlackWhite(t, BlackWhite(false, false), nullptr);
                   }});
  cases.push_back({"black-and-white film curve", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyBlackWhite(t, BlackWhite(true, false), nullptr);
                   }});
  cases.push_back({"black-and-white film curve, contrast, adjusted", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyBlackWhite(t, BlackWhite(true, true), &adjust);
                   }});
  cases.push_back({"roll reference with a map", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRollOracle(t, Profile(), RollCurve(), Exposure(), settings, &adjust, OffsetMap(t));
                   }});
  cases.push_back({"roll reference without a map", [=](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyRollOracle(t, Profile(), RollCurve(), Exposure(), settings, nullptr, cv::Mat());
                   }});
  cases.push_back({"per-frame reference with a map", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrameOracle(t, GrayAxisFrame(), &adjust, OffsetMap(t));
                   }});
  cases.push_back({"per-frame paired reference with a map", [](ApplyBackend& b, const cv::Mat& t) {
                     return b.ApplyPerFrameOracle(t, PairedFrame(), &adjust, OffsetMap(t));
                   }});
  return cases;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

struct Comparison {
  double worst = 0.0;
  int nonFiniteMismatches = 0;
  int nonFinite = 0;
};

Comparison Compare(const cv::Mat& cpu, const cv::Mat& gpu) {
  Comparison out;
  for (int y = 0; y < cpu.rows; ++y) {
    const float* a = cpu.ptr<float>(y);
    const float* b = gpu.ptr<float>(y);
    for (int i = 0; i < 3 * cpu.cols; ++i) {
      const bool fa = std::isfinite(a[i]);
      const bool fb = std::isfinite(b[i]);
      if (!fa) ++out.nonFinite;
      if (fa != fb || (!fa && (std::isnan(a[i]) != std::isnan(b[i]) || (!std::isnan(a[i]) && a[i] != b[i])))) {
        ++out.nonFiniteMismatches;
      } else if (fa) {
        out.worst = std::max(out.worst, static_cast<double>(std::fabs(a[i] - b[i])));
      }
    }
  }
  return out;
}

TEST(OpenClFilmApply, EveryApplyMatchesTheCpuBackend) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  double worst = 0.0;
  std::string worstWhere;
  int nonFinite = 0;
  for (const ApplyCase& c : Cases()) {
    for (const TestImage& image : Images()) {
      const cv::Mat before = image.image.clone();
      const cv::Mat expected = c.apply(cpu, image.image);
      const cv::Mat actual = c.apply(*gpu, image.image);
      const std::string where = std::string(c.name) + " on " + image.name;
      ASSERT_FALSE(expected.empty()) << where;
      ASSERT_EQ(actual.size(), expected.size()) << where;
      ASSERT_EQ(actual.type(), CV_32FC3) << where;
      EXPECT_TRUE(SameBits(image.image, before)) << where << ": the input changed";
      const Comparison diff = Compare(expected, actual);
      EXPECT_EQ(diff.nonFiniteMismatches, 0) << where;
      EXPECT_LE(diff.worst, kTolerance) << where;
      nonFinite += diff.nonFinite;
      if (diff.worst > worst) {
        worst = diff.worst;
        worstWhere = where;
      }
    }
  }
  std::printf("worst difference from the CPU backend: %.3g (%s); %d non-finite codes\n", worst,
              worstWhere.c_str(), nonFinite);
  // The nasty pixels reach non-finite codes somewhere (the gray-axis pull
  // of a NaN transmittance), so their places are compared too.
  EXPECT_GT(nonFinite, 0);
  RecordProperty("worst_difference", std::to_string(worst));
}

// Applies from several threads at once take spare or temporary buffers
// where another holds a persistent one, and each gets its own codes.
TEST(OpenClFilmApply, ConcurrentAppliesEachGetTheirOwnCodes) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  const FilmAnalysisSettings settings;
  std::vector<cv::Mat> images;
  std::vector<cv::Mat> expected;
  for (int i = 0; i < 4; ++i) {
    images.push_back(NastyNegative(5 + i, 33 + 7 * i));
    expected.push_back(i % 2 == 0 ? cpu.ApplyPerFrame(images.back(), PairedFrame(), nullptr)
                                  : cpu.ApplyRoll(images.back(), Profile(), RollCurve(), Exposure(), settings, nullptr));
  }
  std::vector<double> worst(4, 0.0);
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        const cv::Mat codes = i % 2 == 0 ? gpu->ApplyPerFrame(images[i], PairedFrame(), nullptr)
                                         : gpu->ApplyRoll(images[i], Profile(), RollCurve(), Exposure(), settings,
                                                          nullptr);
        if (codes.size() != expected[i].size()) {
          ++failures[i];
          continue;
        }
        const Comparison diff = Compare(expected[i], codes);
        failures[i] += diff.nonFiniteMismatches;
        worst[i] = std::max(worst[i], diff.worst);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(failures[i], 0) << i;
    EXPECT_LE(worst[i], kTolerance) << i;
  }
}

// The floor width, knee and ceiling of the density conversion are read once
// per process; the program's density constants follow them (a fresh
// process, so that both roads read the new values).
TEST(OpenClFilmApply, TheDensitySettingsOfTheEnvironmentActOnBothRoads) {
  VELL_REQUIRE_OPENCL_DEVICE(testing::TestOpenClDevice());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("KESTRINE_DENSITY_EPS", "0.004", 1);
        ::setenv("KESTRINE_DENSITY_KNEE", "1.8", 1);
        ::setenv("KESTRINE_DENSITY_CEIL", "2.6", 1);
        // Density 2.398 at t = 0, above the knee: 1.8 + 0.8 (1 - e^(-0.598 / 0.8)).
        const double bare = -std::log10(0.004);
        bool ok = std::fabs(DensityFromTransmittance(0.0) - (1.8 + 0.8 * (1.0 - std::exp(-(bare - 1.8) / 0.8)))) < 1e-9;
        OpenClApplyBackend* gpu = testing::StartedTestBackend();
        CpuApplyBackend cpu;
        const std::vector<ApplyCase> cases = Cases();
        for (const ApplyCase& c : cases) {
          const cv::Mat image = NastyNegative(8, 40);
          const Comparison diff = Compare(c.apply(cpu, image), c.apply(*gpu, image));
          ok = ok && diff.nonFiniteMismatches == 0 && diff.worst <= kTolerance;
          if (!(diff.worst <= kTolerance) || diff.nonFiniteMismatches != 0) {
            std::fprintf(stderr, "%s: %g %d\n", c.name, diff.worst, diff.nonFiniteMismatches);
          }
        }
        std::exit(ok && gpu != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OpenClFilmApply, RefusalsAndEmptyInputsAnswerAsTheCpuBackendDoes) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const FilmAnalysisSettings settings;
  const cv::Mat image = NastyNegative(4, 4);
  DensityResponseCurve spectral = RollCurve();
  spectral.responseModelVersion = 6;
  EXPECT_TRUE(gpu->ApplyRoll(image, Profile(), spectral, Exposure(), settings, nullptr).empty());
  FilmApplyOptions program;
  // An aliasing pointer: the table type is incomplete here, and nothing
  // reads it.
  const auto anchor = std::make_shared<int>(0);
  program.spectralProgram =
      std::shared_ptr<const FrozenSpectralLut>(anchor, reinterpret_cast<const FrozenSpectralLut*>(anchor.get()));
  EXPECT_TRUE(gpu->ApplyRollSpectral(image, Profile(), RollCurve(), Exposure(), settings, nullptr, program).empty());
  // Other pixel types are refused.
  cv::Mat wide;
  image.convertTo(wide, CV_64FC3);
  EXPECT_TRUE(gpu->ApplyPerFrame(wide, GrayAxisFrame(), nullptr).empty());
  EXPECT_TRUE(gpu->ApplyBlackWhite(wide, BlackWhite(true, false), nullptr).empty());
  // A zero-pixel input dispatches nothing and gives an empty image; the
  // device stays healthy.
  const cv::Mat none(0, 5, CV_32FC3);
  EXPECT_TRUE(gpu->ApplyRoll(none, Profile(), RollCurve(), Exposure(), settings, nullptr).empty());
  EXPECT_TRUE(gpu->ApplyPerFrame(none, GrayAxisFrame(), nullptr).empty());
  EXPECT_TRUE(gpu->ApplyBlackWhite(none, BlackWhite(false, false), nullptr).empty());
  EXPECT_TRUE(gpu->health().Healthy());
  EXPECT_FALSE(gpu->ApplyRoll(image, Profile(), RollCurve(), Exposure(), settings, nullptr).empty());
}

}  // namespace
}  // namespace vell
