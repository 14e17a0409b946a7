#include "engine/color/output/positive_working_source.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "tests/engine/color/fake_gpu_backend.h"
#include "tests/engine/color/output/rec2020_bridge.h"

namespace vell {
namespace {

const std::shared_ptr<const OcioTransform>& Bridge() { return test::Rec2020ToAcescgBridge(); }

PositiveAdjust Edited() {
  PositiveAdjust a;
  a.exposureEv = 0.5f;
  a.temperatureK = 6000.0f;
  a.tint = 5.0f;
  a.shadows = 0.4f;
  a.highlights = -0.3f;
  return a;
}

// A smooth wide-range frame in Linear Rec.2020.
cv::Mat Frame(int width, int height) {
  cv::Mat m(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float level = std::exp2(-6.0f + 8.0f * x / width + 2.0f * y / height);
      m.at<cv::Vec3f>(y, x) = cv::Vec3f(level * 1.1f, level, level * 0.8f);
    }
  return m;
}

struct ReaderLog {
  std::vector<cv::Rect> rects;
};

PositiveRegionReader ReaderOf(const cv::Mat& frame, std::shared_ptr<ReaderLog> log = nullptr) {
  return [frame, log](const cv::Rect& rect, cv::Mat* out, std::string* reason) {
    if (log != nullptr) log->rects.push_back(rect);
    if (reason != nullptr) reason->clear();
    *out = frame(rect).clone();
    return true;
  };
}

std::shared_ptr<const PositiveWorkingSource> Source(const PositiveAdjust& adjust, int width, int height,
                                                    std::string identity = "frame-7") {
  std::string reason;
  auto source = PreparePositiveWorkingSource(adjust, width, height, std::move(identity), Bridge(), &reason);
  EXPECT_NE(source, nullptr) << reason;
  return source;
}

TEST(PositiveWorkingSource, PreparationRefusals) {
  std::string reason = "stale";
  PositiveAdjust old = Edited();
  old.revision = 2;
  EXPECT_EQ(PreparePositiveWorkingSource(old, 10, 10, "id", Bridge(), &reason), nullptr);
  EXPECT_EQ(reason, "positive_adjust_revision_unsupported");
  EXPECT_EQ(PreparePositiveWorkingSource(Edited(), 0, 10, "id", Bridge(), &reason), nullptr);
  EXPECT_EQ(reason, "positive_source_size_invalid");
  EXPECT_EQ(PreparePositiveWorkingSource(Edited(), 10, -1, "id", Bridge(), &reason), nullptr);
  EXPECT_EQ(reason, "positive_source_size_invalid");
  const std::shared_ptr<const OcioTransform> aces = CreateOcioColorSpaceTransform(std::string(kEmbeddedOcioConfigPath), "Linear Rec.2020", "ACES2065-1");
  EXPECT_EQ(PreparePositiveWorkingSource(Edited(), 10, 10, "id", aces, &reason), nullptr);
  EXPECT_EQ(reason, "positive_working_bridge_domain_mismatch");
  EXPECT_EQ(PreparePositiveWorkingSource(Edited(), 10, 10, "id", nullptr, &reason), nullptr);
  EXPECT_EQ(reason, "positive_working_bridge_domain_mismatch");
  const auto source = PreparePositiveWorkingSource(Edited(), 10, 20, "id", Bridge(), &reason);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(source->width, 10);
  EXPECT_EQ(source->height, 20);
  EXPECT_EQ(source->identity, "id");
  EXPECT_EQ(source->params.shadows, 0.4f);
}

TEST(PositiveWorkingSource, ProcessingKeyText) {
  const auto source = Source(Edited(), 640, 480, "a|b");
  EXPECT_EQ(BuildPositiveProcessingKey(*source),
            "positive_processing:v1|source=3:a|b|bridge=" + std::to_string(Bridge()->key.size()) + ":" +
                Bridge()->key + "|math=strict_float_v1|adjust=" + BuildPositiveAdjustKey(Edited()) +
                "|width=640|height=480");
}

TEST(PositiveWorkingSource, LocalKeyFollowsOnlySourceBridgeAndPreTone) {
  const auto base = Source(Edited(), 300, 200);
  const std::string local = BuildWorkingSourceLocalKey(*base);
  EXPECT_EQ(local.size(), 64u);
  struct Case {
    const char* name;
    void (*change)(PositiveAdjust&);
    bool localChanges;
  };
  const Case cases[] = {
      {"contrast", [](PositiveAdjust& a) { a.contrast = 0.3f; }, false},
      {"saturation", [](PositiveAdjust& a) { a.saturation = -0.2f; }, false},
      {"curves", [](PositiveAdjust& a) { a.curves[0] = {{0.0f, 0.1f}, {1.0f, 0.9f}}; }, false},
      {"shadows", [](PositiveAdjust& a) { a.shadows = -0.6f; }, false},
      {"highlights", [](PositiveAdjust& a) { a.highlights = 0.2f; }, false},
      {"exposure", [](PositiveAdjust& a) { a.exposureEv = -1.0f; }, true},
      {"temperature", [](PositiveAdjust& a) { a.temperatureK = 4000.0f; }, true},
      {"tint", [](PositiveAdjust& a) { a.tint = -20.0f; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositiveAdjust a = Edited();
    c.change(a);
    const auto changed = Source(a, 300, 200);
    EXPECT_NE(BuildPositiveProcessingKey(*changed), BuildPositiveProcessingKey(*base));
    EXPECT_EQ(BuildWorkingSourceLocalKey(*changed) != local, c.localChanges);
  }
  EXPECT_NE(BuildWorkingSourceLocalKey(*Source(Edited(), 300, 200, "frame-8")), local);
  EXPECT_NE(BuildWorkingSourceLocalKey(*Source(Edited(), 301, 200)), local);
  EXPECT_EQ(BuildWorkingSourceLocalKey(*Source(Edited(), 300, 200, "")), "");
}

TEST(PositiveLocalAnalysis, GuideFromTheWholeSource) {
  const int w = 2048, h = 1024;  // two analysis tiles
  const cv::Mat frame = Frame(w, h);
  const auto source = Source(Edited(), w, h);
  auto log = std::make_shared<ReaderLog>();
  CpuLikeBackend backend;
  cv::Mat mosaic;
  std::string reason = "stale";
  const auto guide = RunPositiveLocalAnalysis(source, ReaderOf(frame, log), backend, 1, {}, &reason, &mosaic);
  ASSERT_NE(guide, nullptr) << reason;
  EXPECT_EQ(reason, "");
  EXPECT_GE(log->rects.size(), 2u);
  EXPECT_EQ(guide->sourceKey, BuildWorkingSourceLocalKey(*source));
  EXPECT_EQ(guide->grid, ComputePositiveLocalGrid(w, h));
  EXPECT_EQ(guide->gpuField, nullptr);

  // The same statistics from the whole frame in one piece.
  cv::Mat acescg = frame.clone();
  ApplyOcioCpuInPlace(Bridge()->cpuProcessor, acescg);
  cv::Mat pre;
  ApplyPositiveAdjustStage(acescg, source->params, kPositivePreToneStage, backend, 1, pre);
  cv::Mat expected(guide->grid.gridHeight, guide->grid.gridWidth, CV_32FC3);
  for (const PositiveAnalysisTile& t : PlanPositiveAnalysisTiles(guide->grid)) {
    const cv::Mat cells =
        ReducePositiveTileStatistics(pre(cv::Rect(t.sourceX, t.sourceY, t.sourceWidth, t.sourceHeight)), guide->grid, t);
    ASSERT_FALSE(cells.empty());
    cells.copyTo(expected(cv::Rect(t.gridX, t.gridY, t.gridWidth, t.gridHeight)));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_LT(cv::norm(mosaic, expected, cv::NORM_INF), 1e-4);
  EXPECT_LT(cv::norm(guide->cpuField, BuildPositiveLocalToneField(expected, guide->grid), cv::NORM_INF), 1e-4);

  // A kept mosaic gives the guide again, but only under its own key.
  const auto again = BuildPositiveLocalToneGuide(source, mosaic, guide->sourceKey, backend, 1, {}, &reason);
  ASSERT_NE(again, nullptr) << reason;
  EXPECT_EQ(cv::norm(again->cpuField, guide->cpuField, cv::NORM_INF), 0.0);
  EXPECT_EQ(BuildPositiveLocalToneGuide(source, mosaic, std::string(64, '0'), backend, 1, {}, &reason), nullptr);
  EXPECT_EQ(reason, "positive_analysis_source_mismatch");
  EXPECT_EQ(BuildPositiveLocalToneGuide(source, cv::Mat(), guide->sourceKey, backend, 1, {}, &reason), nullptr);
  EXPECT_EQ(reason, "positive_analysis_guide_invalid");
  EXPECT_EQ(BuildPositiveLocalToneGuide(source, mosaic, guide->sourceKey, backend, 0, {}, &reason), nullptr);
  EXPECT_EQ(reason, "positive_analysis_gpu_unavailable");
  EXPECT_EQ(BuildPositiveLocalToneGuide(source, mosaic, guide->sourceKey, backend, 1, [] { return true; }, &reason),
            nullptr);
  EXPECT_EQ(reason, "superseded");
}

TEST(PositiveLocalAnalysis, FailuresAndSupersession) {
  const int w = 2048, h = 1024;
  const cv::Mat frame = Frame(w, h);
  const auto source = Source(Edited(), w, h);
  CpuLikeBackend backend;
  const cv::Mat kept(1, 1, CV_32FC3, cv::Scalar::all(7));
  struct Case {
    const char* name;
    std::shared_ptr<const PositiveWorkingSource> source;
    PositiveRegionReader reader;
    int execution;
    int cancelAfterChecks;  // the check answers true from this call on; -1 never
    const char* reason;
  };
  auto narrow = [frame](const cv::Rect& rect, cv::Mat* out, std::string*) {
    *out = frame(cv::Rect(rect.x, rect.y, rect.width - 1, rect.height)).clone();
    return true;
  };
  auto failing = [](const cv::Rect&, cv::Mat*, std::string* reason) {
    *reason = "tiff_strip_read_failed";
    return false;
  };
  const Case cases[] = {
      {"execution 3", source, ReaderOf(frame), 3, -1, "positive_analysis_request_invalid"},
      {"no reader", source, PositiveRegionReader(), 1, -1, "positive_analysis_request_invalid"},
      {"gpu on the cpu backend", source, ReaderOf(frame), 0, -1, "positive_analysis_gpu_unavailable"},
      {"empty identity", Source(Edited(), w, h, ""), ReaderOf(frame), 1, -1,
       "positive_analysis_source_identity_missing"},
      {"tile one pixel narrower", source, narrow, 1, -1, "positive_analysis_source_tile_invalid"},
      {"reader failure passes through", source, failing, 1, -1, "tiff_strip_read_failed"},
      {"cancelled between tiles", source, ReaderOf(frame), 1, 1, "superseded"},
      {"cancelled after the last tile", source, ReaderOf(frame), 1, 2, "superseded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int checks = 0;
    const int after = c.cancelAfterChecks;
    CancelToken cancel = [&checks, after] { return after >= 0 && checks++ >= after; };
    cv::Mat mosaic = kept.clone();
    std::string reason;
    EXPECT_EQ(RunPositiveLocalAnalysis(c.source, c.reader, backend, c.execution, cancel, &reason, &mosaic), nullptr);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(cv::norm(mosaic, kept, cv::NORM_INF), 0.0);
  }
}

}  // namespace
}  // namespace vell
