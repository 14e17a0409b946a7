#include "engine/film/spectral/spectral_apply_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/film/density/film_curve_tables.h"
#include "foundation/hashing/sha256.h"
#include "project/records/spectral_lut.h"
#include "tests/support/engine/spectral_lut_fixture.h"

namespace vell {
namespace {

constexpr double kWeights[3] = {1.0, 0.92, 0.95};

std::unique_ptr<FrozenSpectralLut> Frozen(const SpectralLut& lut) {
  return LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
}

template <typename Exception, typename Call>
std::string ThrownText(Call call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.what();
  }
  return "no exception";
}

// A non-GPU backend, only for its identity as a cache key.
class PlainBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override { return false; }
  std::string UnavailableReason() const override { return "cpu_backend"; }
  std::string BackendName() const override { return "plain"; }
};

// A GPU backend that compiles every program into a token and answers each
// run with a constant image, or fails on request.
class ScriptedGpuBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override { return true; }
  std::string UnavailableReason() const override { return "none"; }
  std::string BackendName() const override { return "scripted-gpu"; }
  int OcioShaderOption() const override { return kGpuLanguageMetal; }

  bool compileOk = true;
  bool runOk = true;
  int compiles = 0;
  GpuShaderProgram lastShader;

  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& shader) override {
    lastShader = shader;
    if (!compileOk) return {};
    ++compiles;
    return std::make_shared<InputProfileProgram>();
  }
  bool ApplyKeyedInputProfile(const cv::Mat& image, const std::shared_ptr<const InputProfileProgram>& program,
                              cv::Mat& output, const float* gains) override {
    output.release();
    if (!runOk || !program || gains[0] != 1.0f || gains[1] != 1.0f || gains[2] != 1.0f) return false;
    output = cv::Mat(image.size(), CV_32FC3, cv::Scalar::all(0.25));
    return true;
  }
};

AdjustmentToneParams Adjust(float offset, float gain, bool curves) {
  AdjustmentToneParams adjust;
  adjust.identity = 0;
  adjust.densityOffset = {offset, -0.5f * offset, 0.25f * offset};
  adjust.densityGainFactor = gain;
  adjust.densityCurveActive = curves ? 1 : 0;
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      adjust.curveTables[t][i] = t == 0 ? std::pow(x, 0.8f) : x + 0.04f * std::sin(6.0f * x + static_cast<float>(t));
    }
  }
  return adjust;
}

std::vector<std::pair<std::string, const ApplyBackend*>> Entries(const FrozenSpectralLut& frozen) {
  std::lock_guard<std::mutex> lock(frozen.mutex);
  std::vector<std::pair<std::string, const ApplyBackend*>> entries;
  for (const auto& program : frozen.programs) entries.emplace_back(program->key, program->backend);
  return entries;
}

// The transmittance whose camera density puts channel c at table
// coordinate t_c.
cv::Vec3f AtCoordinates(const SpectralLut& lut, double t0, double t1, double t2) {
  const double t[3] = {t0, t1, t2};
  cv::Vec3f pixel;
  for (int c = 0; c < 3; ++c) {
    const double density = lut.densityLow[static_cast<std::size_t>(c)] +
                           t[c] * (lut.densityHigh[static_cast<std::size_t>(c)] -
                                   lut.densityLow[static_cast<std::size_t>(c)]);
    pixel[c] = static_cast<float>(std::pow(10.0, -density));
  }
  return pixel;
}

// The conversion of one pixel up to the codes, in double precision, straight
// from the table's payload.
std::array<double, 3> ReferenceValue(const SpectralLut& lut, const cv::Vec3f& pixel) {
  const int n = lut.edge;
  std::array<int, 3> i{};
  std::array<double, 3> f{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double density = -std::log10(std::max(static_cast<double>(pixel[static_cast<int>(c)]), 1e-30));
    const double x =
        std::clamp((density - lut.densityLow[c]) / (lut.densityHigh[c] - lut.densityLow[c]), 0.0, 1.0) * (n - 1);
    i[c] = std::min(static_cast<int>(x), n - 2);
    f[c] = x - i[c];
  }
  auto node = [&](int r, int g, int b, std::size_t c) {
    const std::size_t at = ((static_cast<std::size_t>(b) * n + g) * n + r) * 3 + c;
    return (static_cast<double>(lut.payload[at]) - lut.baseApd[c]) * kWeights[c];
  };
  std::array<double, 3> value{};
  if (lut.version == 2) {
    std::array<int, 3> order = {0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return f[static_cast<std::size_t>(a)] > f[static_cast<std::size_t>(b)]; });
    std::array<int, 3> step1 = i, step2 = i;
    step1[static_cast<std::size_t>(order[0])] += 1;
    step2 = step1;
    step2[static_cast<std::size_t>(order[1])] += 1;
    const double fa = f[static_cast<std::size_t>(order[0])], fb = f[static_cast<std::size_t>(order[1])],
                 fc = f[static_cast<std::size_t>(order[2])];
    for (std::size_t c = 0; c < 3; ++c) {
      value[c] = (1 - fa) * node(i[0], i[1], i[2], c) + (fa - fb) * node(step1[0], step1[1], step1[2], c) +
                 (fb - fc) * node(step2[0], step2[1], step2[2], c) + fc * node(i[0] + 1, i[1] + 1, i[2] + 1, c);
    }
  } else {
    for (int corner = 0; corner < 8; ++corner) {
      const int x = corner & 1, y = (corner >> 1) & 1, z = (corner >> 2) & 1;
      const double w = (x ? f[0] : 1 - f[0]) * (y ? f[1] : 1 - f[1]) * (z ? f[2] : 1 - f[2]);
      for (std::size_t c = 0; c < 3; ++c) value[c] += w * node(i[0] + x, i[1] + y, i[2] + z, c);
    }
  }
  return value;
}

double Code(double value) { return (500.0 * value + 95.0) / 1023.0; }

// Camera transmittances over the whole table and beyond: the base, the
// densest corner, exact nodes, ties of the axis fractions, values above 1,
// zero and a slightly negative value (deep shadows after the colour matrix).
cv::Mat NastyImage(const SpectralLut& lut, int rows, int cols) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(11);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      image.at<cv::Vec3f>(y, x) = AtCoordinates(lut, rng.uniform(-0.1, 1.1), rng.uniform(-0.1, 1.1),
                                                rng.uniform(-0.1, 1.1));
    }
  }
  const std::vector<cv::Vec3f> special = {
      {0.0f, 0.0f, 0.0f},         {-0.0001f, 0.5f, 1.5f},  {1.0f, 1.0f, 1.0f},  AtCoordinates(lut, 0.5, 0.5, 0.5),
      AtCoordinates(lut, 0.25, 0.25, 0.75), AtCoordinates(lut, 0.0, 1.0, 0.5), {2.0f, 1e-12f, 0.3f}};
  for (std::size_t k = 0; k < special.size() && static_cast<int>(k) < rows * cols; ++k) {
    image.at<cv::Vec3f>(static_cast<int>(k) / cols, static_cast<int>(k) % cols) = special[k];
  }
  return image;
}

TEST(SpectralLutValidity, OnlyCompleteFiniteTablesWithOrderedDensitiesPass) {
  const SpectralLut good = testing::CurvedSpectralLut(2, 3);
  ASSERT_TRUE(IsValidSpectralLut(good));
  struct Case {
    const char* name;
    void (*edit)(SpectralLut&);
    bool valid;
  };
  const std::vector<Case> cases = {
      {"version 1", [](SpectralLut& l) { l.version = 1; }, true},
      {"negative zero payload", [](SpectralLut& l) { l.payload[4] = -0.0f; }, true},
      {"version 3", [](SpectralLut& l) { l.version = 3; }, false},
      {"edge 1", [](SpectralLut& l) { l.edge = 1; l.payload.resize(3); }, false},
      {"edge 66", [](SpectralLut& l) { l.edge = 66; l.payload.resize(66u * 66 * 66 * 3); }, false},
      {"payload one short", [](SpectralLut& l) { l.payload.pop_back(); }, false},
      {"negative payload", [](SpectralLut& l) { l.payload[7] = -1e-6f; }, false},
      {"NaN payload", [](SpectralLut& l) { l.payload[7] = std::nanf(""); }, false},
      {"infinite payload", [](SpectralLut& l) { l.payload[0] = INFINITY; }, false},
      {"no identity", [](SpectralLut& l) { l.identity.clear(); }, false},
      {"no acquisition", [](SpectralLut& l) { l.acquisition.clear(); }, false},
      {"no material", [](SpectralLut& l) { l.material.clear(); }, false},
      {"no input contract", [](SpectralLut& l) { l.inputContract.clear(); }, false},
      {"equal densities", [](SpectralLut& l) { l.densityHigh[1] = l.densityLow[1]; }, false},
      {"infinite density", [](SpectralLut& l) { l.densityHigh[2] = INFINITY; }, false},
      {"negative base", [](SpectralLut& l) { l.baseApd[0] = -0.01; }, false},
      {"NaN base", [](SpectralLut& l) { l.baseApd[2] = std::nan(""); }, false},
  };
  for (const Case& c : cases) {
    SpectralLut lut = good;
    c.edit(lut);
    EXPECT_EQ(IsValidSpectralLut(lut), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(ThrownText<std::invalid_argument>([&] { Frozen(lut); }), "spectral_frozen_lut_invalid") << c.name;
    }
  }
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { LoadFrozenSpectralLut(nullptr); }),
            "spectral_frozen_lut_invalid");
}

TEST(SpectralProgramKey, NamesTheAdjustmentBytesAndTheFilmCurve) {
  AdjustmentToneParams identity = Adjust(0.1f, 1.2f, true);
  identity.identity = 1;
  EXPECT_EQ(SpectralProgramKey(nullptr, 0), "neutral|film_curve=off");
  EXPECT_EQ(SpectralProgramKey(&identity, 0), "neutral|film_curve=off");
  EXPECT_EQ(SpectralProgramKey(nullptr, 2), "neutral|film_curve=off");
  EXPECT_EQ(SpectralProgramKey(nullptr, 1), "neutral|film_curve=vision3_5207_neutral_inverse_v1_black_point_v1");

  // The digest of the 17 bytes, written out here word by word.
  const AdjustmentToneParams plain = Adjust(0.1f, 1.2f, false);
  std::vector<std::uint8_t> bytes;
  for (float v : {plain.densityOffset[0], plain.densityOffset[1], plain.densityOffset[2], plain.densityGainFactor}) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  bytes.push_back(0);
  ASSERT_EQ(bytes.size(), 17u);
  EXPECT_EQ(SpectralProgramKey(&plain, 0), Sha256Hex(bytes.data(), bytes.size()) + "|film_curve=off");

  // A curve value counts only with the curve flag.
  AdjustmentToneParams otherCurve = plain;
  otherCurve.curveTables[2][100] += 0.01f;
  EXPECT_EQ(SpectralProgramKey(&plain, 0), SpectralProgramKey(&otherCurve, 0));
  AdjustmentToneParams withFlag = plain;
  withFlag.densityCurveActive = 1;
  AdjustmentToneParams otherWithFlag = otherCurve;
  otherWithFlag.densityCurveActive = 1;
  EXPECT_NE(SpectralProgramKey(&withFlag, 0), SpectralProgramKey(&otherWithFlag, 0));
  EXPECT_NE(SpectralProgramKey(&withFlag, 0), SpectralProgramKey(&plain, 0));
  EXPECT_EQ(SpectralProgramKey(&withFlag, 0).size(), 64u + std::strlen("|film_curve=off"));
}

TEST(SpectralProgramCache, KeepsTheTwoProgramsUsedLastPerKeyAndBackend) {
  const auto frozen = Frozen(testing::CurvedSpectralLut(2, 5));
  const cv::Mat image(2, 3, CV_32FC3, cv::Scalar(0.2, 0.1, 0.05));
  PlainBackend cpu;
  ScriptedGpuBackend gpu;
  AdjustmentToneParams identity = Adjust(0.0f, 1.0f, false);
  identity.identity = 1;
  const AdjustmentToneParams adjusted = Adjust(0.1f, 1.1f, false);

  // Null and identity adjustments share one program.
  const cv::Mat a = BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 0);
  const cv::Mat b = BuildSpectralApplyProgram(*frozen, image, &identity, &cpu, 0);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  EXPECT_EQ(Entries(*frozen).size(), 1u);

  // One key on two backends: two entries, the GPU one compiled once.
  const cv::Mat onGpu = BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0);
  EXPECT_EQ(cv::norm(onGpu, cv::Mat(image.size(), CV_32FC3, cv::Scalar::all(0.25)), cv::NORM_INF), 0.0);
  BuildSpectralApplyProgram(*frozen, image, &identity, &gpu, 0);
  EXPECT_EQ(gpu.compiles, 1);
  using Entry = std::pair<std::string, const ApplyBackend*>;
  const std::string neutral = "neutral|film_curve=off";
  EXPECT_EQ(Entries(*frozen), (std::vector<Entry>{{neutral, &cpu}, {neutral, &gpu}}));
  EXPECT_EQ(gpu.lastShader.language, kGpuLanguageMetal);
  EXPECT_EQ(gpu.lastShader.functionName, "OCIODisplay");

  // Using the CPU entry makes the GPU one the oldest; a third key evicts it.
  BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 0);
  BuildSpectralApplyProgram(*frozen, image, &adjusted, &cpu, 0);
  EXPECT_EQ(Entries(*frozen),
            (std::vector<Entry>{{neutral, &cpu}, {SpectralProgramKey(&adjusted, 0), &cpu}}));
  BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0);
  EXPECT_EQ(gpu.compiles, 2);

  // The film curve mode is part of the key.
  BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 1);
  EXPECT_EQ(Entries(*frozen).back().first, "neutral|film_curve=vision3_5207_neutral_inverse_v1_black_point_v1");
}

TEST(SpectralProgramCache, AFailedGpuProgramLeavesTheCacheAsItWas) {
  const auto frozen = Frozen(testing::CurvedSpectralLut(1, 4));
  const cv::Mat image(2, 2, CV_32FC3, cv::Scalar(0.2, 0.1, 0.05));
  PlainBackend cpu;
  ScriptedGpuBackend gpu;
  BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 0);
  const auto before = Entries(*frozen);

  gpu.compileOk = false;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0); }),
            "spectral_gpu_compile_failed");
  EXPECT_EQ(Entries(*frozen), before);

  // A program that compiled but does not run is kept; the conversion fails.
  gpu.compileOk = true;
  gpu.runOk = false;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0); }),
            "spectral_gpu_evaluation_failed");
  EXPECT_EQ(Entries(*frozen).size(), 2u);
}

TEST(SpectralConversion, UnusableImagesGiveAnEmptyResultAndBuildNothing) {
  const SpectralLut lut = testing::CurvedSpectralLut(2, 5);
  const auto frozen = Frozen(lut);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int sizes[3] = {2, 2, 2};
  const std::vector<std::pair<const char*, cv::Mat>> unusable = {
      {"empty", cv::Mat()},
      {"one channel", cv::Mat(2, 2, CV_32FC1, cv::Scalar::all(0.5))},
      {"double", cv::Mat(2, 2, CV_64FC3, cv::Scalar::all(0.5))},
      {"three-dimensional", cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(0.5))},
      {"NaN", cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.5, nan, 0.5))},
      {"infinity", cv::Mat(2, 2, CV_32FC3, cv::Scalar(0.5, 0.5, inf))},
      {"negative infinity", cv::Mat(2, 2, CV_32FC3, cv::Scalar(-inf, 0.5, 0.5))},
  };
  ScriptedGpuBackend gpu;
  for (const auto& [name, image] : unusable) {
    EXPECT_TRUE(BuildSpectralApplyProgram(*frozen, image, nullptr, nullptr, 0).empty()) << name;
    EXPECT_TRUE(BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0).empty()) << name;
  }
  EXPECT_TRUE(Entries(*frozen).empty());
  EXPECT_EQ(gpu.compiles, 0);

  // One NaN among good pixels empties the whole result.
  cv::Mat mostlyGood = NastyImage(lut, 9, 9);
  mostlyGood.at<cv::Vec3f>(8, 8)[1] = nan;
  EXPECT_TRUE(BuildSpectralApplyProgram(*frozen, mostlyGood, nullptr, nullptr, 0).empty());
}

TEST(SpectralConversion, HandDerivedCodesThroughAnAffineTable) {
  // With payload_c = base_c + s_c t_c the table value is w_c s_c t_c for
  // both interpolations; the code is (500 w_c s_c t_c + 95) / 1023.
  const double slope[3] = {1.2, 1.5, 0.8};
  for (const int version : {1, 2}) {
    const SpectralLut lut = testing::AffineSpectralLut(version, 9, slope);
    const auto frozen = Frozen(lut);
    const std::vector<std::array<double, 3>> coordinates = {
        {0.5, 0.5, 0.5}, {0.1, 0.7, 0.33}, {0.0, 1.0, 0.999}, {0.26, 0.26, 0.9}};
    cv::Mat image(1, static_cast<int>(coordinates.size()) + 3, CV_32FC3);
    for (std::size_t k = 0; k < coordinates.size(); ++k) {
      image.at<cv::Vec3f>(0, static_cast<int>(k)) =
          AtCoordinates(lut, coordinates[k][0], coordinates[k][1], coordinates[k][2]);
    }
    // Zero and a slightly negative transmittance are camera density 30, the
    // top of the table; above 1 is a negative density, the bottom.
    image.at<cv::Vec3f>(0, 4) = cv::Vec3f(0.0f, -0.0001f, 0.0f);
    image.at<cv::Vec3f>(0, 5) = cv::Vec3f(-0.0001f, -0.0001f, -0.0001f);
    image.at<cv::Vec3f>(0, 6) = cv::Vec3f(1.5f, 1.0f, 10.0f);
    const cv::Mat out = BuildSpectralApplyProgram(*frozen, image, nullptr, nullptr, 0);
    ASSERT_EQ(out.type(), CV_32FC3);
    ASSERT_EQ(out.size(), image.size());
    auto expect = [&](int column, const std::array<double, 3>& t) {
      for (int c = 0; c < 3; ++c) {
        const double code = (500.0 * kWeights[c] * slope[c] * t[static_cast<std::size_t>(c)] + 95.0) / 1023.0;
        EXPECT_NEAR(out.at<cv::Vec3f>(0, column)[c], code, 2e-6)
            << "version " << version << " column " << column << " channel " << c;
      }
    };
    for (std::size_t k = 0; k < coordinates.size(); ++k) expect(static_cast<int>(k), coordinates[k]);
    expect(4, {1.0, 1.0, 1.0});
    expect(5, {1.0, 1.0, 1.0});
    // log10(1.5) is above the low end; 1.0 gives density 0, below 0.2.
    expect(6, {0.0, 0.0, 0.0});

    // Offsets and gain on top: ((value + o_c) k 500 + 95) / 1023.
    const AdjustmentToneParams adjust = Adjust(0.2f, 1.25f, false);
    const cv::Mat adjusted = BuildSpectralApplyProgram(*frozen, image, &adjust, nullptr, 0);
    for (int c = 0; c < 3; ++c) {
      const double value = kWeights[c] * slope[c] * 0.5;
      const double code =
          ((value + adjust.densityOffset[static_cast<std::size_t>(c)]) * 1.25 * 500.0 + 95.0) / 1023.0;
      EXPECT_NEAR(adjusted.at<cv::Vec3f>(0, 0)[c], code, 4e-6) << "version " << version << " channel " << c;
    }
  }
}

TEST(SpectralConversion, FollowsTheTableCurvesFilmCurveAndAdjustments) {
  for (const int version : {1, 2}) {
    const SpectralLut lut = testing::CurvedSpectralLut(version, 7);
    const auto frozen = Frozen(lut);
    const cv::Mat image = NastyImage(lut, 13, 11);
    const cv::Mat input = image.clone();
    float tMin = INFINITY, tMax = -INFINITY;
    for (std::size_t i = 0; i < lut.payload.size(); ++i) {
      const float v = static_cast<float>((lut.payload[i] - lut.baseApd[i % 3]) * kWeights[i % 3]);
      tMin = std::min(tMin, v);
      tMax = std::max(tMax, v);
    }
    const AdjustmentToneParams curves = Adjust(0.05f, 0.9f, true);
    struct Case {
      const char* name;
      const AdjustmentToneParams* adjust;
      int mode;
    };
    for (const Case& c : {Case{"plain", nullptr, 0}, Case{"film curve", nullptr, 1},
                          Case{"curves, offsets, gain, film curve", &curves, 1}}) {
      const cv::Mat out = BuildSpectralApplyProgram(*frozen, image, c.adjust, nullptr, c.mode);
      ASSERT_FALSE(out.empty()) << c.name;
      double worst = 0.0;
      for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
          const std::array<double, 3> value = ReferenceValue(lut, image.at<cv::Vec3f>(y, x));
          float v[3] = {static_cast<float>(value[0]), static_cast<float>(value[1]), static_cast<float>(value[2])};
          if (c.adjust != nullptr) EvaluateDensityCurveLut(v[0], v[1], v[2], *c.adjust, tMin, tMax);
          std::array<float, 3> code = ApplyNeutralInverseToPixel(
              c.mode, static_cast<float>(Code(v[0])), static_cast<float>(Code(v[1])), static_cast<float>(Code(v[2])));
          for (std::size_t ch = 0; ch < 3; ++ch) {
            double q = code[ch];
            if (c.adjust != nullptr) {
              q = (((q * 1023.0 - 95.0) / 500.0 + c.adjust->densityOffset[ch]) * c.adjust->densityGainFactor * 500.0 +
                   95.0) /
                  1023.0;
            }
            worst = std::max(worst, std::abs(out.at<cv::Vec3f>(y, x)[static_cast<int>(ch)] - q));
          }
        }
      }
      EXPECT_LT(worst, 2e-5) << "version " << version << ": " << c.name;
    }
    EXPECT_EQ(cv::norm(image, input, cv::NORM_INF), 0.0);
  }
  // The two interpolations differ on a curved table.
  const SpectralLut tri = testing::CurvedSpectralLut(1, 4), tet = testing::CurvedSpectralLut(2, 4);
  const cv::Mat image = NastyImage(tri, 5, 5);
  EXPECT_GT(cv::norm(BuildSpectralApplyProgram(*Frozen(tri), image, nullptr, nullptr, 0),
                     BuildSpectralApplyProgram(*Frozen(tet), image, nullptr, nullptr, 0), cv::NORM_INF),
            1e-4);
}

TEST(SpectralConversion, ViewsSizesAndLaterTableChangesDoNotMatter) {
  SpectralLut lut = testing::CurvedSpectralLut(2, 6);
  auto shared = std::make_shared<SpectralLut>(lut);
  const auto frozen = LoadFrozenSpectralLut(shared);
  const cv::Mat big = NastyImage(lut, 257, 5);
  const cv::Mat whole = BuildSpectralApplyProgram(*frozen, big, nullptr, nullptr, 0);
  // A change of the caller's table after loading reaches nothing.
  std::fill(shared->payload.begin(), shared->payload.end(), 9.0f);
  const cv::Mat view = big(cv::Rect(1, 2, 3, 250));
  ASSERT_FALSE(view.isContinuous());
  const cv::Mat part = BuildSpectralApplyProgram(*frozen, view, nullptr, nullptr, 0);
  EXPECT_EQ(cv::norm(part, whole(cv::Rect(1, 2, 3, 250)), cv::NORM_INF), 0.0);
  const cv::Mat one = BuildSpectralApplyProgram(*frozen, big(cv::Rect(4, 256, 1, 1)), nullptr, nullptr, 0);
  EXPECT_EQ(cv::norm(one, whole(cv::Rect(4, 256, 1, 1)), cv::NORM_INF), 0.0);
}

TEST(SpectralConversion, NonFiniteCodesAfterTheAdjustmentsThrow) {
  const auto frozen = Frozen(testing::CurvedSpectralLut(2, 4));
  const cv::Mat image(3, 3, CV_32FC3, cv::Scalar(0.2, 0.1, 0.05));
  AdjustmentToneParams adjust = Adjust(0.0f, std::numeric_limits<float>::quiet_NaN(), false);
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { BuildSpectralApplyProgram(*frozen, image, &adjust, nullptr, 0); }),
            "spectral_adjustment_nonfinite");
  adjust = Adjust(0.0f, 3e38f, false);
  adjust.densityOffset = {3e38f, 0.0f, 0.0f};
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { BuildSpectralApplyProgram(*frozen, image, &adjust, nullptr, 0); }),
            "spectral_adjustment_nonfinite");
}

TEST(SpectralConversion, ConcurrentConversionsShareTheTableAndAgreeWithSerialOnes) {
  const SpectralLut lut = testing::CurvedSpectralLut(2, 9);
  const auto frozen = Frozen(lut);
  const cv::Mat image = NastyImage(lut, 40, 30);
  const std::vector<AdjustmentToneParams> adjustments = {Adjust(0.0f, 1.0f, false), Adjust(0.1f, 1.1f, true),
                                                         Adjust(-0.1f, 0.9f, false)};
  std::vector<cv::Mat> expected;
  for (const auto& adjust : adjustments) {
    expected.push_back(BuildSpectralApplyProgram(*Frozen(lut), image, &adjust, nullptr, 1));
  }
  std::vector<std::thread> threads;
  std::vector<double> worst(4, 0.0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const std::size_t k = static_cast<std::size_t>(t + round) % adjustments.size();
        const cv::Mat out = BuildSpectralApplyProgram(*frozen, image, &adjustments[k], nullptr, 1);
        worst[static_cast<std::size_t>(t)] =
            std::max(worst[static_cast<std::size_t>(t)], cv::norm(out, expected[k], cv::NORM_INF));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (double w : worst) EXPECT_EQ(w, 0.0);
  EXPECT_LE(Entries(*frozen).size(), 2u);
}

}  // namespace
}  // namespace vell
