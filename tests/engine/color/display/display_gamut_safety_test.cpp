#include "engine/color/display/display_gamut_safety.h"

#include "engine/color/display/adx_highlight_safe_display.h"
#include "engine/color/display/highlight_shoulder.h"
#include "tests/engine/color/fake_gpu_backend.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace vell {
namespace {

TEST(HighlightShoulder, RollsOffKeepsHueAndNeutralisesNearWhite) {
  HighlightShoulderSettings adx = kAdxHighlightShoulder;
  // Below the start nothing moves.
  float low[3] = {0.6f, 0.3f, 0.1f};
  HighlightShoulderPixel(low, adx);
  EXPECT_EQ(low[0], 0.6f);
  EXPECT_EQ(low[2], 0.1f);

  // Above it the maximum is rolled off below the ceiling with ratios kept.
  float hot[3] = {3.0f, 1.5f, 0.3f};
  HighlightShoulderPixel(hot, adx);
  EXPECT_LE(hot[0], 1.0f);
  EXPECT_GT(hot[0], 0.95f);
  EXPECT_NEAR(hot[1] / hot[0], 0.5f, 1e-6f);
  EXPECT_NEAR(hot[2] / hot[0], 0.1f, 1e-6f);

  // Near-white highlights above the ceiling are pulled to neutral.
  float white[3] = {2.0f, 1.9f, 1.8f};
  HighlightShoulderPixel(white, adx);
  EXPECT_NEAR(white[0], white[2], 0.01f);

  // Monotone in the maximum.
  float prev = 0.0f;
  for (int i = 0; i <= 400; ++i) {
    float px[3] = {i * 0.01f, 0.0f, 0.0f};
    HighlightShoulderPixel(px, adx);
    EXPECT_GE(px[0], prev - 1e-6f) << i;
    prev = px[0];
  }

  // Non-finite channels become 0.
  float bad[3] = {NAN, INFINITY, 0.2f};
  HighlightShoulderPixel(bad, adx);
  EXPECT_EQ(bad[0], 0.0f);
  EXPECT_EQ(bad[1], 0.0f);
  EXPECT_EQ(bad[2], 0.2f);

  // The soft clip keeps every channel at most 1 and is smooth around it.
  float clip[3] = {5.0f, 0.5f, 1.0f};
  HighlightShoulderPixel(clip, kShadowHoldShoulder);
  for (float c : clip) EXPECT_LE(c, 1.0f);
  EXPECT_NEAR(clip[0], 0.88 - std::log1p(std::exp(-1.2)) / 10.0, 1e-4);
  float midtone[3] = {0.5f, 0.3f, 0.2f};
  HighlightShoulderPixel(midtone, kShadowHoldShoulder);
  EXPECT_NEAR(midtone[0], 0.5f, 1e-3f);
  EXPECT_LT(midtone[0], 0.5f);
}

TEST(HighlightShoulder, ImageRules) {
  cv::Mat wrong(2, 2, CV_32FC1, cv::Scalar(3.0f));
  EXPECT_FALSE(ApplyHighlightShoulder(wrong, kAdxHighlightShoulder));
  EXPECT_EQ(wrong.at<float>(0, 0), 3.0f);
  cv::Mat empty;
  EXPECT_TRUE(ApplyHighlightShoulder(empty, kAdxHighlightShoulder));

  // Unusable settings change nothing.
  cv::Mat img(3, 3, CV_32FC3, cv::Scalar(2.0f, 1.0f, 0.5f));
  for (HighlightShoulderSettings s : {HighlightShoulderSettings{0.9f, 0.18f, 0.8f, 0},
                                      HighlightShoulderSettings{0.65f, 0.0f, 1.0f, 0},
                                      HighlightShoulderSettings{-0.1f, 0.18f, 1.0f, 0},
                                      HighlightShoulderSettings{NAN, 0.18f, 1.0f, 0}}) {
    EXPECT_TRUE(ApplyHighlightShoulder(img, s));
    EXPECT_EQ(img.at<cv::Vec3f>(1, 1)[0], 2.0f);
  }

  // A view into a larger image (not continuous) is processed and written back,
  // the rest untouched.
  cv::Mat big(4, 6, CV_32FC3, cv::Scalar(2.0f, 1.0f, 0.5f));
  cv::Mat roi = big(cv::Rect(1, 1, 3, 2));
  ASSERT_FALSE(roi.isContinuous());
  EXPECT_TRUE(ApplyHighlightShoulder(roi, kAdxHighlightShoulder));
  EXPECT_LT(big.at<cv::Vec3f>(1, 1)[0], 1.0f);
  EXPECT_EQ(big.at<cv::Vec3f>(0, 0)[0], 2.0f);
  EXPECT_EQ(big.at<cv::Vec3f>(3, 5)[0], 2.0f);
}

TEST(DisplayTransfer, CurvesRoundTripAndAreOdd) {
  for (int transfer : {0, 1, 2, 3, 4, 5, 6, 9}) {
    for (float x : {0.0f, 0.001f, 0.002f, 0.0031308f, 0.05f, 0.18f, 0.5f, 1.0f}) {
      const auto enc = EncodeDisplayTransfer({x, -x, x * 0.5f}, transfer);
      EXPECT_EQ(enc[0], -enc[1]) << transfer;
      const auto dec = DecodeDisplayTransfer(enc, transfer);
      EXPECT_NEAR(dec[0], x, x * 2e-4f + 1e-6f) << "transfer " << transfer << " x " << x;
      EXPECT_NEAR(dec[2], x * 0.5f, x * 2e-4f + 1e-6f);
    }
  }
  EXPECT_NEAR(EncodeDisplayTransfer({0.18f, 0, 0}, 1)[0], 0.46135613f, 1e-5f);  // sRGB
  EXPECT_NEAR(EncodeDisplayTransfer({0.18f, 0, 0}, 2)[0], std::pow(0.18f, 1 / 2.2f), 1e-6f);
  EXPECT_NEAR(EncodeDisplayTransfer({0.0203f, 0, 0}, 6)[0], 0.58, 2e-3);  // 203 nits in PQ
  EXPECT_NEAR(EncodeDisplayTransfer({1.0f, 0, 0}, 6)[0], 1.0f, 1e-5f);
  EXPECT_EQ(EncodeDisplayTransfer({0.3f, 0, 0}, 0)[0], 0.3f);
}

TEST(DisplaySafetyTable, SpotValuesAndDefinition) {
  const auto& T = DisplaySafetyLowerTable();
  struct Spot {
    int index;
    float value;
  };
  for (Spot s : {Spot{0, 0.40534261f}, Spot{360, 0.20426787f}, Spot{720, 0.18149412f}, Spot{1080, 0.65562898f},
                 Spot{1439, 0.40556488f}}) {
    EXPECT_NEAR(T[s.index], s.value, 2e-6f) << s.index;
  }
  float lo = 1.0f, hi = 0.0f;
  for (float v : T) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_NEAR(lo, 0.1701f, 5e-4f);
  EXPECT_NEAR(hi, 0.6918f, 5e-4f);
}

TEST(MaxOklabChroma, SrgbSearchAndGamutSearch) {
  EXPECT_EQ(MaxOklabChromaSrgb(0.0f, 0.1f, 0.0f), 0.0f);
  EXPECT_EQ(MaxOklabChromaSrgb(1.0f, 0.1f, 0.0f), 0.0f);
  EXPECT_EQ(MaxOklabChromaSrgb(0.5f, 0.0f, 0.0f), 0.0f);
  EXPECT_EQ(MaxOklabChromaSrgb(NAN, 0.1f, 0.0f), 0.0f);
  for (float hue = 0.0f; hue < 6.28f; hue += 0.37f) {
    for (float L : {0.2f, 0.5f, 0.8f, 0.95f}) {
      const float c = MaxOklabChromaSrgb(L, std::cos(hue) * 0.05f, std::sin(hue) * 0.05f);
      EXPECT_GT(c, 0.0f);
      // The scale of the probe does not matter, only its hue.
      EXPECT_NEAR(c, MaxOklabChromaSrgb(L, std::cos(hue) * 0.3f, std::sin(hue) * 0.3f), 1e-6f);
      // The sRGB search agrees with the generic unit-cube search.
      EXPECT_NEAR(c, MaxOklabChromaInGamut(0, L, hue), 2e-3f) << L << " " << hue;
    }
  }
  // Wider gamuts allow more chroma; edges of lightness give 0.
  EXPECT_GT(MaxOklabChromaInGamut(1, 0.6f, 2.5f), MaxOklabChromaInGamut(0, 0.6f, 2.5f));
  EXPECT_EQ(MaxOklabChromaInGamut(1, 1.0f, 0.3f), 0.0f);
  EXPECT_EQ(MaxOklabChromaInGamut(2, 0.0f, 0.3f), 0.0f);
}

TEST(DisplayGamutSafetyPixel, NeutralPassesAndChromaIsBounded) {
  // Neutral: equal to its own decode/encode cycle.
  for (int transfer : {0, 1, 3, 6}) {
    for (float v : {0.0f, 0.2f, 0.5f, 0.8f}) {
      const auto out = DisplayGamutSafetyPixel({v, v, v}, 0, transfer);
      for (float c : out) EXPECT_NEAR(c, v, 2e-4f) << transfer;
    }
  }
  // A saturated sRGB red is pulled inside 76 % of the limit, and a colour at
  // 68 % of the limit is kept.
  const auto red = DisplayGamutSafetyPixel({1.0f, 0.0f, 0.0f}, 0, 0);
  EXPECT_LT(red[0], 1.0f);
  EXPECT_GT(red[1], 0.0f);
  auto labOf = [](std::array<float, 3> lin) {
    // linear sRGB to OKLab through the same published matrices
    const float X = 0.4123908f * lin[0] + 0.3575843f * lin[1] + 0.1804808f * lin[2];
    const float Y = 0.2126390f * lin[0] + 0.7151687f * lin[1] + 0.0721923f * lin[2];
    const float Z = 0.0193308f * lin[0] + 0.1191948f * lin[1] + 0.9505322f * lin[2];
    const float l = std::cbrt(0.818933f * X + 0.3618667f * Y - 0.1288597f * Z);
    const float m = std::cbrt(0.0329845f * X + 0.9293119f * Y + 0.0361456f * Z);
    const float s = std::cbrt(0.0482003f * X + 0.2643663f * Y + 0.6338517f * Z);
    return std::array<float, 3>{0.2104543f * l + 0.7936178f * m - 0.004072f * s,
                                1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
                                0.025904f * l + 0.7827718f * m - 0.8086758f * s};
  };
  const auto lab = labOf(red);
  const float C = std::hypot(lab[1], lab[2]);
  const float limit = MaxOklabChromaSrgb(lab[0], lab[1], lab[2]);
  EXPECT_LE(C / limit, 0.7605f);
  EXPECT_GT(C / limit, 0.74f);

  // A mid-grey-ish orange at 60 % of its limit (below the shoulder and away
  // from white) passes unchanged.
  const float L = 0.6f, hue = 0.9f;
  const float cmax = MaxOklabChromaSrgb(L, std::cos(hue), std::sin(hue));
  const float a = 0.6f * cmax * std::cos(hue), b = 0.6f * cmax * std::sin(hue);
  const float l = L + 0.3963378f * a + 0.2158038f * b, m = L - 0.1055613f * a - 0.0638542f * b,
              s = L - 0.0894842f * a - 1.2914855f * b;
  const float X = 1.227014f * l * l * l - 0.5578f * m * m * m + 0.2812561f * s * s * s;
  const float Y = -0.0405802f * l * l * l + 1.1122569f * m * m * m - 0.0716767f * s * s * s;
  const float Z = -0.0763813f * l * l * l - 0.421482f * m * m * m + 1.5861632f * s * s * s;
  const std::array<float, 3> lin = {3.2409699f * X - 1.5373832f * Y - 0.4986108f * Z,
                                    -0.9692436f * X + 1.8759675f * Y + 0.0415551f * Z,
                                    0.0556301f * X - 0.2039770f * Y + 1.0569715f * Z};
  const auto kept = DisplayGamutSafetyPixel(lin, 0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(kept[i], lin[i], 2e-5f);

  // Black and super-white lose their chroma.
  const auto superWhite = DisplayGamutSafetyPixel({1.4f, 1.2f, 1.0f}, 0, 0);
  EXPECT_NEAR(superWhite[0], superWhite[2], 2e-3f * superWhite[0]);
  EXPECT_NEAR(superWhite[0], superWhite[1], 2e-3f * superWhite[0]);

  // A NaN stays NaN.
  EXPECT_TRUE(std::isnan(DisplayGamutSafetyPixel({NAN, 0.2f, 0.2f}, 0, 1)[0]));
}

// The per-pixel pass stops its chroma searches early when the outcome is
// already decided; it must agree bit for bit with the full searches.
std::array<float, 3> ReferenceSafetyPixel(const std::array<float, 3>& rgb, int gamut, int transfer) {
  static const float kToXyz[3][9] = {
      {0.4123908f, 0.3575843f, 0.1804808f, 0.2126390f, 0.7151687f, 0.0721923f, 0.0193308f, 0.1191948f, 0.9505322f},
      {0.4865709f, 0.2656677f, 0.1982173f, 0.2289746f, 0.6917385f, 0.0792869f, 0.0f, 0.0451134f, 1.0439444f},
      {0.5767309f, 0.1855540f, 0.1881852f, 0.2973769f, 0.6273491f, 0.0752741f, 0.0270343f, 0.0706872f, 0.9911085f}};
  static const float kToRgb[3][9] = {
      {3.2409699f, -1.5373832f, -0.4986108f, -0.9692436f, 1.8759675f, 0.0415551f, 0.0556301f, -0.2039770f, 1.0569715f},
      {2.4934969f, -0.9313836f, -0.4027108f, -0.8294890f, 1.7626641f, 0.0236247f, 0.0358458f, -0.0761724f, 0.9568845f},
      {2.0413690f, -0.5649464f, -0.3446944f, -0.9692660f, 1.8760108f, 0.0415560f, 0.0134474f, -0.1183897f, 1.0154096f}};
  const int g = (gamut == 1 || gamut == 2) ? gamut : 0;
  auto mul = [](const float* m, std::array<float, 3> v) {
    return std::array<float, 3>{m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
                                m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
  };
  auto toLab = [&](std::array<float, 3> lin) {
    static const float m1[9] = {0.818933f, 0.3618667f, -0.1288597f, 0.0329845f, 0.9293119f,
                                0.0361456f, 0.0482003f, 0.2643663f, 0.6338517f};
    static const float m2[9] = {0.2104543f, 0.7936178f, -0.004072f, 1.9779985f, -2.4285922f,
                                0.4505937f, 0.025904f, 0.7827718f, -0.8086758f};
    std::array<float, 3> lms = mul(m1, mul(kToXyz[g], lin));
    for (float& c : lms) c = std::cbrt(c);
    return mul(m2, lms);
  };
  auto fromLab = [&](float L, float a, float b) {
    static const float inv[9] = {1.227014f, -0.5578f, 0.2812561f, -0.0405802f, 1.1122569f,
                                 -0.0716767f, -0.0763813f, -0.421482f, 1.5861632f};
    const float l = L + 0.3963378f * a + 0.2158038f * b;
    const float m = L - 0.1055613f * a - 0.0638542f * b;
    const float s = L - 0.0894842f * a - 1.2914855f * b;
    return EncodeDisplayTransfer(mul(kToRgb[g], mul(inv, {l * l * l, m * m * m, s * s * s})), transfer);
  };
  auto smooth = [](float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  const auto lab = toLab(DecodeDisplayTransfer(rgb, transfer));
  float a = lab[1], b = lab[2];
  const float C = std::sqrt(a * a + b * b);
  if (C > 1e-8f) {
    const float cmax = MaxOklabChromaSrgb(lab[0], a, b);
    if (cmax <= 1e-8f) {
      a = b = 0.0f;
    } else if (C / cmax > 0.68f) {
      const float d = C / cmax;
      const float k = std::min((0.68f + 0.08f * (1.0f - std::exp(-(d - 0.68f) / 0.08f))) / d, 1.0f);
      a *= k;
      b *= k;
    }
  }
  std::array<float, 3> out = fromLab(lab[0], a, b);
  const auto lab2 = toLab(DecodeDisplayTransfer(out, transfer));
  const float C2 = std::sqrt(lab2[1] * lab2[1] + lab2[2] * lab2[2]);
  if (C2 > 0.012f && lab2[0] > 0.85f) {
    const float cmax2 = MaxOklabChromaSrgb(lab2[0], lab2[1], lab2[2]);
    if (cmax2 > 1e-6f && C2 / cmax2 < 0.58f) {
      const float e = C2 - 0.012f;
      const float k = (e * e / (e + 0.006f)) * 0.72f * smooth((lab2[0] - 0.85f) / 0.109999955f) *
                      (1.0f - smooth((C2 / cmax2 - 0.22f) / 0.35999998f)) / C2;
      if (k > 0.0f) out = fromLab(lab2[0], lab2[1] * (1.0f - k), lab2[2] * (1.0f - k));
    }
  }
  return out;
}

TEST(DisplayGamutSafetyPixel, AgreesBitForBitWithTheFullChromaSearch) {
  cv::RNG rng(11);
  for (int transfer : {0, 1, 3, 6}) {
    for (int gamut : {0, 1, 2}) {
      for (int i = 0; i < 3000; ++i) {
        std::array<float, 3> p;
        if (i % 3 == 0) {
          p = {rng.uniform(-0.2f, 1.3f), rng.uniform(-0.2f, 1.3f), rng.uniform(-0.2f, 1.3f)};
        } else if (i % 3 == 1) {
          p = {rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f), rng.uniform(0.0f, 1.0f)};
        } else {  // near-neutral, often near white
          const float v = rng.uniform(0.5f, 1.0f);
          p = {v + rng.uniform(0.0f, 0.05f), v + rng.uniform(0.0f, 0.05f), v};
        }
        const auto fast = DisplayGamutSafetyPixel(p, gamut, transfer);
        const auto ref = ReferenceSafetyPixel(p, gamut, transfer);
        ASSERT_EQ(std::memcmp(fast.data(), ref.data(), sizeof(fast)), 0)
            << p[0] << "," << p[1] << "," << p[2] << " gamut " << gamut << " transfer " << transfer;
      }
    }
  }
}

TEST(DisplayGamutSafetyCpu, ImageRulesThreadsAndBudget) {
  cv::Mat empty;
  EXPECT_TRUE(ApplyDisplayGamutSafetyCpu(empty, 0, 1));
  cv::Mat wrong(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_FALSE(ApplyDisplayGamutSafetyCpu(wrong, 0, 1));

  const int before = DisplaySafetyAvailableExtraThreads();
  EXPECT_EQ(before, std::max(static_cast<int>(std::thread::hardware_concurrency()) - 1, 0));

  // Large enough for several threads: every pixel is converted exactly like
  // the per-pixel function, and the budget is given back.
  cv::Mat big(1024, 640, CV_32FC3);
  cv::randu(big, cv::Scalar(-0.1, -0.1, -0.1), cv::Scalar(1.2, 1.2, 1.2));
  cv::Mat expected = big.clone();
  for (int y = 0; y < expected.rows; y += 7) {
    for (int x = 0; x < expected.cols; x += 5) {
      cv::Vec3f& p = expected.at<cv::Vec3f>(y, x);
      const auto o = DisplayGamutSafetyPixel({p[0], p[1], p[2]}, 1, 3);
      p = cv::Vec3f(o[0], o[1], o[2]);
    }
  }
  ASSERT_TRUE(ApplyDisplayGamutSafetyCpu(big, 1, 3));
  for (int y = 0; y < expected.rows; y += 7) {
    for (int x = 0; x < expected.cols; x += 5) {
      ASSERT_EQ(big.at<cv::Vec3f>(y, x), expected.at<cv::Vec3f>(y, x)) << y << "," << x;
    }
  }
  EXPECT_EQ(DisplaySafetyAvailableExtraThreads(), before);

  // Concurrent callers share the budget and all return it.
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([] {
      cv::Mat img(700, 800, CV_32FC3, cv::Scalar(0.9, 0.1, 0.2));
      ApplyDisplayGamutSafetyCpu(img, 0, 1);
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(DisplaySafetyAvailableExtraThreads(), before);

  // A 1 x 1 image inside a larger buffer is processed in place.
  cv::Mat host(3, 3, CV_32FC3, cv::Scalar(1.0, 0.0, 0.0));
  cv::Mat one = host(cv::Rect(1, 1, 1, 1));
  ASSERT_TRUE(ApplyDisplayGamutSafetyCpu(one, 0, 1));
  EXPECT_LT(host.at<cv::Vec3f>(1, 1)[0], 1.0f);
  EXPECT_EQ(host.at<cv::Vec3f>(0, 0)[0], 1.0f);
}

TEST(DisplaySafetyBackend, GpuRoutesAndFailures) {
  cv::Mat img(2, 2, CV_32FC3, cv::Scalar(0.9, 0.2, 0.1));

  FakeGpuBackend gpu;
  gpu.gamutSafetyResult = cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  cv::Mat a = img.clone();
  ASSERT_TRUE(ApplyDisplayGamutSafety(a, 2, 4, gpu));
  EXPECT_EQ(a.at<cv::Vec3f>(0, 0)[0], 0.5f);
  EXPECT_EQ(gpu.lastGamut, 2u);
  EXPECT_EQ(gpu.lastTransfer, 4u);

  // A failing GPU pass throws instead of falling back.
  FakeGpuBackend failing;
  cv::Mat b = img.clone();
  EXPECT_THROW(
      {
        try {
          ApplyDisplayGamutSafety(b, 0, 1, failing);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "gpu_display_gamut_safety_failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_THROW(
      {
        try {
          ApplyAdxHighlightSafety(b, 0, failing);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "gpu_adx_highlight_safety_failed");
          throw;
        }
      },
      std::runtime_error);

  // cpuOnly keeps the highlight safety on the CPU shoulder even on a GPU.
  cv::Mat hot(1, 1, CV_32FC3, cv::Scalar(3.0, 1.0, 0.5));
  EXPECT_TRUE(ApplyAdxHighlightSafety(hot, 1, failing));
  EXPECT_LE(hot.at<cv::Vec3f>(0, 0)[0], 1.0f);
  EXPECT_EQ(failing.calls, 2);
}

}  // namespace
}  // namespace vell
