#include "engine/color/adjust/reference_exposure_match.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace vell {
namespace {

// A deterministic AP1 scene: smooth log-luminance noise at three scales with
// sharp rectangles and discs on it, and a gently varying colour.
cv::Mat TexturedScene(int width, int height, std::uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat stops = cv::Mat::zeros(height, width, CV_32F);
  for (const int cell : {8, 24, 64}) {
    cv::Mat coarse(height / cell + 2, width / cell + 2, CV_32F);
    rng.fill(coarse, cv::RNG::UNIFORM, -0.6, 0.6);
    cv::Mat fine;
    cv::resize(coarse, fine, stops.size(), 0, 0, cv::INTER_CUBIC);
    stops += fine;
  }
  for (int i = 0; i < 220; ++i) {
    const cv::Point centre(rng.uniform(0, width), rng.uniform(0, height));
    const double level = rng.uniform(-1.5, 1.5);
    if (i % 2 == 0) {
      const cv::Point corner = centre + cv::Point(rng.uniform(6, 40), rng.uniform(6, 40));
      cv::rectangle(stops, centre, corner, cv::Scalar(level), cv::FILLED);
    } else {
      cv::circle(stops, centre, rng.uniform(4, 22), cv::Scalar(level), cv::FILLED);
    }
  }
  cv::Mat tint(3, 4, CV_32FC2);
  rng.fill(tint, cv::RNG::UNIFORM, -0.15, 0.15);
  cv::resize(tint, tint, stops.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat scene(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float v = 0.12f * std::exp2(stops.at<float>(y, x));
      const cv::Vec2f t = tint.at<cv::Vec2f>(y, x);
      scene.at<cv::Vec3f>(y, x) = {v * (1.0f + t[0]), v, v * (1.0f + t[1])};
    }
  }
  return scene;
}

class ReferenceExposureMatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = new cv::Mat(TexturedScene(960, 760, 20261218));
    reference_ = new cv::Mat((*scene_)(cv::Rect(80, 80, 800, 600)).clone());
  }
  static void TearDownTestSuite() {
    delete scene_;
    delete reference_;
  }
  // The scene turned by `degrees` about its centre and moved, cropped like
  // the reference, times `gain`.
  static cv::Mat Frame(double degrees, cv::Point2f shift, float gain) {
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(480.0f, 380.0f), degrees, 1.0);
    m.at<double>(0, 2) += shift.x;
    m.at<double>(1, 2) += shift.y;
    cv::Mat moved;
    cv::warpAffine(*scene_, moved, m, scene_->size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return moved(cv::Rect(80, 80, 800, 600)).clone() * gain;
  }
  static cv::Mat* scene_;
  static cv::Mat* reference_;
};
cv::Mat* ReferenceExposureMatch::scene_ = nullptr;
cv::Mat* ReferenceExposureMatch::reference_ = nullptr;

TEST_F(ReferenceExposureMatch, FeaturesAreTakenAtTheWorkingSize) {
  const ExposureMatchFeatures f = ExtractExposureMatchFeatures(*reference_);
  EXPECT_EQ(f.logLuminance.size(), cv::Size(512, 384));
  EXPECT_EQ(f.chromaticity.type(), CV_32FC3);
  EXPECT_EQ(f.validMask.at<std::uint8_t>(0, 100), 0);  // border band
  EXPECT_EQ(f.validMask.at<std::uint8_t>(19, 100), 255);
  EXPECT_EQ(f.validMask.at<std::uint8_t>(18, 100), 0);
  EXPECT_GE(f.descriptors.rows, 100);
  EXPECT_EQ(static_cast<std::size_t>(f.descriptors.rows), f.keypoints.size());

  cv::Mat large;
  cv::resize(*reference_, large, cv::Size(4000, 3000), 0, 0, cv::INTER_LINEAR);
  const ExposureMatchFeatures big = ExtractExposureMatchFeatures(large);
  EXPECT_EQ(big.logLuminance.size(), cv::Size(512, 384));
  EXPECT_FALSE(big.keypoints.empty());
}

TEST_F(ReferenceExposureMatch, SmallOrUnsuitableImagesGiveTheEmptyRecord) {
  const ExposureMatchFeatures tiny = ExtractExposureMatchFeatures((*reference_)(cv::Rect(0, 0, 32, 32)).clone());
  EXPECT_EQ(tiny.logLuminance.size(), cv::Size(32, 32));
  EXPECT_EQ(tiny.validMask.at<std::uint8_t>(16, 16), 255);
  EXPECT_EQ(tiny.validMask.at<std::uint8_t>(16, 0), 0);
  const ExposureMatchFeatures narrow = ExtractExposureMatchFeatures((*reference_)(cv::Rect(0, 0, 500, 31)).clone());
  EXPECT_TRUE(narrow.logLuminance.empty());
  EXPECT_TRUE(narrow.keypoints.empty());
  EXPECT_TRUE(ExtractExposureMatchFeatures(cv::Mat(100, 100, CV_32FC1, cv::Scalar(0.2))).logLuminance.empty());
  // Flat and invalid pixels: a record without features, never matched.
  cv::Mat flat(200, 200, CV_32FC3, cv::Scalar::all(0.2));
  flat.at<cv::Vec3f>(100, 100) = {NAN, 0.0f, 0.0f};
  const ExposureMatchFeatures plain = ExtractExposureMatchFeatures(flat);
  EXPECT_EQ(plain.validMask.at<std::uint8_t>(100, 100), 0);
  EXPECT_EQ(plain.logLuminance.at<float>(100, 100), 0.0f);
  EXPECT_EQ(MatchReferenceExposure(plain, plain).status, kExposureMatchNotMatched);
}

TEST_F(ReferenceExposureMatch, TheSameRenderMatchesWithoutDifference) {
  const ExposureMatchFeatures f = ExtractExposureMatchFeatures(*reference_);
  const ExposureMatchResult r = MatchReferenceExposure(f, f);
  EXPECT_EQ(r.status, kExposureMatchSame);
  EXPECT_EQ(r.evDelta, 0.0);
  EXPECT_EQ(r.spread, 0.0);
  EXPECT_GE(r.inliers, 9);
  // A record that lost its keypoints or a map is refused, not read past.
  ExposureMatchFeatures broken = f;
  broken.keypoints.resize(broken.keypoints.size() / 2);
  EXPECT_EQ(MatchReferenceExposure(f, broken).status, kExposureMatchNotMatched);
  broken = f;
  broken.validMask = broken.validMask.rowRange(0, 10).clone();
  EXPECT_EQ(MatchReferenceExposure(broken, f).inliers, 0);
}

TEST_F(ReferenceExposureMatch, AMovedHalfStopBrighterFrameIsCompensated) {
  const ExposureMatchFeatures reference = ExtractExposureMatchFeatures(*reference_);
  const ExposureMatchFeatures frame =
      ExtractExposureMatchFeatures(Frame(2.5, cv::Point2f(18.0f, -11.0f), std::sqrt(2.0f)));
  const ExposureMatchResult r = MatchReferenceExposure(reference, frame);
  EXPECT_EQ(r.status, kExposureMatchCompensate);
  EXPECT_NEAR(r.evDelta, 0.5, 0.03);
  EXPECT_LT(r.spread, 0.05);
  EXPECT_GE(r.inliers, 9);
  // The other way round the difference changes sign.
  EXPECT_NEAR(MatchReferenceExposure(frame, reference).evDelta, -0.5, 0.03);
}

TEST_F(ReferenceExposureMatch, DifferentColourOverTheBackgroundIsNotMatched) {
  cv::Mat tinted = Frame(0.0, cv::Point2f(6.0f, 4.0f), 1.0f);
  std::vector<cv::Mat> channels;
  cv::split(tinted, channels);
  channels[2] *= 3.0;
  channels[0] *= 0.4;
  cv::merge(channels, tinted);
  const ExposureMatchResult r =
      MatchReferenceExposure(ExtractExposureMatchFeatures(*reference_), ExtractExposureMatchFeatures(tinted));
  EXPECT_EQ(r.status, kExposureMatchNotMatched);
  EXPECT_GE(r.inliers, 9);  // registered, then refused on colour
  EXPECT_EQ(r.evDelta, 0.0);
}

TEST_F(ReferenceExposureMatch, ASmallCommonAreaIsNotEnough) {
  // The frame shares only a 200 x 120 corner (5% of the reference).
  const ExposureMatchResult r = MatchReferenceExposure(
      ExtractExposureMatchFeatures(*reference_), ExtractExposureMatchFeatures(Frame(0.0, {-600.0f, -480.0f}, 1.0f)));
  EXPECT_EQ(r.status, kExposureMatchNotMatched);
  EXPECT_GE(r.inliers, 9);  // registered, then refused on the hull area
  EXPECT_EQ(r.evDelta, 0.0);
}

TEST(ReferenceExposureMatchScale, LimitsAreExclusive) {
  const auto affine = [](double scale, double angle = 0.3) {
    const double a = scale * std::cos(angle);
    const double b = scale * std::sin(angle);
    return cv::Mat((cv::Mat_<double>(2, 3) << a, -b, 5.0, b, a, -3.0));
  };
  EXPECT_FALSE(IsUsableMatchScale(affine(0.45, 0.0)));
  EXPECT_FALSE(IsUsableMatchScale(affine(2.2, 0.0)));
  EXPECT_TRUE(IsUsableMatchScale(affine(0.4501)));
  EXPECT_TRUE(IsUsableMatchScale(affine(2.1999)));
  EXPECT_TRUE(IsUsableMatchScale(affine(1.0)));
}

TEST(ReferenceExposureMatchMedian, MiddleOrMeanOfTheTwoMiddleValues) {
  std::vector<float> odd{3.0f, 1.0f, 2.0f};
  EXPECT_EQ(MedianOfFloats(odd), 2.0f);
  std::vector<float> even{4.0f, 1.0f, 3.0f, 2.0f};
  EXPECT_EQ(MedianOfFloats(even), 2.5f);
  std::vector<float> empty;
  EXPECT_EQ(MedianOfFloats(empty), 0.0f);
}

}  // namespace
}  // namespace vell
