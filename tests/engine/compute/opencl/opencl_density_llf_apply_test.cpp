// The film applies with density LLF on the OpenCL backend against the CPU
// backend's (the reference) on small nasty images: codes, returned delta
// fields, the precomputed-field and zero-strength roads, refusals, the
// memory gate and the kernels the backend needs for them.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/compute/opencl/gpu_parameter_blocks.h"
#include "engine/compute/opencl/kernel_sources.h"
#include "engine/compute/opencl/opencl_binary_cache.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "platform/system_memory.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/engine/compute/opencl/opencl_test_backend.h"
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

// The plain applies' tolerance on normalised codes, and the LLF's on
// densities (filtered densities and returned fields).
constexpr double kCodeTolerance = 2e-5;
constexpr double kDensityTolerance = 5e-5;

// A negative whose calibrated densities span the LLF anchors: a ramp, a
// step edge well above sigma, grain, and a few thin, zero and negative
// transmittances.
cv::Mat Negative(int rows, int cols, unsigned seed) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(seed);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float ramp = 0.15f + 2.3f * static_cast<float>(x + y + 1) / static_cast<float>(rows + cols);
      const float d = ramp + (x >= cols / 2 ? 0.5f : 0.0f) + static_cast<float>(rng.gaussian(0.01));
      image.at<cv::Vec3f>(y, x) =
          cv::Vec3f(0.6f * std::pow(10.0f, -d), 0.35f * std::pow(10.0f, -1.05f * d), 0.2f * std::pow(10.0f, -1.1f * d));
    }
  }
  const float thin[] = {0.0f, -1e-4f, 2e-4f, 1e-6f};
  for (int k = 0; k < 4 && k < rows * cols; k += 1) {
    const int i = (k * 7919) % (rows * cols);
    image.at<cv::Vec3f>(i / cols, i % cols)[k % 3] = thin[k];
  }
  return image;
}

struct TestImage {
  const char* name;
  cv::Mat image;
};

std::vector<TestImage> Images() {
  std::vector<TestImage> images;
  images.push_back({"1x1", cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.02, 0.05, 0.1))});
  images.push_back({"2x1", Negative(1, 2, 1)});
  images.push_back({"7x5", Negative(5, 7, 2)});
  images.push_back({"257x3", Negative(3, 257, 3)});
  images.push_back({"24x18", Negative(18, 24, 4)});
  images.push_back({"flat", cv::Mat(6, 9, CV_32FC3, cv::Scalar(0.05, 0.03, 0.02))});
  return images;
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

DensityLlfRequest Request(float shadows, float highlights, float sigma = 0.08f) {
  DensityLlfRequest request;
  request.params.anchors = {0.4f, 0.9f, 1.6f};
  request.params.sigma = sigma;
  request.params.shadowStrength = shadows;
  request.params.highlightStrength = highlights;
  return request;
}

using LlfApply = std::function<cv::Mat(ApplyBackend&, const cv::Mat&, const DensityLlfRequest*, cv::Mat*)>;

struct ApplyCase {
  const char* name;
  LlfApply apply;
};

std::vector<ApplyCase> Cases() {
  static const AdjustmentToneParams adjust = Adjustment();
  FilmApplyOptions neutral;
  neutral.neutralInverse = 1;
  std::vector<ApplyCase> cases;
  cases.push_back({"roll", [](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyRollDensityLlf(t, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(),
                                                  nullptr, FilmApplyOptions(), r, f);
                   }});
  cases.push_back({"roll adjusted, neutral inverse",
                   [=](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyRollDensityLlf(t, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(),
                                                  &adjust, neutral, r, f);
                   }});
  cases.push_back({"per-frame gray axis adjusted",
                   [](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyPerFrameDensityLlf(t, GrayAxisFrame(), &adjust, FilmApplyOptions(), r, f);
                   }});
  cases.push_back({"per-frame paired", [](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyPerFrameDensityLlf(t, PairedFrame(), nullptr, FilmApplyOptions(), r, f);
                   }});
  cases.push_back({"per-frame neutral inverse",
                   [=](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyPerFrameDensityLlf(t, GrayAxisFrame(), nullptr, neutral, r, f);
                   }});
  cases.push_back({"black-and-white", [](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyBlackWhiteDensityLlf(t, BlackWhite(false, false), nullptr, r, f);
                   }});
  cases.push_back({"black-and-white film curve, contrast, adjusted",
                   [](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
                     return b.ApplyBlackWhiteDensityLlf(t, BlackWhite(true, true), &adjust, r, f);
                   }});
  return cases;
}

double WorstDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return std::numeric_limits<double>::infinity();
  cv::Mat wideA;
  cv::Mat wideB;
  a.convertTo(wideA, CV_64F);
  b.convertTo(wideB, CV_64F);
  double worst = 0.0;
  const cv::Mat difference = cv::abs(wideA - wideB);
  cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
  return worst;
}

bool SameBits(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y) {
    if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0) return false;
  }
  return true;
}

// The codes' tolerance: the plain applies' plus what the density tolerance
// moves the codes by, measured as the codes' change under a density change
// of kDensityTolerance everywhere (through a precomputed field on the CPU).
double CodeTolerance(const ApplyCase& c, CpuApplyBackend& cpu, const cv::Mat& image, const cv::Mat& field) {
  DensityLlfRequest shifted = Request(0.5f, 0.5f);
  shifted.field = field + kDensityTolerance;
  DensityLlfRequest unshifted = Request(0.5f, 0.5f);
  unshifted.field = field;
  return kCodeTolerance +
         WorstDifference(c.apply(cpu, image, &shifted, nullptr), c.apply(cpu, image, &unshifted, nullptr));
}

TEST(OpenClDensityLlfApply, EveryApplyWithLlfMatchesTheCpuBackend) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  ASSERT_TRUE(gpu->SupportsDensityLlf());
  CpuApplyBackend cpu;
  const float strengths[][2] = {{1.0f, -1.0f}, {kDensityLlfMaxStrength, -kDensityLlfMaxStrength}, {0.6f, -0.4f},
                                {-1.0f, 1.0f}};
  double worstField = 0.0;
  double worstCodesOverTolerance = 0.0;
  for (const ApplyCase& c : Cases()) {
    for (const TestImage& image : Images()) {
      for (const auto& s : strengths) {
        const DensityLlfRequest request = Request(s[0], s[1]);
        const std::string where = std::string(c.name) + " on " + image.name + " strengths " +
                                  std::to_string(s[0]) + "/" + std::to_string(s[1]);
        const cv::Mat before = image.image.clone();
        cv::Mat cpuField;
        cv::Mat gpuField;
        const cv::Mat expected = c.apply(cpu, image.image, &request, &cpuField);
        const cv::Mat actual = c.apply(*gpu, image.image, &request, &gpuField);
        ASSERT_FALSE(expected.empty()) << where;
        ASSERT_EQ(actual.size(), expected.size()) << where;
        ASSERT_EQ(actual.type(), CV_32FC3) << where;
        ASSERT_EQ(gpuField.type(), CV_32FC1) << where;
        EXPECT_TRUE(SameBits(image.image, before)) << where << ": the input changed";
        const double field = WorstDifference(gpuField, cpuField);
        EXPECT_LE(field, kDensityTolerance) << where;
        worstField = std::max(worstField, field);
        const double tolerance = CodeTolerance(c, cpu, image.image, cpuField);
        const double codes = WorstDifference(actual, expected);
        EXPECT_LE(codes, tolerance) << where;
        worstCodesOverTolerance = std::max(worstCodesOverTolerance, codes / tolerance);
      }
    }
  }
  std::printf("worst field difference %.3g; worst code difference %.3g of its tolerance\n", worstField,
              worstCodesOverTolerance);
}

TEST(OpenClDensityLlfApply, APrecomputedFieldIsAppliedAndReturnedAsGiven) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  for (const ApplyCase& c : Cases()) {
    for (const TestImage& image : Images()) {
      const std::string where = std::string(c.name) + " on " + image.name;
      // A field no pyramid would give: the returned field and the codes
      // can only come from it.
      DensityLlfRequest request = Request(1.0f, -1.0f);
      request.field.create(image.image.size(), CV_32FC1);
      cv::randu(request.field, -0.3, 0.3);
      cv::Mat field;
      const cv::Mat actual = c.apply(*gpu, image.image, &request, &field);
      const cv::Mat expected = c.apply(cpu, image.image, &request, nullptr);
      ASSERT_FALSE(actual.empty()) << where;
      EXPECT_TRUE(SameBits(field, request.field)) << where;
      EXPECT_NE(field.data, request.field.data) << where << ": the field is a copy";
      EXPECT_LE(WorstDifference(actual, expected), kCodeTolerance) << where;
    }
  }
}

TEST(OpenClDensityLlfApply, ZeroStrengthsGiveThePlainApplyAndAZeroField) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const cv::Mat image = Negative(5, 7, 8);
  const DensityLlfRequest request = Request(0.0f, 0.0f);
  const AdjustmentToneParams adjust = Adjustment();
  cv::Mat field(2, 2, CV_32FC1, cv::Scalar(9.0));
  const cv::Mat roll = gpu->ApplyRollDensityLlf(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(),
                                                &adjust, FilmApplyOptions(), &request, &field);
  const cv::Mat plainRoll = gpu->ApplyRoll(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), &adjust);
  EXPECT_TRUE(SameBits(roll, plainRoll));
  EXPECT_TRUE(SameBits(field, cv::Mat::zeros(image.size(), CV_32FC1)));
  const cv::Mat perFrame = gpu->ApplyPerFrameDensityLlf(image, GrayAxisFrame(), nullptr, FilmApplyOptions(),
                                                        &request, &field);
  EXPECT_TRUE(SameBits(perFrame, gpu->ApplyPerFrame(image, GrayAxisFrame(), nullptr)));
  EXPECT_TRUE(SameBits(field, cv::Mat::zeros(image.size(), CV_32FC1)));
  const cv::Mat bw = gpu->ApplyBlackWhiteDensityLlf(image, BlackWhite(true, false), nullptr, &request, &field);
  EXPECT_TRUE(SameBits(bw, gpu->ApplyBlackWhite(image, BlackWhite(true, false), nullptr)));
  EXPECT_TRUE(SameBits(field, cv::Mat::zeros(image.size(), CV_32FC1)));
}

TEST(OpenClDensityLlfApply, InvalidRequestsAreRefusedOnBothBackends) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  const cv::Mat image = Negative(4, 6, 5);
  DensityLlfRequest lowIsMid = Request(0.5f, 0.5f);
  lowIsMid.params.anchors[0] = lowIsMid.params.anchors[1];
  DensityLlfRequest wrongSize = Request(0.5f, 0.5f);
  wrongSize.field = cv::Mat::zeros(4, 5, CV_32FC1);
  DensityLlfRequest withNaN = Request(0.5f, 0.5f);
  withNaN.field = cv::Mat::zeros(image.size(), CV_32FC1);
  withNaN.field.at<float>(1, 2) = std::numeric_limits<float>::quiet_NaN();
  DensityLlfRequest wrongType = Request(0.5f, 0.5f);
  wrongType.field = cv::Mat::zeros(image.size(), CV_64FC1);
  struct Refusal {
    const char* name;
    DensityLlfRequest request;
  };
  const Refusal refusals[] = {{"sigma 0", Request(0.5f, 0.5f, 0.0f)},
                              {"low = mid", lowIsMid},
                              {"a 1.3 strength", Request(1.3f, 0.0f)},
                              {"the float after the largest strength",
                               Request(0.0f, std::nextafter(kDensityLlfMaxStrength, 2.0f))},
                              {"a field of the wrong size", wrongSize},
                              {"a field with a NaN", withNaN},
                              {"a field of doubles", wrongType}};
  for (const ApplyCase& c : Cases()) {
    for (const Refusal& r : refusals) {
      for (ApplyBackend* backend : {static_cast<ApplyBackend*>(&cpu), static_cast<ApplyBackend*>(gpu)}) {
        cv::Mat field(3, 3, CV_32FC1, cv::Scalar(1.0));
        EXPECT_TRUE(c.apply(*backend, image, &r.request, &field).empty())
            << c.name << ", " << r.name << " on " << backend->BackendName();
        EXPECT_TRUE(field.empty()) << c.name << ", " << r.name << " on " << backend->BackendName();
      }
    }
    const DensityLlfRequest valid = Request(0.5f, 0.5f);
    EXPECT_TRUE(c.apply(*gpu, image, nullptr, nullptr).empty()) << c.name;
    cv::Mat wide;
    image.convertTo(wide, CV_64FC3);
    EXPECT_TRUE(c.apply(*gpu, wide, &valid, nullptr).empty()) << c.name;
    EXPECT_TRUE(c.apply(*gpu, cv::Mat(0, 4, CV_32FC3), &valid, nullptr).empty()) << c.name;
  }
  // A roll curve of one point gives an empty result.
  DensityResponseCurve onePoint = RollCurve();
  for (std::vector<float>* v :
       {&onePoint.densityR, &onePoint.xR, &onePoint.densityG, &onePoint.xG, &onePoint.densityB, &onePoint.xB}) {
    v->resize(1);
  }
  const DensityLlfRequest valid = Request(0.5f, 0.5f);
  EXPECT_TRUE(gpu->ApplyRollDensityLlf(image, Profile(), onePoint, Exposure(), FilmAnalysisSettings(), nullptr,
                                       FilmApplyOptions(), &valid, nullptr)
                  .empty());
  EXPECT_TRUE(gpu->health().Healthy());
}

// The CPU pass refuses non-finite calibrated densities (and the per-frame
// road does so with a delta field too, while the roll road adds the field
// to whatever it has): both backends answer alike. An infinite floor shift
// makes every calibrated density infinite.
TEST(OpenClDensityLlfApply, NonFiniteDensitiesAreAnsweredAsOnTheCpuBackend) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  const cv::Mat image = Negative(5, 9, 12);
  RollFrameProfile profile = Profile();
  profile.floorShift = std::numeric_limits<float>::infinity();
  PerFrameApplyParams frame = GrayAxisFrame();
  frame.floorShift = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    LlfApply apply;
    bool refusedWithField;
  };
  const Case cases[] = {
      {"roll",
       [&](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
         return b.ApplyRollDensityLlf(t, profile, RollCurve(), Exposure(), FilmAnalysisSettings(), nullptr,
                                      FilmApplyOptions(), r, f);
       },
       false},
      {"per-frame",
       [&](ApplyBackend& b, const cv::Mat& t, const DensityLlfRequest* r, cv::Mat* f) {
         return b.ApplyPerFrameDensityLlf(t, frame, nullptr, FilmApplyOptions(), r, f);
       },
       true},
  };
  for (const Case& c : cases) {
    for (const bool withField : {false, true}) {
      DensityLlfRequest request = Request(0.6f, -0.4f);
      if (withField) request.field = cv::Mat(image.size(), CV_32FC1, cv::Scalar(0.02));
      const std::string where = std::string(c.name) + (withField ? " with a field" : "");
      const bool refused = !withField || c.refusedWithField;
      cv::Mat cpuField;
      cv::Mat gpuField;
      EXPECT_EQ(c.apply(cpu, image, &request, &cpuField).empty(), refused) << where;
      EXPECT_EQ(c.apply(*gpu, image, &request, &gpuField).empty(), refused) << where;
      EXPECT_EQ(gpuField.empty(), cpuField.empty()) << where;
    }
  }
  EXPECT_TRUE(gpu->health().Healthy());
}

// A started backend of its own, on the test device with the given
// settings, through the shared binary cache.
std::unique_ptr<OpenClApplyBackend> StartBackend(const std::string& source, OpenClBackendSettings settings = {}) {
  std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  if (!device) return nullptr;
  auto backend = std::make_unique<OpenClApplyBackend>(device, settings);
  const OpenClBinaryCache cache(testing::TestOpenClCacheFolder());
  if (!backend->Start(source, &cache)) return nullptr;
  return backend;
}

TEST(OpenClDensityLlfApply, TheMemoryGateRefusesBeforeAnythingIsAllocated) {
  std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  VELL_REQUIRE_OPENCL_DEVICE(device);
  if (!device->info().hostUnifiedMemory) GTEST_SKIP() << "the budget of a discrete device cannot be narrowed";
  const cv::Mat image = Negative(64, 96, 6);
  DensityLlfLayout layout;
  std::string error;
  ASSERT_TRUE(PlanDensityLlfLayout(96, 64, layout, error));
  const std::uint64_t machine = MeasureSystemMemory().totalBytes;
  ASSERT_GT(machine, 0u);
  // The roll apply's working set: three images, the pyramid, six curves of
  // ten floats, the parameter block and 16 MiB.
  const std::uint64_t workingSet =
      3 * image.total() * 12 + layout.totalBytes + 6 * 10 * 4 + sizeof(RollParamsGPU) + 16777216;
  const auto roll = [&](OpenClApplyBackend& b, const DensityLlfRequest& request) {
    return b.ApplyRollDensityLlf(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), nullptr,
                                 FilmApplyOptions(), &request, nullptr);
  };
  struct Case {
    const char* name;
    std::uint64_t budget;
    bool withField;
    bool applies;
  };
  const Case cases[] = {
      {"one byte short", workingSet - 1, false, false},
      {"exactly the working set", workingSet, false, true},
      {"with a field, short of its 4 bytes a pixel", workingSet + image.total() * 4 - 1, true, false},
      {"with a field and its 4 bytes a pixel", workingSet + image.total() * 4, true, true},
  };
  for (const Case& c : cases) {
    OpenClBackendSettings settings;
    // The budget is the share of the machine's memory; the share is set so
    // that it is the case's budget, give or take the rounding.
    settings.unifiedMemoryShare = (static_cast<double>(c.budget) + 0.5) / static_cast<double>(machine);
    std::unique_ptr<OpenClApplyBackend> backend = StartBackend(AssembleFilmApplyProgram(), settings);
    ASSERT_NE(backend, nullptr);
    ASSERT_EQ(backend->QueryMemoryBudget().recommendedWorkingSetBytes, c.budget) << c.name;
    ASSERT_EQ(backend->QueryMemoryBudget().currentAllocatedBytes, 0u);
    DensityLlfRequest request = Request(0.6f, -0.4f);
    if (c.withField) request.field = cv::Mat::zeros(image.size(), CV_32FC1);
    const cv::Mat out = roll(*backend, request);
    EXPECT_EQ(out.empty(), !c.applies) << c.name;
    if (!c.applies) {
      // Nothing was leased, so no persistent buffer grew.
      EXPECT_EQ(backend->QueryMemoryBudget().currentAllocatedBytes, 0u) << c.name;
      EXPECT_TRUE(backend->health().Healthy());
    }
  }
}

TEST(OpenClDensityLlfApply, TheLlfNeedsEveryOneOfItsKernels) {
  VELL_REQUIRE_OPENCL_DEVICE(testing::TestOpenClDevice());
  const std::string program = AssembleFilmApplyProgram();
  const cv::Mat image = Negative(5, 7, 7);
  const DensityLlfRequest request = Request(0.6f, -0.4f);
  for (const char* kernel : {"density_llf_collapse", "density_llf_bw_finish"}) {
    std::string source = program;
    const std::string declaration = std::string("__kernel void ") + kernel + "(";
    const std::size_t at = source.find(declaration);
    ASSERT_NE(at, std::string::npos) << kernel;
    source.replace(at, declaration.size(), std::string("__kernel void ") + kernel + "_renamed(");
    std::unique_ptr<OpenClApplyBackend> backend = StartBackend(source);
    ASSERT_NE(backend, nullptr) << kernel;
    EXPECT_FALSE(backend->SupportsDensityLlf()) << kernel;
    EXPECT_FALSE(backend->ApplyRoll(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), nullptr).empty())
        << kernel;
    EXPECT_FALSE(backend->ApplyBlackWhite(image, BlackWhite(false, false), nullptr).empty()) << kernel;
    EXPECT_TRUE(backend
                    ->ApplyRollDensityLlf(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), nullptr,
                                          FilmApplyOptions(), &request, nullptr)
                    .empty())
        << kernel;
  }
}

}  // namespace
}  // namespace vell
