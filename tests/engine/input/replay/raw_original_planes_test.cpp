#include "engine/input/replay/raw_original_planes.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {
namespace {

RawOriginalCapture Capture(const char* cfaKind, bool follows) {
  RawOriginalCapture capture;
  capture.program.primaryIdentity.cfaKind = cfaKind;
  capture.program.reducedFollowsCamera = follows;
  capture.cameraImage = cv::Mat(4, 6, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3));
  capture.reducedImage = cv::Mat(2, 3, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  return capture;
}

TEST(RawOriginalPlanes, ReconcileByCodeAndFollowFlag) {
  {
    RawOriginalCapture bayer = Capture("bayer", true);
    InputDecodeReport report;
    ReconcileRawOriginalPlanes(&bayer, 1, true, &report);
    EXPECT_TRUE(bayer.reducedImage.empty()) << "code 1 drops the reduced plane of a Bayer capture";
    EXPECT_FALSE(bayer.program.reducedFollowsCamera);
    EXPECT_FALSE(report.originalPlaneCopied);
  }
  {
    RawOriginalCapture xtrans = Capture("xtrans", true);
    InputDecodeReport report;
    ReconcileRawOriginalPlanes(&xtrans, 1, true, &report);
    EXPECT_EQ(xtrans.reducedImage.data, xtrans.cameraImage.data) << "the reduced plane shares the camera plane";
    EXPECT_TRUE(report.originalPlaneCopied);
    EXPECT_TRUE(report.originalPlaneHalfSize);
  }
  {
    RawOriginalCapture still = Capture("bayer", false);
    const uchar* before = still.reducedImage.data;
    ReconcileRawOriginalPlanes(&still, 8, false, nullptr);
    EXPECT_EQ(still.reducedImage.data, before);
  }
  ReconcileRawOriginalPlanes(nullptr, 8, false, nullptr);
}

TEST(RawOriginalPlanes, IdenticalPlanesShareOneBuffer) {
  RawOriginalCapture capture = Capture("bayer", false);
  capture.reducedImage = capture.cameraImage.clone();
  ShareIdenticalRawOriginalPlanes(&capture);
  EXPECT_EQ(capture.reducedImage.data, capture.cameraImage.data);

  RawOriginalCapture different = Capture("bayer", false);
  different.reducedImage = different.cameraImage.clone();
  different.reducedImage.at<cv::Vec3f>(3, 5)[2] = 0.9f;
  ShareIdenticalRawOriginalPlanes(&different);
  EXPECT_NE(different.reducedImage.data, different.cameraImage.data);
}

}  // namespace
}  // namespace vell
