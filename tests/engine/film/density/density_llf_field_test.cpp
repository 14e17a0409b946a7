#include "engine/film/density/density_llf_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/ocio/embedded_ocio_config.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

// A CPU-named backend whose LLF apply hands back the first channel of the
// image it was given as the field, so a test sees what reached it.
class FieldBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override { return false; }
  std::string UnavailableReason() const override { return "cpu_backend"; }
  std::string BackendName() const override { return name; }
  bool SupportsDensityLlf() const override { return true; }
  cv::Mat ApplyBlackWhiteDensityLlf(const cv::Mat& t, const BwApplyParams&, const AdjustmentToneParams*,
                                    const DensityLlfRequest*, cv::Mat* field) override {
    ++calls;
    if (field != nullptr) cv::extractChannel(t, *field, 0);
    return cv::Mat(t.size(), CV_32FC3, cv::Scalar::all(0.5));
  }

  std::string name = "cpu";
  int calls = 0;
};

FilmApplyState BlackAndWhite() {
  FilmApplyState state;
  state.mode = FilmApplyState::Mode::kBlackWhite;
  state.bw.valid = 1;
  state.bw.profiles = {{0.0f, 1.0f}};
  state.exposures = {AeResult{}};
  return state;
}

SpatialSourceMap FrameMap(int width, int height) {
  SpatialSourceMap map;
  map.sourceWidth = map.outputWidth = width;
  map.sourceHeight = map.outputHeight = height;
  return map;
}

cv::Mat Frame(int width, int height) {
  cv::Mat image(height, width, CV_32FC3);
  cv::RNG rng(9);
  rng.fill(image, cv::RNG::UNIFORM, 0.05, 0.9);
  return image;
}

DensityLlfField Prepare(FieldBackend& backend, const cv::Mat& image, const SpatialSourceMap& map,
                        const DensityLlfFieldPreparation& prepare = nullptr) {
  return PrepareExportDensityLlfField(backend, image, map, BlackAndWhite(), 0, FilmAnalysisSettings{}, kConfig,
                                      nullptr, 0.3f, 0.0f, prepare);
}

TEST(DensityLlfField, ExportFieldsAreComputedAtMost2048PixelsLong) {
  FieldBackend backend;
  // 4000 * 2048 / 6000 = 1365.33.
  const cv::Mat large(4000, 6000, CV_32FC3, cv::Scalar::all(0.25));
  const SpatialSourceMap map = FrameMap(6000, 4000);
  const SpatialSourceMap before = map;
  const DensityLlfField field = Prepare(backend, large, map);
  EXPECT_EQ(field.field.size(), cv::Size(2048, 1365));
  EXPECT_EQ(field.width, 6000);
  EXPECT_EQ(field.height, 4000);
  EXPECT_NEAR(field.field.at<float>(700, 1000), 0.25f, 1e-6f);
  EXPECT_EQ(std::memcmp(&map, &before, sizeof map), 0) << "the caller's map is not changed";

  // A smaller frame keeps its size and its pixels.
  const cv::Mat small = Frame(1000, 800);
  const DensityLlfField same = Prepare(backend, small, FrameMap(1000, 800));
  ASSERT_EQ(same.field.size(), cv::Size(1000, 800));
  cv::Mat first;
  cv::extractChannel(small, first, 0);
  EXPECT_EQ(cv::norm(same.field, first, cv::NORM_INF), 0.0);

  // The preparation callback sees the reduced image and its scale, and may
  // give up.
  double seenScale = 0.0;
  const DensityLlfField prepared = Prepare(backend, small, FrameMap(1000, 800), [&](const cv::Mat& r, double q, cv::Mat& out) {
    seenScale = q;
    out = r * 2.0;
    return true;
  });
  EXPECT_EQ(seenScale, 1.0);
  EXPECT_NEAR(prepared.field.at<float>(5, 5), 2.0f * first.at<float>(5, 5), 1e-6f);
  EXPECT_TRUE(Prepare(backend, small, FrameMap(1000, 800), [](const cv::Mat&, double, cv::Mat&) { return false; })
                  .field.empty());
}

TEST(DensityLlfField, ExportRefusals) {
  FieldBackend backend;
  const cv::Mat image = Frame(64, 48);
  SpatialSourceMap offset = FrameMap(64, 48);
  offset.outputOriginX = 4;
  SpatialSourceMap region = FrameMap(64, 48);
  region.inputOriginY = 2;
  struct Case {
    const char* name;
    cv::Mat image;
    SpatialSourceMap map;
  };
  const Case cases[] = {
      {"output offset", image, offset},
      {"source offset", image, region},
      {"map of another frame", image, FrameMap(64, 47)},
      {"one channel", cv::Mat(48, 64, CV_32FC1, cv::Scalar(0.5)), FrameMap(64, 48)},
      {"empty", cv::Mat(), FrameMap(64, 48)},
  };
  for (const Case& c : cases) {
    const DensityLlfField field = Prepare(backend, c.image, c.map);
    EXPECT_TRUE(field.field.empty()) << c.name;
    EXPECT_EQ(field.width, 0) << c.name;
    EXPECT_EQ(field.height, 0) << c.name;
  }
  EXPECT_EQ(backend.calls, 0);
  // A backend that is neither a GPU nor the CPU backend cannot resample.
  FieldBackend other;
  other.name = "other";
  EXPECT_TRUE(Prepare(other, image, FrameMap(64, 48)).field.empty());
}

// Bilinear read of a field at (x, y), clamped to its pixel centres.
float Bilinear(const cv::Mat& f, double x, double y) {
  x = std::clamp(x, 0.0, f.cols - 1.0);
  y = std::clamp(y, 0.0, f.rows - 1.0);
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, f.cols - 1);
  const int y1 = std::min(y0 + 1, f.rows - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  return static_cast<float>((f.at<float>(y0, x0) * (1 - fx) + f.at<float>(y0, x1) * fx) * (1 - fy) +
                            (f.at<float>(y1, x0) * (1 - fx) + f.at<float>(y1, x1) * fx) * fy);
}

TEST(DensityLlfField, WarpReadsTheFieldAtAlignedPixelCentres) {
  FieldBackend backend;
  DensityLlfField field;
  field.field = cv::Mat(48, 64, CV_32FC1);
  cv::RNG rng(4);
  rng.fill(field.field, cv::RNG::UNIFORM, -0.2, 0.2);
  field.width = 160;
  field.height = 120;
  const double sx = 64.0 / 160.0;
  const double sy = 48.0 / 120.0;
  // The full frame at scale 1.
  const cv::Mat warped = WarpDensityLlfField(backend, field, FrameMap(160, 120));
  ASSERT_EQ(warped.size(), cv::Size(160, 120));
  ASSERT_EQ(warped.type(), CV_32FC1);
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(7, 3), cv::Point(80, 61), cv::Point(159, 119)}) {
    EXPECT_NEAR(warped.at<float>(p), Bilinear(field.field, (p.x + 0.5) * sx - 0.5, (p.y + 0.5) * sy - 0.5), 1e-6f)
        << p;
  }
  // A crop of it: output (x, y) is frame pixel (x + 40, y + 20).
  SpatialSourceMap crop = FrameMap(160, 120);
  crop.outputWidth = 30;
  crop.outputHeight = 20;
  crop.projective[2] = 40.0f;
  crop.projective[5] = 20.0f;
  const cv::Mat cropped = WarpDensityLlfField(backend, field, crop);
  ASSERT_EQ(cropped.size(), cv::Size(30, 20));
  EXPECT_NEAR(cropped.at<float>(5, 9), Bilinear(field.field, (49 + 0.5) * sx - 0.5, (25 + 0.5) * sy - 0.5), 1e-6f);

  // Refusals: another frame's map, a non-finite field, a projective map.
  EXPECT_TRUE(WarpDensityLlfField(backend, field, FrameMap(160, 121)).empty());
  DensityLlfField broken = field;
  broken.field = field.field.clone();
  broken.field.at<float>(3, 3) = NAN;
  EXPECT_TRUE(WarpDensityLlfField(backend, broken, FrameMap(160, 120)).empty());
  SpatialSourceMap projective = FrameMap(160, 120);
  projective.projective[6] = 0.001f;
  EXPECT_TRUE(WarpDensityLlfField(backend, field, projective).empty());
}

}  // namespace
}  // namespace vell
