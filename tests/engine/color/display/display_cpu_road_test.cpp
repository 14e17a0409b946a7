#include "engine/color/display/display_cpu_road.h"

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/display/adx_highlight_safe_display.h"
#include "engine/color/display/baked_color_table.h"
#include "engine/color/display/balanced_shadow_hold.h"
#include "engine/color/display/display_chain.h"
#include "engine/color/display/display_gamut_safety.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/display/frame_display_config.h"
#include "engine/color/display/highlight_shoulder.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "tests/engine/color/fake_gpu_backend.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

struct Transforms {
  std::shared_ptr<const OcioTransform> display;
  std::shared_ptr<const OcioTransform> csc;
  std::shared_ptr<const OcioTransform> view;
};

const Transforms& Shared() {
  static const Transforms t{BuildOcioDisplayProcessor(kConfig, "ADX10", "sRGB - Display", "Kestrine Standard SDR"),
                            CreateOcioColorSpaceTransform(kConfig, "ADX10", "ACEScg"),
                            BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kestrine Standard SDR")};
  return t;
}

// ADX code values over the whole cube, steps of 1/(n-1) per axis, laid out
// `width` pixels a row.
cv::Mat CodeSweep(int n, int width) {
  const int total = n * n * n;
  cv::Mat img((total + width - 1) / width, width, CV_32FC3, cv::Scalar::all(0.5));
  auto* px = img.ptr<cv::Vec3f>();
  for (int i = 0; i < total; ++i) {
    const float step = 1.0f / static_cast<float>(n - 1);
    px[i] = cv::Vec3f(static_cast<float>(i % n) * step, static_cast<float>(i / n % n) * step,
                      static_cast<float>(i / (n * n)) * step);
  }
  return img;
}

// A smooth positive with the values that break things written over it:
// NaN, infinities, negatives, values above 1 and near-black.
cv::Mat NastyPositive(int width, int height) {
  cv::Mat img(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    auto* row = img.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(width);
      const float v = static_cast<float>(y) / static_cast<float>(height);
      row[x] = cv::Vec3f(0.05f + 0.9f * u, 0.1f + 0.8f * v, 0.2f + 0.6f * u * v);
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const cv::Vec3f nasty[] = {{nan, 0.4f, 0.4f}, {inf, 0.2f, 0.1f}, {-inf, 0.5f, 0.5f}, {-0.2f, 0.3f, 0.4f},
                             {1.6f, 1.2f, 0.9f}, {3.0f, 3.0f, 3.0f}, {1e-7f, 0.0f, 2e-6f}, {0.0f, 0.0f, 0.0f},
                             {0.001f, 0.002f, 0.001f}, {0.95f, 0.02f, 0.03f}};
  int k = 0;
  for (int y = 3; y < height; y += 37) {
    for (int x = 5; x < width; x += 41) img.at<cv::Vec3f>(y, x) = nasty[k++ % 10];
  }
  return img;
}

AdjustmentToneParams Adjustments(bool curves, bool toneEqualizer) {
  FrameAdjust a;
  a.exposure = 0.4f;
  a.wbTempK = 4800.0f;
  a.wbTint = 6.0f;
  a.contrast = 0.2f;
  a.saturation = 0.35f;
  if (curves) {
    a.curveDomain = 1;
    a.curve = {{0.0f, 0.0f}, {0.3f, 0.25f}, {0.7f, 0.78f}, {1.0f, 1.0f}};
    a.curveR = {{0.0f, 0.02f}, {1.0f, 0.97f}};
  }
  AdjustmentToneParams p = BuildAdjustmentToneParams(a);
  if (toneEqualizer) p.toneEqualizer = {0.5f, -0.4f, 0.0f};
  return p;
}

void ExpectBitIdentical(const cv::Mat& a, const cv::Mat& b, const std::string& name) {
  ASSERT_EQ(a.size(), b.size()) << name;
  ASSERT_EQ(a.type(), b.type()) << name;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) {
      for (int x = 0; x < a.cols; ++x) {
        if (std::memcmp(&a.at<cv::Vec3f>(y, x), &b.at<cv::Vec3f>(y, x), sizeof(cv::Vec3f)) != 0) {
          FAIL() << name << ": first difference at (" << x << ", " << y << "): " << a.at<cv::Vec3f>(y, x) << " vs "
                 << b.at<cv::Vec3f>(y, x);
        }
      }
    }
  }
}

// --- The exact road computes what the steps compute one by one ---------------

struct ExactRoute {
  std::string name;
  std::function<FrameDisplayConfig()> config;
  std::function<void(cv::Mat&, const AdjustmentToneParams*)> stepByStep;
  bool curves;
  bool toneEqualizer;
};

void AcesSteps(cv::Mat& img, const AdjustmentToneParams* adjust) {
  ApplyHighlightShoulder(img, kAdxHighlightShoulder);
  ApplyOcioCpuInPlace(Shared().csc->cpuProcessor, img);
  ApplyPrimaryAdjustments(img, *adjust);
  ApplyOcioCpuInPlace(Shared().view->cpuProcessor, img);
  ApplyDisplayLegacyCurves(img, *adjust);
  ApplyDisplayGamutSafetyCpu(img, 0, 1);
}

FrameDisplayConfig AcesConfig() {
  FrameDisplayConfig c;
  c.displayTransform = Shared().display;
  c.cscTransform = Shared().csc;
  c.viewTransform = Shared().view;
  return c;
}

const ExactRoute kExactRoutes[] = {
    {"aces_with_curves_and_tone_equalizer", AcesConfig, AcesSteps, true, true},
    {"aces_plain_adjustments", AcesConfig, AcesSteps, false, false},
    {"balanced_shadow_hold",
     [] {
       FrameDisplayConfig c = AcesConfig();
       c.displayViewId = kDisplayViewOpenDrtDefault;
       c.shadowHold = BuildBalancedShadowGainLut(0.2f);
       return c;
     },
     [](cv::Mat& img, const AdjustmentToneParams* adjust) {
       ApplyHighlightShoulder(img, kShadowHoldShoulder);
       ApplyOcioCpuInPlace(Shared().csc->cpuProcessor, img);
       ApplyPrimaryAdjustments(img, *adjust);
       ApplyBalancedShadowHold(img, 0.2f);
       ApplyOcioCpuInPlace(Shared().view->cpuProcessor, img);
       ApplyDisplayLegacyCurves(img, *adjust);
       ApplyDisplayGamutSafetyCpu(img, 0, 1);
     },
     true, false},
    {"plain_default_safety",
     [] {
       FrameDisplayConfig c;
       c.displayTransform = Shared().display;
       return c;
     },
     [](cv::Mat& img, const AdjustmentToneParams*) {
       ApplyHighlightShoulder(img, kAdxHighlightShoulder);
       ApplyOcioCpuInPlace(Shared().display->cpuProcessor, img);
       ApplyDisplayGamutSafetyCpu(img, 0, 1);
     },
     false, false},
    {"plain_p3_safety_with_curves",
     [] {
       FrameDisplayConfig c;
       c.displayTransform = Shared().display;
       c.safetyGamut = 1;
       c.safetyTransfer = 3;
       return c;
     },
     [](cv::Mat& img, const AdjustmentToneParams* adjust) {
       ApplyHighlightShoulder(img, kAdxHighlightShoulder);
       ApplyOcioCpuInPlace(Shared().display->cpuProcessor, img);
       ApplyDisplayLegacyCurves(img, *adjust);
       ApplyDisplayGamutSafetyCpu(img, 1, 3);
     },
     true, false},
};

// Wide enough for several row bands and several chunks per band.
TEST(DisplayCpuRoad, ExactRoadMatchesTheStepsOneByOneBitForBit) {
  const cv::Mat input = NastyPositive(1100, 520);
  CpuLikeBackend cpu;
  for (const ExactRoute& route : kExactRoutes) {
    AdjustmentToneParams adjust = Adjustments(route.curves, route.toneEqualizer);
    if (route.name.rfind("plain", 0) == 0) adjust.enabled = 0;  // the plain route runs without them
    cv::Mat expected = input.clone();
    route.stepByStep(expected, &adjust);
    const cv::Mat before = input.clone();
    const cv::Mat actual = ApplyDisplayChain(before, route.config(), cpu, &adjust, DisplayRoad::kExact);
    ExpectBitIdentical(actual, expected, route.name);
  }
}

// --- The preview road stays within ΔE2000 0.3 of the exact road ----------------

cmsCIELab LabOfDisplay(const cv::Vec3f& encoded) {
  float lin[3];
  for (int c = 0; c < 3; ++c) {
    const float v = std::clamp(encoded[c], 0.0f, 1.0f);
    lin[c] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  }
  cmsCIEXYZ xyz;
  xyz.X = 0.4123908 * lin[0] + 0.3575843 * lin[1] + 0.1804808 * lin[2];
  xyz.Y = 0.2126390 * lin[0] + 0.7151687 * lin[1] + 0.0721923 * lin[2];
  xyz.Z = 0.0193308 * lin[0] + 0.1191948 * lin[1] + 0.9505322 * lin[2];
  const cmsCIEXYZ d65{0.95047, 1.0, 1.08883};
  cmsCIELab lab;
  cmsXYZ2Lab(&d65, &lab, &xyz);
  return lab;
}

struct DeltaE {
  double max = 0.0;
  cv::Vec3f exactAtMax;
  cv::Vec3f previewAtMax;
  int nonFiniteMismatches = 0;
};

DeltaE CompareDisplay(const cv::Mat& exact, const cv::Mat& preview) {
  DeltaE d;
  for (int y = 0; y < exact.rows; ++y) {
    for (int x = 0; x < exact.cols; ++x) {
      const cv::Vec3f e = exact.at<cv::Vec3f>(y, x);
      const cv::Vec3f p = preview.at<cv::Vec3f>(y, x);
      bool finite = true;
      for (int c = 0; c < 3; ++c) {
        if (std::isfinite(e[c]) != std::isfinite(p[c])) ++d.nonFiniteMismatches;
        finite = finite && std::isfinite(e[c]) && std::isfinite(p[c]);
      }
      if (!finite) continue;
      const cmsCIELab a = LabOfDisplay(e);
      const cmsCIELab b = LabOfDisplay(p);
      const double de = cmsCIE2000DeltaE(&a, &b, 1.0, 1.0, 1.0);
      if (de > d.max) {
        d.max = de;
        d.exactAtMax = e;
        d.previewAtMax = p;
      }
    }
  }
  return d;
}

struct PreviewCase {
  std::string name;
  FrameDisplayConfig (*config)();
  bool adjustments;
  bool curves;
  bool toneEqualizer;
};

FrameDisplayConfig PlainConfig() {
  FrameDisplayConfig c;
  c.displayTransform = Shared().display;
  return c;
}

FrameDisplayConfig HoldConfig() {
  FrameDisplayConfig c = AcesConfig();
  c.displayViewId = kDisplayViewOpenDrtDefault;
  c.shadowHold = BuildBalancedShadowGainLut(0.25f);
  return c;
}

const PreviewCase kPreviewCases[] = {
    {"aces_with_adjustments", AcesConfig, true, false, false},
    {"aces_with_curves_and_tone_equalizer", AcesConfig, true, true, true},
    {"aces_with_curves", AcesConfig, true, true, false},
    {"aces_with_tone_equalizer", AcesConfig, true, false, true},
    {"plain_highlight_safe_display", PlainConfig, false, false, false},
    {"balanced_shadow_hold", HoldConfig, true, false, false},
};

TEST(DisplayCpuRoad, PreviewRoadFollowsTheExactRoadOverTheCodeCube) {
  // 49^3 code values, then the nasty pixels on a smooth positive.
  cv::Mat sweep = CodeSweep(49, 512);
  cv::Mat nasty = NastyPositive(512, 64);
  cv::Mat input;
  cv::vconcat(sweep, nasty, input);
  CpuLikeBackend cpu;
  for (const PreviewCase& c : kPreviewCases) {
    AdjustmentToneParams adjust = Adjustments(c.curves, c.toneEqualizer);
    const AdjustmentToneParams* a = c.adjustments ? &adjust : nullptr;
    const cv::Mat exact = ApplyDisplayChain(input.clone(), c.config(), cpu, a, DisplayRoad::kExact);
    const cv::Mat preview = ApplyDisplayChain(input.clone(), c.config(), cpu, a, DisplayRoad::kPreview);
    ASSERT_EQ(exact.size(), preview.size()) << c.name;
    const DeltaE d = CompareDisplay(exact, preview);
    EXPECT_LE(d.max, 0.3) << c.name << ": exact " << d.exactAtMax << ", preview " << d.previewAtMax;
    EXPECT_EQ(d.nonFiniteMismatches, 0) << c.name;
  }
}

TEST(DisplayCpuRoad, PreviewGamutSafetyFollowsTheExactOneOverDisplayValues) {
  // Display values a little past the cube on every side, then the nasty ones.
  const int n = 41;
  cv::Mat input(n * n, n + 1, CV_32FC3);
  for (int i = 0; i < n * n * n; ++i) {
    const float step = 1.2f / static_cast<float>(n - 1);
    input.at<cv::Vec3f>(i / n, i % n) = cv::Vec3f(-0.1f + static_cast<float>(i % n) * step,
                                                  -0.1f + static_cast<float>(i / n % n) * step,
                                                  -0.1f + static_cast<float>(i / (n * n)) * step);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const cv::Vec3f nasty[] = {{nan, 0.5f, 0.5f}, {inf, 0.2f, 0.1f}, {-inf, 0.5f, 0.5f}, {1e-7f, 0.0f, 2e-6f}};
  for (int k = 0; k < n * n; ++k) input.at<cv::Vec3f>(k, n) = nasty[k % 4];
  for (const auto& [gamut, transfer] : {std::pair{0, 1}, std::pair{1, 3}}) {
    cv::Mat exact = input.clone();
    ApplyDisplayGamutSafetyCpu(exact, gamut, transfer);
    cv::Mat preview = input.clone();
    ApplyDisplayGamutSafetyPreview(preview, gamut, transfer);
    if (transfer == 1) {
      const DeltaE d = CompareDisplay(exact, preview);
      EXPECT_LE(d.max, 0.3) << "exact " << d.exactAtMax << ", preview " << d.previewAtMax;
      EXPECT_EQ(d.nonFiniteMismatches, 0);
    } else {
      // Another transfer: the chroma limit is the same; compare the values.
      EXPECT_LE(cv::norm(exact.colRange(0, n), preview.colRange(0, n), cv::NORM_INF), 0.01);
    }
  }
}

// --- Baked tables -------------------------------------------------------------------

TEST(BakedColorTable, HitsTheConversionOnItsLatticeAndHandsTheRestToIt) {
  // A conversion with curvature in every direction.
  const ExactColorConversion exact = [](cv::Mat& img) {
    for (int y = 0; y < img.rows; ++y) {
      auto* px = img.ptr<cv::Vec3f>(y);
      for (int x = 0; x < img.cols; ++x) {
        const cv::Vec3f v = px[x];
        px[x] = cv::Vec3f(v[0] * v[1] + 0.1f, std::sqrt(std::fabs(v[2])) + v[0], v[0] - 2.0f * v[1] * v[2]);
      }
    }
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Domain {
    ColorTableDomain domain;
    float lo;
    float hi;
    float beyond;  // above the domain
  };
  // The scene-linear axis runs over ACEScct codes 0..1.
  const float sceneLo = -0.072905533f / 10.540237f;
  const float sceneHi = std::exp2(17.52f - 9.72f);
  for (const Domain& d : {Domain{ColorTableDomain::kUnitCube, 0.0f, 1.0f, 100.0f},
                          Domain{ColorTableDomain::kSceneLinear, sceneLo, sceneHi, 1000.0f}}) {
    const auto table = BakedColorTable::Bake(17, exact, -1e30f, 1e30f, d.domain);
    ASSERT_EQ(table->size(), 17);
    // Lattice corners of the domain, then pixels outside it.
    cv::Mat img(1, 7, CV_32FC3);
    img.at<cv::Vec3f>(0) = cv::Vec3f(d.lo, d.lo, d.lo);
    img.at<cv::Vec3f>(1) = cv::Vec3f(d.hi, d.lo, d.hi);
    img.at<cv::Vec3f>(2) = cv::Vec3f(d.hi, d.hi, d.hi);
    img.at<cv::Vec3f>(3) = cv::Vec3f(-0.5f, 0.2f, 0.3f);
    img.at<cv::Vec3f>(4) = cv::Vec3f(nan, 0.2f, 0.3f);
    img.at<cv::Vec3f>(5) = cv::Vec3f(0.2f, d.beyond, 0.3f);
    img.at<cv::Vec3f>(6) = cv::Vec3f(0.2f, 0.3f, inf);
    cv::Mat expected = img.clone();
    exact(expected);
    cv::Mat actual = img.clone();
    table->Apply(actual, exact);
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual.at<cv::Vec3f>(i)[c], expected.at<cv::Vec3f>(i)[c],
                    1e-5f * (1.0f + std::fabs(expected.at<cv::Vec3f>(i)[c])))
            << "lattice point " << i << " of domain " << static_cast<int>(d.domain);
      }
    }
    ExpectBitIdentical(actual.colRange(3, 7), expected.colRange(3, 7), "outside the domain");
  }
}

TEST(BakedColorTable, SceneLinearAxesCarryAConversionLinearInStops) {
  // Above the ACEScct toe the axis is linear in stops: a conversion linear
  // in stops (as a tone scale's middle nearly is) comes back to the
  // precision of the shaper.
  const ExactColorConversion stops = [](cv::Mat& img) {
    for (int y = 0; y < img.rows; ++y) {
      auto* px = img.ptr<cv::Vec3f>(y);
      for (int x = 0; x < img.cols; ++x) {
        for (int c = 0; c < 3; ++c) px[x][c] = 0.1f * std::log2(std::max(px[x][c], 1e-4f)) + 1.0f;
      }
    }
  };
  const auto table = BakedColorTable::Bake(129, stops, -1e30f, 1e30f, ColorTableDomain::kSceneLinear);
  cv::Mat img(1, 400, CV_32FC3);
  for (int i = 0; i < 400; ++i) {
    const float v = std::exp2(-6.0f + 12.0f * static_cast<float>(i) / 399.0f);  // 1/64 .. 64, above the toe
    img.at<cv::Vec3f>(i) = cv::Vec3f(v, 0.5f * v, 2.0f * v);
  }
  cv::Mat expected = img.clone();
  stops(expected);
  table->Apply(img, stops);
  EXPECT_LE(cv::norm(img, expected, cv::NORM_INF), 1e-4);
}

TEST(BakedColorTable, CellsWhereTheConversionClipsSomeCornersTakeTheExactConversion) {
  // Red clips at 1 from 0.75 on; a cell of 0.25 across that edge bends
  // where the interpolation cannot follow.
  const ExactColorConversion clip = [](cv::Mat& img) {
    for (int y = 0; y < img.rows; ++y) {
      auto* px = img.ptr<cv::Vec3f>(y);
      for (int x = 0; x < img.cols; ++x) px[x][0] = std::min(px[x][0] * 1.6f - 0.2f, 1.0f);
    }
  };
  const auto table = BakedColorTable::Bake(5, clip, -1.0f, 1.0f);
  cv::Mat img(1, 3, CV_32FC3);
  img.at<cv::Vec3f>(0) = cv::Vec3f(0.3f, 0.4f, 0.6f);   // below the clip in every corner
  img.at<cv::Vec3f>(1) = cv::Vec3f(0.6f, 0.4f, 0.6f);   // corners at 0.5 (0.6) and 0.75 (1.0): interpolated
  img.at<cv::Vec3f>(2) = cv::Vec3f(0.74f, 0.4f, 0.6f);  // ... the exact answer is near the top
  cv::Mat expected = img.clone();
  clip(expected);
  cv::Mat actual = img.clone();
  table->Apply(actual, clip);
  EXPECT_NEAR(actual.at<cv::Vec3f>(0)[0], expected.at<cv::Vec3f>(0)[0], 2e-6f);
  EXPECT_NEAR(actual.at<cv::Vec3f>(1)[0], expected.at<cv::Vec3f>(1)[0], 2e-6f);
  // 0.8 lies in the cell 0.75..1, whose corners all clip: still the table.
  cv::Mat top(1, 1, CV_32FC3, cv::Scalar(0.8, 0.4, 0.6));
  table->Apply(top, clip);
  EXPECT_EQ(top.at<cv::Vec3f>(0)[0], 1.0f);
  // A cell with corners on both sides of the clip.
  const auto coarse = BakedColorTable::Bake(3, clip, -1.0f, 1.0f);  // cells 0..0.5, 0.5..1
  cv::Mat straddling(1, 1, CV_32FC3, cv::Scalar(0.7, 0.4, 0.6));
  cv::Mat straddlingExpected = straddling.clone();
  clip(straddlingExpected);
  coarse->Apply(straddling, clip);
  ExpectBitIdentical(straddling, straddlingExpected, "a cell across the clip");
}

TEST(BakedColorTable, ResultsOutsideTheAcceptedRangeTakeTheExactConversion) {
  const ExactColorConversion exact = [](cv::Mat& img) {
    for (int y = 0; y < img.rows; ++y) {
      auto* px = img.ptr<cv::Vec3f>(y);
      for (int x = 0; x < img.cols; ++x) {
        const cv::Vec3f v = px[x];
        px[x] = cv::Vec3f(v[0] * v[0], v[1], 1.0f - v[2] * v[2]);
      }
    }
  };
  const auto table = BakedColorTable::Bake(5, exact, 0.1f, 0.9f);
  cv::Mat img(1, 3, CV_32FC3);
  img.at<cv::Vec3f>(0) = cv::Vec3f(0.55f, 0.5f, 0.55f);  // inside: interpolated
  img.at<cv::Vec3f>(1) = cv::Vec3f(0.1f, 0.5f, 0.5f);    // red result below 0.1
  img.at<cv::Vec3f>(2) = cv::Vec3f(0.6f, 0.5f, 0.1f);    // blue result above 0.9
  cv::Mat expected = img.clone();
  exact(expected);
  table->Apply(img, exact);
  EXPECT_NE(img.at<cv::Vec3f>(0)[0], expected.at<cv::Vec3f>(0)[0]);  // the table's chord, not the curve
  EXPECT_NEAR(img.at<cv::Vec3f>(0)[0], expected.at<cv::Vec3f>(0)[0], 0.02f);
  ExpectBitIdentical(img.colRange(1, 3), expected.colRange(1, 3), "outside the accepted range");
}

TEST(BakedColorTable, InterpolatesAnAffineConversionExactlyInside) {
  // Tetrahedral interpolation reproduces any affine map on a uniform axis.
  const ExactColorConversion affine = [](cv::Mat& img) {
    for (int y = 0; y < img.rows; ++y) {
      auto* px = img.ptr<cv::Vec3f>(y);
      for (int x = 0; x < img.cols; ++x) {
        const cv::Vec3f v = px[x];
        px[x] = cv::Vec3f(0.5f * v[0] + 0.2f * v[1] - 0.1f * v[2] + 0.05f, v[1] - 0.3f * v[0], 0.7f * v[2] + 0.1f);
      }
    }
  };
  const auto table = BakedColorTable::Bake(9, affine, -1e30f, 1e30f);
  cv::Mat img(1, 500, CV_32FC3);
  cv::RNG(11).fill(img, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat expected = img.clone();
  affine(expected);
  table->Apply(img, affine);
  EXPECT_LE(cv::norm(img, expected, cv::NORM_INF), 2e-6);
}

}  // namespace
}  // namespace vell
