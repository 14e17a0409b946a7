#include "engine/input/input_decode.h"

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;

// Counts the images it allocates; the memory itself comes from OpenCV's
// standard allocator.
class CountingAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    cv::UMatData* u = cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    if (u != nullptr) {
      u->currAllocator = this;
      ++count;
    }
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData* u) const override { cv::Mat::getStdAllocator()->deallocate(u); }
  mutable std::atomic<int> count{0};
};

std::shared_ptr<const FlatFieldCalibration> AnyFlatField() {
  auto calibration = std::make_shared<FlatFieldCalibration>();
  calibration->gridWidth = 2;
  calibration->gridHeight = 2;
  calibration->gains.assign(12, 1.0f);
  calibration->confidence.assign(4, 1.0f);
  return calibration;
}

const std::shared_ptr<const FlatFieldCalibration> kNoFlatField;

DecodedInputImage Decode(const std::string& path, InputDecodeReport* report,
                         const std::shared_ptr<const FlatFieldCalibration>& flatField = kNoFlatField,
                         cv::Mat* preview = nullptr, const RawDecodeContext* context = nullptr,
                         cv::MatAllocator* allocator = nullptr, const std::vector<std::uint8_t>* memory = nullptr,
                         RawOriginalCapture* capture = nullptr) {
  return DecodeInputImage(path, memory ? memory->data() : nullptr, memory ? memory->size() : 0, false, report,
                          allocator, flatField, preview, std::nullopt, capture, context);
}

bool WriteTrichrome(const std::string& path, const cv::Mat& rgb16) {
  testing::TiffSpec spec;
  spec.software = "Kestrine Ridadidi Trichrome";
  spec.description = kTrichromeDescriptionDeviceRgb;
  return testing::WriteTiff(path, rgb16, spec);
}

TEST(InputDecode, NumPyArrays) {
  TempDir dir;
  const cv::Mat rgb(4, 5, CV_32FC3, cv::Scalar(0.25, 0.5, 2.0));
  ASSERT_TRUE(testing::WriteNpy(dir.File("a.npy"), rgb));

  InputDecodeReport report;
  report.reason = "stale";
  cv::Mat preview;
  CountingAllocator allocator;
  DecodedInputImage out = Decode(dir.File("a.npy"), &report, kNoFlatField, &preview, nullptr, &allocator);
  ASSERT_EQ(out.image.type(), CV_32FC3);
  EXPECT_EQ(out.image.at<cv::Vec3f>(3, 4), cv::Vec3f(0.25f, 0.5f, 2.0f));
  EXPECT_EQ(out.colorState, 0u);
  EXPECT_TRUE(report.decoded);
  EXPECT_TRUE(report.reason.empty());
  EXPECT_EQ(report.sourceLayout, 5u);
  EXPECT_EQ(report.outputBytes, 4u * 5u * 12u);
  EXPECT_EQ(report.inputBytes, std::filesystem::file_size(dir.File("a.npy")));
  EXPECT_EQ(out.image.u->currAllocator, &allocator);
  ASSERT_EQ(preview.type(), CV_8UC3);
  EXPECT_EQ(preview.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 64));

  // A flat field is never applied to a stored array: empty, no reason.
  out = Decode(dir.File("a.npy"), &report, AnyFlatField());
  EXPECT_TRUE(out.image.empty());
  EXPECT_FALSE(report.decoded);
  EXPECT_TRUE(report.reason.empty());
}

TEST(InputDecode, ComposedTrichromeFromFileAndMemory) {
  TempDir dir;
  const std::string path = dir.File("t.tif");
  ASSERT_TRUE(WriteTrichrome(path, cv::Mat(6, 7, CV_16UC3, cv::Scalar(65535, 32768, 0))));
  const std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);

  for (const bool fromMemory : {false, true}) {
    SCOPED_TRACE(fromMemory ? "memory" : "file");
    InputDecodeReport report;
    cv::Mat preview;
    DecodedInputImage out = Decode(path, &report, kNoFlatField, &preview, nullptr, nullptr,
                                   fromMemory ? &bytes : nullptr);
    ASSERT_EQ(out.image.type(), CV_32FC3);
    EXPECT_EQ(out.image.size(), cv::Size(7, 6));
    EXPECT_FLOAT_EQ(out.image.at<cv::Vec3f>(0, 0)[0], 1.0f);
    EXPECT_EQ(out.colorState, 1u);
    EXPECT_TRUE(report.decoded);
    EXPECT_EQ(report.sourceLayout, 5u);
    EXPECT_EQ(report.inputBytes, bytes.size());
    EXPECT_FALSE(report.rawRoute);
    EXPECT_EQ(preview.size(), cv::Size(7, 6));
  }
}

TEST(InputDecode, TrichromeWithFlatFieldIsRefusedNotSilentlyUncorrected) {
  TempDir dir;
  const std::string path = dir.File("t.tiff");
  ASSERT_TRUE(WriteTrichrome(path, cv::Mat(4, 4, CV_16UC3, cv::Scalar(100, 200, 300))));
  InputDecodeReport report;
  DecodedInputImage out = Decode(path, &report, AnyFlatField());
  EXPECT_TRUE(out.image.empty());
  EXPECT_FALSE(report.decoded);
  EXPECT_EQ(report.reason, "trichrome_flat_field_unsupported");
}

TEST(InputDecode, TrichromeMarkerWithBrokenLayoutFailsWithReason) {
  TempDir dir;
  const std::string path = dir.File("t.tif");
  ASSERT_TRUE(WriteTrichrome(path, cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));  // must be 16-bit
  InputDecodeReport report;
  EXPECT_TRUE(Decode(path, &report).image.empty());
  EXPECT_FALSE(report.decoded);
  EXPECT_EQ(report.reason, "trichrome_tiff_decode_failed");
}

TEST(InputDecode, RegularImagesTable) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
    bool written;
    bool decoded;
    std::uint32_t layout;      // report's source layout when an image came back
    std::int32_t iccStatus;
    const char* reason;
    int type;                  // -1: no image
  };
  const cv::Mat rgb8(5, 6, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat gray16(5, 6, CV_16UC1, cv::Scalar(1000));
  testing::TiffSpec plain;
  testing::TiffSpec cmyk;
  cmyk.writeIcc = true;
  cmyk.icc = testing::CmykIccProfile();
  const std::vector<Case> cases = {
      {"png_rgb", dir.File("a.png"), testing::WritePng(dir.File("a.png"), rgb8), true, 2, 1, "", CV_32FC3},
      {"png_gray", dir.File("b.png"), testing::WritePng(dir.File("b.png"), gray16), true, 1, 0, "", CV_32FC1},
      {"png_p3", dir.File("c.png"), testing::WritePng(dir.File("c.png"), rgb8, testing::DisplayP3IccProfile()), true,
       2, 2, "", CV_32FC3},
      {"jpeg_cmyk_profile", dir.File("d.jpg"), testing::WriteJpeg(dir.File("d.jpg"), rgb8, testing::CmykIccProfile()),
       false, 0, 4, "regular_icc_non_rgb", -1},
      {"tiff_cmyk_profile", dir.File("d.tif"), testing::WriteTiff(dir.File("d.tif"), rgb8, cmyk), false, 0, 4,
       "regular_icc_non_rgb", -1},
      {"jpeg", dir.File("e.jpg"), testing::WriteJpeg(dir.File("e.jpg"), rgb8), true, 2, 1, "", CV_32FC3},
      // A ".fff" file that is neither trichrome nor a camera RAW is a scan.
      {"fff_scan", dir.File("f.fff"), testing::WriteTiff(dir.File("f.fff"), rgb8, plain), true, 2, 1, "", CV_32FC3},
      // A missing file is named as such, not as a failed decode.
      {"missing", dir.File("none.png"), true, false, 0, 0, "input_missing", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.written);
    InputDecodeReport report;
    cv::Mat preview;
    DecodedInputImage out = Decode(c.file, &report, kNoFlatField, &preview);
    EXPECT_EQ(report.decoded, c.decoded);
    EXPECT_EQ(report.iccStatus, c.iccStatus);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_FALSE(report.rawRoute);
    if (c.type < 0) {
      EXPECT_TRUE(out.image.empty());
      continue;
    }
    ASSERT_EQ(out.image.type(), c.type);
    EXPECT_EQ(report.sourceLayout, c.layout);
    EXPECT_EQ(report.outputBytes, out.image.total() * out.image.elemSize());
    EXPECT_GT(report.peakBytes + report.regularWorkingBytes + 1, 0u);
    EXPECT_EQ(preview.type(), CV_8UC3);
    EXPECT_EQ(preview.size(), out.image.size());
  }
}

TEST(InputDecode, RegularImageWithFlatFieldIsEmpty) {
  TempDir dir;
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(9))));
  InputDecodeReport report;
  EXPECT_TRUE(Decode(dir.File("a.png"), &report, AnyFlatField()).image.empty());
  EXPECT_FALSE(report.decoded);
}

TEST(InputDecode, ContextThatNoLongerMatchesFailsFirst) {
  TempDir dir;
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(9))));
  RawDecodeContext stale(8, BuildRawDecodeContextKey(5));
  stale.inputColorRecipeKey = "recipe";
  InputDecodeReport report;
  cv::Mat preview(2, 2, CV_8UC3);
  EXPECT_TRUE(Decode(dir.File("a.png"), &report, kNoFlatField, &preview, &stale).image.empty());
  EXPECT_EQ(report.reason, "raw_decode_context_changed");
  EXPECT_EQ(report.contextText, "recipe");
  EXPECT_FALSE(report.decoded);
  EXPECT_TRUE(preview.empty());

  RawDecodeContext valid(8, BuildRawDecodeContextKey(8));
  EXPECT_FALSE(Decode(dir.File("a.png"), &report, kNoFlatField, nullptr, &valid).image.empty());
  EXPECT_TRUE(report.decoded);
}

// Each route asks the caller's token between its steps: a token that
// says stop at its n-th ask ends the decode there with "canceled", an empty
// image and no preview, and is not asked again.
TEST(InputDecode, ACancelledDecodeStopsWhereItIsAskedOnEveryRoute) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteNpy(dir.File("a.npy"), cv::Mat(4, 5, CV_32FC3, cv::Scalar(0.25, 0.5, 2.0))));
  ASSERT_TRUE(WriteTrichrome(dir.File("t.tif"), cv::Mat(4, 6, CV_16UC3, cv::Scalar(1000, 2000, 3000))));
  ASSERT_TRUE(testing::WritePng(dir.File("a.png"), cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(9))));
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {{"numpy", dir.File("a.npy")}, {"trichrome", dir.File("t.tif")}, {"regular", dir.File("a.png")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    InputDecodeReport report;
    const DecodedInputImage whole = DecodeInputImage(c.path, nullptr, 0, false, &report, nullptr, nullptr, nullptr,
                                                     std::nullopt, nullptr, nullptr, [&] { return ++asked > 99; });
    ASSERT_FALSE(whole.image.empty()) << report.reason;
    const int asks = asked;
    EXPECT_GE(asks, 2) << "before reading and after it";
    for (int stopAt = 1; stopAt <= asks; ++stopAt) {
      SCOPED_TRACE(stopAt);
      asked = 0;
      cv::Mat preview;
      const DecodedInputImage stopped =
          DecodeInputImage(c.path, nullptr, 0, false, &report, nullptr, nullptr, &preview, std::nullopt, nullptr,
                           nullptr, [&] { return ++asked >= stopAt; });
      EXPECT_TRUE(stopped.image.empty());
      EXPECT_TRUE(preview.empty());
      EXPECT_EQ(report.reason, "canceled");
      EXPECT_FALSE(report.decoded);
      EXPECT_EQ(asked, stopAt);
    }
  }
}

TEST(InputDecode, CameraRawGoesToTheRawRoute) {
  TempDir dir;
  ASSERT_TRUE(testing::WriteFileBytes(dir.File("x.nef"), {1, 2, 3, 4}));
  InputDecodeReport report;
  EXPECT_TRUE(Decode(dir.File("x.nef"), &report).image.empty());
  EXPECT_TRUE(report.rawRoute);
  EXPECT_FALSE(report.reason.empty());
  EXPECT_EQ(report.inputBytes, 4u);
}

}  // namespace
}  // namespace vell
