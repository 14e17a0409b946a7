#include "engine/input/sources/prepared_linear_source.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/normalization_measures.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/scoped_environment.h"

namespace vell {
namespace {

using testing::ScopedEnvironment;

cv::Mat RandomImage(int width, int height, float lo, float hi, int seed) {
  cv::Mat image(height, width, CV_32FC3);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(lo), cv::Scalar::all(hi));
  return image;
}

// A regional source over an in-memory image that counts its reads.
RegionalImageSourcePtr MemorySource(const cv::Mat& image, const std::string& path, int* reads = nullptr,
                                    std::int32_t domain = 1, std::int32_t kind = kRegionalKindDerived) {
  RegionalReader reader = [image, reads](const cv::Rect& rect, cv::Mat* out, std::string* reason) {
    if (reads) ++*reads;
    if ((rect & cv::Rect(0, 0, image.cols, image.rows)) != rect) {
      if (reason) *reason = "test_region_bounds";
      return false;
    }
    *out = image(rect).clone();
    if (reason) reason->clear();
    return true;
  };
  return MakeRegionalImageSource(image.size(), std::move(reader), domain, path, kind);
}

// An in-memory scratch store with switchable failures.
class MemoryScratchStore : public ExportScratchStore {
 public:
  explicit MemoryScratchStore(cv::Size size) : image_(size, CV_32FC3, cv::Scalar::all(0)) {}
  cv::Size Size() const override { return image_.size(); }
  bool WriteBlock(const cv::Rect& rect, const cv::Mat& block, std::string* error) override {
    ++writes;
    if (failWrite) {
      if (error) *error = "scratch_checksum_failed";
      return false;
    }
    block.copyTo(image_(rect));
    covered += rect.area();
    return true;
  }
  bool Seal(std::string* error, const CancelToken&) override {
    if (failSeal || covered != image_.size().area()) {
      if (error) *error = failSeal ? "" : "scratch_incomplete";
      return false;
    }
    sealed = true;
    return true;
  }
  bool ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* error) const override {
    if (!sealed) {
      if (error) *error = "scratch_read_geometry_or_state_invalid";
      return false;
    }
    *out = image_(rect).clone();
    return true;
  }
  bool failWrite = false;
  bool failSeal = false;
  bool sealed = false;
  int writes = 0;
  long long covered = 0;

 private:
  cv::Mat image_;
};

FrameSourceContext ColourContext() {
  FrameSourceContext context;
  context.hasChannelGains = true;
  context.gainRed = 1.5f;
  context.gainGreen = 0.75f;
  context.gainBlue = 2.0f;
  return context;
}

const CcmMatrix kCcm{1.2f, -0.1f, 0.0f, -0.1f, 1.1f, -0.2f, 0.05f, 0.0f, 1.3f};

PreparedLinearSourcePtr Plan(const cv::Mat& image, const FrameSourceContext& context, const std::string& path = "/f/a.npy",
                             int* reads = nullptr) {
  RegionalImageSourcePtr source = MemorySource(image, path, reads);
  std::string error;
  PreparedLinearSourcePtr prepared = PlanPreparedSourceRegions(source, kCcm, context, &error);
  EXPECT_TRUE(prepared) << error;
  return prepared;
}

double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

class PreparedLinearSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
};

// Regions of a prepared source equal the same area of the whole image
// normalised at once, for the peak pass (with the floor measured) and the
// grey quantile pass, whatever the tiling.
TEST_F(PreparedLinearSourceTest, RegionsEqualWholeNormalisation) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", "0.05");
  const cv::Mat image = RandomImage(1500, 700, -0.02f, 3.0f, 7);
  FrameSourceContext context = ColourContext();
  context.cropLeft = 10.0f;
  context.cropTop = 5.0f;

  PreparedLinearSourcePtr prepared = Plan(image, context);
  ASSERT_TRUE(prepared->floorMeasure);
  std::string error;
  ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error)) << error;

  cv::Mat whole = image.clone();
  const float peak = ApplyTechnicalNormalization(whole, kCcm, context, prepared->colorSpaceCode, prepared->ccmSkip);
  EXPECT_FLOAT_EQ(prepared->scale, peak);
  whole.convertTo(whole, -1, 1.0 / peak);
  // The floor of the whole image: 0.05 % quantile of the measure rectangle.
  const cv::Rect roi = ComputeMeasureRoi(image.cols, image.rows, context);
  std::vector<float> values;
  for (int y = roi.y; y < roi.br().y; ++y) {
    const float* p = whole.ptr<float>(y) + 3 * roi.x;
    values.insert(values.end(), p, p + 3 * roi.width);
  }
  std::sort(values.begin(), values.end());
  const double g = (values.size() - 1) * 0.0005;
  const auto i = static_cast<std::size_t>(g);
  const double q = values[i] * (1 - (g - i)) + values[i + 1] * (g - i);
  ASSERT_GT(0.05 - q, 0.0);
  EXPECT_NEAR(prepared->offset, 0.05 - q, 1e-6);
  whole += cv::Scalar::all(prepared->offset);

  for (const cv::Rect rect : {cv::Rect(0, 0, 1500, 700), cv::Rect(1023, 255, 300, 3), cv::Rect(17, 400, 1, 1)}) {
    cv::Mat region;
    ASSERT_TRUE(prepared->ReadRegion(rect, &region, &error)) << error;
    ASSERT_EQ(region.type(), CV_32FC3);
    EXPECT_LT(MaxAbsDiff(region, whole(rect)), 1e-6) << rect;
  }

  FrameSourceContext greyContext;
  greyContext.greyMode = 1;
  PreparedLinearSourcePtr greySource = Plan(image, greyContext);
  ASSERT_TRUE(greySource->RetryWithoutScratch({}, &error)) << error;
  cv::Mat grey;
  ASSERT_TRUE(ConvertToRec601Gray(image, &grey));
  std::vector<float> all(grey.begin<float>(), grey.end<float>());
  std::sort(all.begin(), all.end());
  const double p = (all.size() - 1) * (99.9 / 100.0);
  const auto n = static_cast<std::size_t>(p);
  EXPECT_FLOAT_EQ(greySource->scale, static_cast<float>(all[n] * (1 - (p - n)) + all[n + 1] * (p - n)));
  EXPECT_EQ(greySource->offset, 0.0f);
  cv::Mat region;
  ASSERT_TRUE(greySource->ReadRegion(cv::Rect(100, 100, 50, 20), &region, &error));
  const float expected = grey.at<float>(105, 110) / greySource->scale;
  EXPECT_FLOAT_EQ(region.at<cv::Vec3f>(5, 10)[0], expected);
  EXPECT_FLOAT_EQ(region.at<cv::Vec3f>(5, 10)[2], expected);
}

// One pixel worked by hand, with no help from the normalisation itself: a
// uniform (2, 4, 3) through the gains (1.5, 0.75, 2) is (3, 3, 6); the CCM
// (output channel c takes the entries 3k + c) gives 1.2 * 3 - 0.1 * 3 + 0.05
// * 6 = 3.6, -0.1 * 3 + 1.1 * 3 = 3 and -0.2 * 3 + 1.3 * 6 = 7.2, the peak;
// the prepared pixel is (3.6, 3, 7.2) / 7.2 = (0.5, 5/12, 1).
TEST_F(PreparedLinearSourceTest, AUniformPixelWorkedByHand) {
  const cv::Mat image(6, 8, CV_32FC3, cv::Scalar(2.0, 4.0, 3.0));
  PreparedLinearSourcePtr prepared = Plan(image, ColourContext());
  std::string error;
  ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error)) << error;
  EXPECT_NEAR(prepared->scale, 7.2f, 1e-5f);
  EXPECT_EQ(prepared->offset, 0.0f);
  cv::Mat region;
  ASSERT_TRUE(prepared->ReadRegion(cv::Rect(2, 3, 1, 1), &region, &error)) << error;
  const cv::Vec3f pixel = region.at<cv::Vec3f>(0, 0);
  EXPECT_NEAR(pixel[0], 0.5, 1e-6);
  EXPECT_NEAR(pixel[1], 5.0 / 12.0, 1e-6);
  EXPECT_NEAR(pixel[2], 1.0, 1e-6);
}

TEST_F(PreparedLinearSourceTest, PassesWithoutReductionAndFailures) {
  const cv::Mat image = RandomImage(64, 32, 0.0f, 4.0f, 3);
  std::string error;

  {  // Photo sources apply the per-tile normalisation but never divide.
    FrameSourceContext context = ColourContext();
    auto raw = std::make_shared<RawDecodeContext>(8, "k");
    raw->sourceIntent = kRawIntentPhotoMetadataWb;
    context.rawContext = raw;
    PreparedLinearSourcePtr prepared = Plan(image, context);
    cv::Mat region;
    EXPECT_FALSE(prepared->ReadRegion(cv::Rect(0, 0, 4, 4), &region, &error));
    EXPECT_EQ(error, "global_reduction_not_prepared");
    ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error));
    EXPECT_EQ(prepared->reason, "photo_working_source_v1");
    EXPECT_EQ(prepared->scale, 1.0f);
    ASSERT_TRUE(prepared->ReadRegion(cv::Rect(0, 0, 4, 4), &region, &error));
    cv::Mat expected = image(cv::Rect(0, 0, 4, 4)).clone();
    ApplyTechnicalNormalization(expected, kCcm, context, prepared->colorSpaceCode, prepared->ccmSkip);
    EXPECT_LT(MaxAbsDiff(region, expected), 1e-6);
  }
  {  // Scan-shutter frames keep scale 1 and multiply by the factor.
    FrameSourceContext context;
    context.scanShutterNormalised = true;
    context.scanShutterFactor = 0.5f;
    PreparedLinearSourcePtr prepared = Plan(image, context);
    ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error));
    EXPECT_EQ(prepared->reason, "scan_shutter_normalized");
    cv::Mat region;
    ASSERT_TRUE(prepared->ReadRegion(cv::Rect(3, 3, 1, 1), &region, &error));
    cv::Mat expected = image(cv::Rect(3, 3, 1, 1)).clone();
    ApplyTechnicalNormalization(expected, kCcm, context, prepared->colorSpaceCode, prepared->ccmSkip);
    EXPECT_LT(MaxAbsDiff(region, expected * 0.5), 1e-6);
  }
  {  // Trichrome composites are preserved.
    FrameSourceContext context;
    context.trichromeComposite = true;
    PreparedLinearSourcePtr prepared = Plan(image, context);
    ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error));
    EXPECT_EQ(prepared->reason, "preserved_source");
    cv::Mat region;
    ASSERT_TRUE(prepared->ReadRegion(cv::Rect(0, 0, 64, 32), &region, &error));
    EXPECT_EQ(MaxAbsDiff(region, image), 0.0);
  }
  {  // A NaN in a grey source fails the quantile pass.
    cv::Mat withNan = image.clone();
    withNan.at<cv::Vec3f>(20, 30)[1] = std::numeric_limits<float>::quiet_NaN();
    FrameSourceContext context;
    context.greyMode = 1;
    PreparedLinearSourcePtr prepared = Plan(withNan, context);
    EXPECT_FALSE(prepared->RetryWithoutScratch({}, &error));
    EXPECT_EQ(error, "black_white_nonfinite_source");
    EXPECT_FALSE(prepared->prepared);
  }
  {  // Cancellation before a tile leaves the source unprepared.
    int reads = 0;
    PreparedLinearSourcePtr prepared = Plan(image, FrameSourceContext(), "/f/a.npy", &reads);
    int calls = 0;
    EXPECT_FALSE(prepared->RetryWithoutScratch([&] { return ++calls > 1; }, &error));
    EXPECT_EQ(error, "canceled");
    EXPECT_FALSE(prepared->prepared);
    EXPECT_EQ(reads, 1);
  }
  {  // A failed tile read carries the reader's reason.
    RegionalReader failing = [](const cv::Rect&, cv::Mat*, std::string* reason) {
      if (reason) *reason = "tiff_block_decode_failed";
      return false;
    };
    RegionalImageSourcePtr source = MakeRegionalImageSource(cv::Size(8, 8), failing, 1, "/f/x.tif", kRegionalKindDerived);
    PreparedLinearSourcePtr prepared = PlanPreparedSourceRegions(source, kCcm, FrameSourceContext(), &error);
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(prepared->RetryWithoutScratch({}, &error));
    EXPECT_EQ(error, "tiff_block_decode_failed");
  }
}

TEST_F(PreparedLinearSourceTest, ScratchStoreServesReadsOnceSealed) {
  const cv::Mat image = RandomImage(1100, 300, 0.0f, 2.0f, 11);
  std::string error;
  const FrameSourceContext context = ColourContext();

  PreparedLinearSourcePtr reference = Plan(image, context);
  ASSERT_TRUE(reference->RetryWithoutScratch({}, &error));

  int reads = 0;
  PreparedLinearSourcePtr prepared = Plan(image, context, "/f/a.npy", &reads);
  auto* store = new MemoryScratchStore(image.size());
  ExportScratchStorePtr offered(store);
  ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error, &offered)) << error;
  EXPECT_FALSE(offered);  // taken over
  EXPECT_EQ(store->writes, 4);  // 1024 x 256 blocks
  EXPECT_EQ(prepared->reason, "selected");
  EXPECT_TRUE(prepared->scratchSelected);
  EXPECT_FALSE(prepared->source);
  const int readsAfterPass = reads;
  cv::Mat region, expected;
  ASSERT_TRUE(prepared->ReadRegion(cv::Rect(1000, 250, 100, 50), &region, &error));
  ASSERT_TRUE(reference->ReadRegion(cv::Rect(1000, 250, 100, 50), &expected, &error));
  EXPECT_EQ(MaxAbsDiff(region, expected), 0.0);
  EXPECT_EQ(reads, readsAfterPass);

  {  // A failing write drops the store and the pass goes on from the source.
    PreparedLinearSourcePtr p = Plan(image, context);
    auto failing = std::make_unique<MemoryScratchStore>(image.size());
    failing->failWrite = true;
    ExportScratchStorePtr store2 = std::move(failing);
    ASSERT_TRUE(p->RetryWithoutScratch({}, &error, &store2));
    EXPECT_EQ(p->reason, "scratch_checksum_failed");
    EXPECT_FALSE(p->scratch);
    EXPECT_TRUE(p->source);
    EXPECT_FLOAT_EQ(p->scale, reference->scale);
  }
  {  // A failing seal records the default text.
    PreparedLinearSourcePtr p = Plan(image, context);
    auto failing = std::make_unique<MemoryScratchStore>(image.size());
    failing->failSeal = true;
    ExportScratchStorePtr store3 = std::move(failing);
    ASSERT_TRUE(p->RetryWithoutScratch({}, &error, &store3));
    EXPECT_EQ(p->reason, "scratch_seal_failed");
    EXPECT_FALSE(p->scratchSelected);
  }
  {  // Another size stays with the caller.
    PreparedLinearSourcePtr p = Plan(image, context);
    ExportScratchStorePtr other = std::make_unique<MemoryScratchStore>(cv::Size(10, 10));
    ASSERT_TRUE(p->RetryWithoutScratch({}, &error, &other));
    EXPECT_EQ(p->reason, "scratch_shape_mismatch");
    EXPECT_TRUE(other);
  }
  {  // A retry after a cancelled pass drops the store it attached.
    PreparedLinearSourcePtr p = Plan(image, context);
    ExportScratchStorePtr store4 = std::make_unique<MemoryScratchStore>(image.size());
    int calls = 0;
    EXPECT_FALSE(p->RetryWithoutScratch([&] { return ++calls > 2; }, &error, &store4));
    EXPECT_TRUE(p->scratch);
    ASSERT_TRUE(p->RetryWithoutScratch({}, &error));
    EXPECT_EQ(p->reason, "scratch_retry_without_store");
    EXPECT_FALSE(p->scratch);
    EXPECT_TRUE(p->prepared);
  }
}

TEST_F(PreparedLinearSourceTest, NormalisationRecordsAndKeys) {
  const cv::Mat image = RandomImage(40, 30, 0.0f, 2.0f, 5);
  std::string error;
  const FrameSourceContext context = ColourContext();

  PreparedLinearSourcePtr first = Plan(image, context);
  EXPECT_FALSE(first->ExportNormalizationRecord());
  ASSERT_TRUE(first->RetryWithoutScratch({}, &error));
  std::shared_ptr<const TechnicalNormalizationRecord> record = first->ExportNormalizationRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->key, BuildTechnicalNormalizationKey(first));
  EXPECT_EQ(record->key.rfind("roll-technical-census-v1", 0), 0u);

  PreparedLinearSourcePtr second = Plan(image, context);
  ASSERT_TRUE(second->AdoptNormalizationRecord(record, &error));
  EXPECT_TRUE(second->adopted);
  cv::Mat a, b;
  ASSERT_TRUE(first->ReadRegion(cv::Rect(0, 0, 40, 30), &a, &error));
  ASSERT_TRUE(second->ReadRegion(cv::Rect(0, 0, 40, 30), &b, &error));
  EXPECT_EQ(MaxAbsDiff(a, b), 0.0);

  // Refusals: another path, an attempted pass, a negative offset.
  PreparedLinearSourcePtr otherPath = Plan(image, context, "/f/b.npy");
  EXPECT_FALSE(otherPath->AdoptNormalizationRecord(record, &error));
  EXPECT_EQ(error, "technical_normalization_identity_mismatch");
  PreparedLinearSourcePtr attempted = Plan(image, context);
  EXPECT_FALSE(attempted->RetryWithoutScratch([] { return true; }, &error));
  EXPECT_FALSE(attempted->AdoptNormalizationRecord(record, &error));
  for (const float offset : {-0.0f, -0.001f}) {
    auto stored = std::make_shared<TechnicalNormalizationRecord>(*record);
    stored->offset = offset;
    PreparedLinearSourcePtr p = Plan(image, context);
    EXPECT_EQ(p->AdoptNormalizationRecord(stored, &error), offset == 0.0f) << offset;
  }

  // Keys: no path, an unnamed bound flat field, and the floor eps only
  // counting when the floor is measured.
  EXPECT_TRUE(BuildTechnicalNormalizationKey(Plan(image, context, "")).empty());
  EXPECT_TRUE(BuildTechnicalNormalizationKey(PreparedLinearSourcePtr()).empty());
  PreparedLinearSourcePtr k1 = Plan(image, context);
  PreparedLinearSourcePtr k2 = Plan(image, context);
  k2->floorEps = 0.01f;
  EXPECT_EQ(BuildTechnicalNormalizationKey(k1), BuildTechnicalNormalizationKey(k2));
  k1->floorMeasure = k2->floorMeasure = true;
  EXPECT_NE(BuildTechnicalNormalizationKey(k1), BuildTechnicalNormalizationKey(k2));

  // The path is written with its 64-bit length, upper half first.
  const std::string key = BuildTechnicalNormalizationKey(Plan(image, context, "/p"));
  const std::string prefix = "roll-technical-census-v1";
  ASSERT_GT(key.size(), prefix.size() + 10);
  EXPECT_EQ(key.substr(prefix.size(), 10), std::string("\0\0\0\0\2\0\0\0/p", 10));
  std::int32_t width = 0;
  std::memcpy(&width, key.data() + prefix.size() + 10, 4);
  EXPECT_EQ(width, 40);
}

}  // namespace
}  // namespace vell
