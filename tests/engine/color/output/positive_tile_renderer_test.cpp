#include "engine/color/output/positive_tile_renderer.h"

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

PositiveAdjust Global() {
  PositiveAdjust a;
  a.exposureEv = 0.3f;
  a.temperatureK = 6000.0f;
  a.contrast = 0.25f;
  a.saturation = 0.2f;
  a.curves[0] = {{0.0f, 0.0f}, {0.5f, 0.55f}, {1.0f, 1.0f}};
  return a;
}

PositiveAdjust Local() {
  PositiveAdjust a = Global();
  a.shadows = 0.5f;
  a.highlights = -0.4f;
  return a;
}

cv::Mat Frame(int width, int height) {
  cv::Mat m(height, width, CV_32FC3);
  for (int y = 0; y < height; ++y) {
    auto* row = m.ptr<cv::Vec3f>(y);
    for (int x = 0; x < width; ++x) {
      const float level = std::exp2(-6.0f + 8.0f * (x % 4096) / 4096.0f + 2.0f * y / std::max(height, 2));
      row[x] = cv::Vec3f(level * 1.1f, level, level * 0.8f);
    }
  }
  return m;
}

struct Reads {
  std::vector<cv::Rect> rects;
};

// Reads from `frame`; `extraRows` more rows than asked (cut at the frame).
PositiveRegionReader ReaderOf(const cv::Mat& frame, std::shared_ptr<Reads> reads, int extraRows = 0) {
  return [frame, reads, extraRows](const cv::Rect& rect, cv::Mat* out, std::string*) {
    reads->rects.push_back(rect);
    const int rows = std::min(rect.height + extraRows, frame.rows - rect.y + extraRows);
    cv::Mat tile(rows, rect.width, CV_32FC3, cv::Scalar::all(0.1));
    const int inside = std::min(rows, frame.rows - rect.y);
    frame(cv::Rect(rect.x, rect.y, rect.width, inside)).copyTo(tile.rowRange(0, inside));
    *out = tile;
    return true;
  };
}

std::shared_ptr<const PositiveWorkingSource> Source(const PositiveAdjust& adjust, int width, int height,
                                                    std::shared_ptr<const OcioTransform> bridge = Bridge()) {
  std::string reason;
  auto source = PreparePositiveWorkingSource(adjust, width, height, "frame-3", std::move(bridge), &reason);
  EXPECT_NE(source, nullptr) << reason;
  return source;
}

// The global stages over a whole image at once, on the CPU.
cv::Mat GlobalStages(const cv::Mat& region, const PositiveWorkingSource& source, const cv::Mat* field = nullptr,
                     const PositiveLocalGrid* grid = nullptr, cv::Point origin = {}) {
  CpuLikeBackend cpu;
  cv::Mat image = region.clone();
  ApplyOcioCpuInPlace(source.bridge->cpuProcessor, image);
  cv::Mat pre;
  ApplyPositiveAdjustStage(image, source.params, kPositivePreToneStage, cpu, 1, pre);
  if (field != nullptr) {
    pre = ApplyPositiveLocalTone(pre, *field, *grid,
                                 {static_cast<float>(origin.x), static_cast<float>(origin.y), 1.0f, 1.0f},
                                 source.params.shadows, source.params.highlights);
  }
  cv::Mat post;
  ApplyPositiveAdjustStage(pre, source.params, kPositivePostToneStage, cpu, 1, post);
  return post;
}

TEST(PositiveTileRenderer, TilesOfAWideRectangleAreAssembled) {
  const cv::Mat frame = Frame(2000, 1000);
  const auto source = Source(Global(), 2000, 1000);
  auto reads = std::make_shared<Reads>();
  CpuLikeBackend backend;
  std::string reason;
  const PositiveTileRenderer renderer = MakePositiveTileRenderer(source, nullptr, ReaderOf(frame, reads), backend, 1,
                                                                 {}, &reason);
  ASSERT_TRUE(renderer) << reason;
  cv::Mat out;
  ASSERT_TRUE(renderer(cv::Rect(0, 0, 2000, 1000), &out, &reason)) << reason;
  EXPECT_EQ(reads->rects, (std::vector<cv::Rect>{{0, 0, 2000, 524}, {0, 524, 2000, 476}}));
  ASSERT_EQ(out.size(), cv::Size(2000, 1000));
  EXPECT_LT(cv::norm(out, GlobalStages(frame, *source), cv::NORM_INF), 1e-5);

  // A rectangle inside the source, one tile: its own pixels.
  reads->rects.clear();
  const cv::Rect inner(100, 50, 30, 20);
  ASSERT_TRUE(renderer(inner, &out, &reason));
  EXPECT_EQ(reads->rects, std::vector<cv::Rect>{inner});
  EXPECT_LT(cv::norm(out, GlobalStages(frame(inner), *source), cv::NORM_INF), 1e-5);

  // The empty rectangle at the origin: an empty image.
  ASSERT_TRUE(renderer(cv::Rect(), &out, &reason));
  EXPECT_TRUE(out.empty());
}

TEST(PositiveTileRenderer, RowsWiderThanATileAreSplit) {
  const cv::Mat frame = Frame(2000000, 1);
  const auto source = Source(Global(), 2000000, 1);
  auto reads = std::make_shared<Reads>();
  CpuLikeBackend backend;
  const PositiveTileRenderer renderer = MakePositiveTileRenderer(source, nullptr, ReaderOf(frame, reads), backend, 2, {});
  cv::Mat out;
  std::string reason;
  ASSERT_TRUE(renderer(cv::Rect(0, 0, 2000000, 1), &out, &reason)) << reason;
  EXPECT_EQ(reads->rects, (std::vector<cv::Rect>{{0, 0, 1048576, 1}, {1048576, 0, 951424, 1}}));
  ASSERT_EQ(out.size(), cv::Size(2000000, 1));
  const cv::Rect seam(1048570, 0, 12, 1);
  EXPECT_LT(cv::norm(out(seam), GlobalStages(frame(seam), *source), cv::NORM_INF), 1e-5);
}

TEST(PositiveTileRenderer, LocalToneThroughTheGuide) {
  const int w = 1500, h = 900;
  const cv::Mat frame = Frame(w, h);
  const auto source = Source(Local(), w, h);
  auto reads = std::make_shared<Reads>();
  CpuLikeBackend backend;
  std::string reason;
  const auto guide = RunPositiveLocalAnalysis(source, ReaderOf(frame, reads), backend, 1, {}, &reason);
  ASSERT_NE(guide, nullptr) << reason;
  const PositiveTileRenderer renderer = MakePositiveTileRenderer(source, guide, ReaderOf(frame, reads), backend, 1,
                                                                 {}, &reason);
  ASSERT_TRUE(renderer) << reason;
  const cv::Rect rect(0, 100, 1500, 800);  // tiles of 699 and 101 rows
  cv::Mat out;
  ASSERT_TRUE(renderer(rect, &out, &reason)) << reason;
  // Both tiles of the rectangle, each toned at its own place in the source.
  const int tileRows = 1048576 / 1500;
  const cv::Rect top(0, 100, 1500, tileRows);
  const cv::Rect bottom(0, 100 + tileRows, 1500, 800 - tileRows);
  EXPECT_LT(cv::norm(out.rowRange(0, tileRows), GlobalStages(frame(top), *source, &guide->cpuField, &guide->grid, top.tl()),
                     cv::NORM_INF),
            1e-5);
  EXPECT_LT(cv::norm(out.rowRange(tileRows, 800),
                     GlobalStages(frame(bottom), *source, &guide->cpuField, &guide->grid, bottom.tl()), cv::NORM_INF),
            1e-5);
  // The local tone did act.
  EXPECT_GT(cv::norm(out, GlobalStages(frame(rect), *source), cv::NORM_INF), 1e-3);
}

TEST(PositiveTileRenderer, GpuRoad) {
  const cv::Mat frame = Frame(64, 48);
  auto reads = std::make_shared<Reads>();
  FakeGpuBackend gpu;  // runs keyed programs as pass-throughs, declines the positive stages
  std::string reason;
  const auto global = Source(Global(), 64, 48);
  PositiveTileRenderer renderer = MakePositiveTileRenderer(global, nullptr, ReaderOf(frame, reads), gpu, 0, {}, &reason);
  cv::Mat out;
  ASSERT_TRUE(renderer(cv::Rect(8, 4, 16, 16), &out, &reason)) << reason;
  EXPECT_EQ(gpu.log, std::vector<std::string>{"program:positive_strict_float:v1|" + Bridge()->key});
  EXPECT_EQ(gpu.programs.size(), 1u);
  // The bridge ran as the fake's identity; the stages fell back to the CPU.
  CpuLikeBackend cpu;
  cv::Mat pre, expected;
  ApplyPositiveAdjustStage(frame(cv::Rect(8, 4, 16, 16)), global->params, kPositivePreToneStage, cpu, 1, pre);
  ApplyPositiveAdjustStage(pre, global->params, kPositivePostToneStage, cpu, 1, expected);
  EXPECT_LT(cv::norm(out, expected, cv::NORM_INF), 1e-5);

  // Local tone on the GPU needs the guide's GPU field.
  const auto local = Source(Local(), 64, 48);
  auto cpuGuide = std::make_shared<PositiveLocalToneGuide>();
  cpuGuide->grid = ComputePositiveLocalGrid(64, 48);
  cpuGuide->sourceKey = BuildWorkingSourceLocalKey(*local);
  renderer = MakePositiveTileRenderer(local, cpuGuide, ReaderOf(frame, reads), gpu, 0, {}, &reason);
  ASSERT_TRUE(renderer) << reason;
  EXPECT_FALSE(renderer(cv::Rect(0, 0, 8, 8), &out, &reason));
  EXPECT_EQ(reason, "positive_local_apply_failed");
}

TEST(PositiveTileRenderer, BuildingRefusals) {
  const cv::Mat frame = Frame(64, 32);
  auto reads = std::make_shared<Reads>();
  CpuLikeBackend backend;
  std::string reason;
  const auto local = Source(Local(), 64, 32);
  const auto guide = RunPositiveLocalAnalysis(local, ReaderOf(frame, reads), backend, 1, {}, &reason);
  ASSERT_NE(guide, nullptr) << reason;

  auto otherBridge = std::make_shared<OcioTransform>(*Bridge());
  otherBridge->key += "|other";
  const auto otherSource = Source(Local(), 64, 32, otherBridge);
  EXPECT_FALSE(MakePositiveTileRenderer(otherSource, guide, ReaderOf(frame, reads), backend, 1, {}, &reason));
  EXPECT_EQ(reason, "positive_analysis_source_mismatch");
  EXPECT_FALSE(MakePositiveTileRenderer(local, nullptr, ReaderOf(frame, reads), backend, 1, {}, &reason));
  EXPECT_EQ(reason, "positive_analysis_source_mismatch");
  EXPECT_FALSE(MakePositiveTileRenderer(local, guide, PositiveRegionReader(), backend, 1, {}, &reason));
  EXPECT_EQ(reason, "positive_source_reader_invalid");
  EXPECT_FALSE(MakePositiveTileRenderer(local, guide, ReaderOf(frame, reads), backend, 3, {}, &reason));
  EXPECT_EQ(reason, "positive_source_reader_invalid");
  EXPECT_FALSE(MakePositiveTileRenderer(nullptr, guide, ReaderOf(frame, reads), backend, 1, {}, &reason));
  EXPECT_EQ(reason, "positive_source_reader_invalid");
  // Without shadows and highlights no guide is needed or looked at.
  EXPECT_TRUE(MakePositiveTileRenderer(Source(Global(), 64, 32, otherBridge), guide, ReaderOf(frame, reads), backend,
                                       1, {}, &reason));
  EXPECT_EQ(reason, "");
  // An empty renderer refuses every call.
  cv::Mat out;
  EXPECT_FALSE(PositiveTileRenderer()(cv::Rect(0, 0, 1, 1), &out, &reason));
  EXPECT_EQ(reason, "positive_source_reader_invalid");
}

TEST(PositiveTileRenderer, RenderFailuresLeaveTheOutputAlone) {
  const cv::Mat frame = Frame(2000, 1000);
  struct Case {
    const char* name;
    cv::Size source;
    cv::Rect rect;
    int extraRows;
    int execution;
    int cancelAtCheck;  // -1 never
    const char* reason;
    std::size_t reads;
  };
  // Cancel checks: one on entry, two per tile (before and after its read),
  // one after the last tile. 2048 x 1100 is three tiles of 512, 512 and 76 rows.
  const cv::Size wide(2000, 1000);
  const Case cases[] = {
      {"one pixel beyond the right edge", wide, {1900, 0, 101, 10}, 0, 1, -1, "positive_source_rectangle_invalid", 0},
      {"negative origin", wide, {-1, 0, 10, 10}, 0, 1, -1, "positive_source_rectangle_invalid", 0},
      {"empty rectangle away from the origin", wide, {5, 5, 0, 0}, 0, 1, -1, "positive_source_rectangle_invalid", 0},
      {"10 extra rows past 2^20 pixels", wide, {0, 0, 2000, 1000}, 10, 1, -1, "positive_working_tile_invalid", 1},
      {"10 extra rows across the bottom", wide, {0, 995, 10, 5}, 10, 1, -1, "positive_working_tile_outside_source", 1},
      {"10 extra rows inside", wide, {0, 0, 10, 10}, 10, 1, -1, "positive_source_tile_size_mismatch", 1},
      {"gpu on the cpu backend", wide, {0, 0, 10, 10}, 0, 0, -1, "positive_edit_gpu_unavailable", 1},
      {"cancelled on entry", wide, {0, 0, 10, 10}, 0, 1, 0, "superseded", 0},
      {"cancelled during the third tile", {2048, 1100}, {0, 0, 2048, 1100}, 0, 1, 6, "superseded", 3},
      {"cancelled after the last tile", wide, {0, 0, 10, 10}, 0, 1, 3, "superseded", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reads = std::make_shared<Reads>();
    CpuLikeBackend backend;
    int checks = 0;
    const int at = c.cancelAtCheck;
    const cv::Mat source = c.source == wide ? frame : Frame(c.source.width, c.source.height);
    std::string reason;
    const PositiveTileRenderer renderer =
        MakePositiveTileRenderer(Source(Global(), source.cols, source.rows), nullptr,
                                 ReaderOf(source, reads, c.extraRows), backend, c.execution,
                                 [&checks, at] { return at >= 0 && checks++ >= at; }, &reason);
    ASSERT_TRUE(renderer) << reason;
    cv::Mat out(1, 1, CV_32FC3, cv::Scalar::all(42));
    const uchar* data = out.data;
    EXPECT_FALSE(renderer(c.rect, &out, &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(reads->rects.size(), c.reads);
    EXPECT_EQ(out.data, data);
    EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[0], 42.0f);
  }
  auto reads = std::make_shared<Reads>();
  CpuLikeBackend backend;
  const PositiveTileRenderer renderer =
      MakePositiveTileRenderer(Source(Global(), 2000, 1000), nullptr, ReaderOf(frame, reads), backend, 1, {});
  std::string reason;
  EXPECT_FALSE(renderer(cv::Rect(0, 0, 1, 1), nullptr, &reason));
  EXPECT_EQ(reason, "positive_source_output_missing");
}

}  // namespace
}  // namespace vell
