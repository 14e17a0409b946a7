#include "engine/input/readers/trichrome_artifact_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <tiffio.h>
#include <opencv2/core.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/readers/technical_mono_tiff.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

using testing::TempDir;

std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::uint16_t> FirstRow(const std::string& path, std::uint32_t width) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  std::vector<std::uint16_t> row(width * 3);
  if (tif) {
    TIFFReadScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
  }
  return row;
}

TEST(TrichromeArtifactWriter, WritesSamplesTagsAndProfile) {
  TempDir dir;
  cv::Mat image(1, 2, CV_32FC3);
  image.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.0f, 0.5f, 1.0f);
  image.at<cv::Vec3f>(0, 1) = cv::Vec3f(1.0f, 0.25f, 0.0f);
  const std::string path = (dir.path() / "sub" / "artifact.tif").string();
  std::string error;
  ASSERT_TRUE(WriteTrichromeArtifactTiff(image, path, 1, &error)) << error;
  EXPECT_EQ(error, "ok");
  EXPECT_EQ(FirstRow(path, 2), (std::vector<std::uint16_t>{0, 32768, 65535, 65535, 16384, 0}));
  bool trichrome = false;
  TrichromeTiffImage back = ReadTrichromeTiff(TiffHandle(TIFFOpen(path.c_str(), "r")), &trichrome);
  EXPECT_TRUE(trichrome);
  ASSERT_FALSE(back.image.empty());
  EXPECT_EQ(back.image.at<cv::Vec3f>(0, 1)[0], 1.0f);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  ASSERT_TRUE(tif);
  const char* description = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
  EXPECT_STREQ(description, kTrichromeDescriptionRec2020);
  std::uint32_t count = 0;
  void* data = nullptr;
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data), 1);
  TIFFClose(tif);

  ASSERT_TRUE(WriteTrichromeArtifactTiff(image, path, 0, &error));
  tif = TIFFOpen(path.c_str(), "r");
  EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data), 0);
  TIFFClose(tif);
  EXPECT_EQ(Entries(dir.path() / "sub"), std::vector<std::string>{"artifact.tif"});
}

TEST(TrichromeArtifactWriter, FailuresLeaveNoFileAndKeepThePreviousOne) {
  TempDir dir;
  const std::string path = dir.File("a.tif");
  cv::Mat good(2, 2, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  ASSERT_TRUE(WriteTrichromeArtifactTiff(good, path, 0));
  const auto before = testing::ReadFileBytes(path);
  struct Case {
    const char* name;
    float value;
    const char* reason;
  };
  for (const Case& c : {Case{"above_one", 1.0000001f, "artifact_tiff_range_unsupported"},
                        Case{"negative", -0.001f, "artifact_tiff_range_unsupported"},
                        Case{"nan", std::numeric_limits<float>::quiet_NaN(), "artifact_non_finite"}}) {
    SCOPED_TRACE(c.name);
    cv::Mat bad = good.clone();
    bad.at<cv::Vec3f>(1, 1)[2] = c.value;
    std::string error;
    EXPECT_FALSE(WriteTrichromeArtifactTiff(bad, path, 0, &error));
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(testing::ReadFileBytes(path), before);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.tif"});
  }
  std::string error;
  EXPECT_FALSE(WriteTrichromeArtifactTiff(cv::Mat(2, 2, CV_8UC3), path, 0, &error));
  EXPECT_EQ(error, "artifact_empty_or_non_rgb");
  EXPECT_FALSE(WriteTrichromeArtifactTiff(good, "", 0, &error));
  EXPECT_EQ(error, "artifact_invalid_path");
  EXPECT_EQ(CheckArtifactSamples(good), 0);
  EXPECT_EQ(CheckArtifactSamples(cv::Mat()), 1);
  cv::Mat inf = good.clone();
  inf.at<cv::Vec3f>(0, 0)[0] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(CheckArtifactSamples(inf), 2);
  cv::Mat big = good.clone();
  big.at<cv::Vec3f>(0, 1)[0] = 1.5f;
  EXPECT_EQ(CheckArtifactSamples(big), 3);
}

TEST(TrichromeArtifactWriter, TempNamesAreUniqueSiblings) {
  const std::string a = MakeArtifactTempPath("/x/y/out.tif");
  const std::string b = MakeArtifactTempPath("/x/y/out.tif");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("/x/y/.kestrine-part-", 0), 0u);
  EXPECT_TRUE(MakeArtifactTempPath("").empty());
}

FlatFieldCalibration MonoFlat(std::uint32_t w, std::uint32_t h, int bits, float gain) {
  FlatFieldCalibration f;
  f.cameraMake = "Maker";
  f.cameraModel = "Mono";
  f.sensorFamily = "mono";
  f.rawPipelineFamily = "technical_mono_tiff";
  f.primaryInputSha256 = BuildTechnicalMonoTiffIdentity(bits);
  f.visibleWidth = w;
  f.visibleHeight = h;
  f.gridWidth = 2;
  f.gridHeight = 2;
  f.gains.assign(12, gain);
  f.confidence.assign(4, 1.0f);
  return f;
}

TEST(TechnicalMonoStream, ComposesThreeCapturesRowByRow) {
  TempDir dir;
  std::array<std::string, 3> sources;
  for (int c = 0; c < 3; ++c) {
    cv::Mat mono(5, 7, CV_8UC1, cv::Scalar(10 * (c + 1)));
    sources[static_cast<std::size_t>(c)] = dir.File("m" + std::to_string(c) + ".tif");
    testing::TiffSpec spec;
    spec.rowsPerStrip = 2;
    ASSERT_TRUE(testing::WriteTiff(sources[static_cast<std::size_t>(c)], mono, spec));
  }
  std::uint32_t w = 9, h = 9;
  std::string error;
  const std::string out = dir.File("out.tif");
  const std::array<const FlatFieldCalibration*, 3> none = {nullptr, nullptr, nullptr};
  ASSERT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, out, &w, &h, &error, 0, none, nullptr, {}), 0) << error;
  EXPECT_EQ(error, "ok");
  EXPECT_EQ(w, 7u);
  EXPECT_EQ(h, 5u);
  const auto row = FirstRow(out, 7);
  EXPECT_EQ(row[0], 10 * 257);
  EXPECT_EQ(row[1], 20 * 257);
  EXPECT_EQ(row[2], 30 * 257);

  // A 64 MiB budget leaves nothing for the sources.
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, out, &w, &h, &error, 64ull << 20, none, nullptr, {}), 2);
  EXPECT_EQ(error, "artifact_stream_budget_changed");
  EXPECT_EQ(w, 0u);

  const std::array<std::uint32_t, 2> extent = {7, 6};
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, out, &w, &h, &error, 0, none, &extent, {}), 2);
  EXPECT_EQ(error, "artifact_stream_extent_changed");

  FlatFieldCalibration flat = MonoFlat(7, 5, 8, 1.0f);
  const std::array<const FlatFieldCalibration*, 3> partial = {&flat, &flat, nullptr};
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, out, &w, &h, &error, 0, partial, nullptr, {}), 2);
  EXPECT_EQ(error, "artifact_mono_flat_field_invalid");

  FlatFieldCalibration sixteen = MonoFlat(7, 5, 16, 1.0f);
  const std::array<const FlatFieldCalibration*, 3> wrongBits = {&sixteen, &sixteen, &sixteen};
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, out, &w, &h, &error, 0, wrongBits, nullptr, {}), 2);
  EXPECT_EQ(error, "artifact_mono_flat_field_interpretation_mismatch");

  int calls = 0;
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, dir.File("late.tif"), &w, &h, &error, 0, none, nullptr,
                                                 [&] { return ++calls > 5; }),
            2);
  EXPECT_EQ(error, "superseded");
  EXPECT_FALSE(std::filesystem::exists(dir.File("late.tif")));

  sources[2] = out;  // an RGB file is not a technical mono capture
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, dir.File("x.tif"), &w, &h, &error, 0, none, nullptr, {}), 1);
  EXPECT_EQ(error, "artifact_stream_source_unsupported");
}

TEST(TechnicalMonoStream, FlatFieldGainOverflowIsARangeFailure) {
  TempDir dir;
  std::array<std::string, 3> sources;
  for (int c = 0; c < 3; ++c) {
    sources[static_cast<std::size_t>(c)] = dir.File("m" + std::to_string(c) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(sources[static_cast<std::size_t>(c)], cv::Mat(4, 4, CV_16UC1, cv::Scalar(50000))));
  }
  FlatFieldCalibration flat = MonoFlat(4, 4, 16, 1.5f);
  const std::array<const FlatFieldCalibration*, 3> flats = {&flat, &flat, &flat};
  std::uint32_t w = 0, h = 0;
  std::string error;
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, dir.File("o.tif"), &w, &h, &error, 0, flats, nullptr, {}), 3);
  EXPECT_EQ(error, "artifact_tiff_range_unsupported");
  EXPECT_FALSE(std::filesystem::exists(dir.File("o.tif")));
  FlatFieldCalibration mild = MonoFlat(4, 4, 16, 1.25f);
  const std::array<const FlatFieldCalibration*, 3> ok = {&mild, &mild, &mild};
  EXPECT_EQ(StreamTechnicalMonoTrichromeArtifact(sources, dir.File("o.tif"), &w, &h, &error, 0, ok, nullptr, {}), 0);
  EXPECT_EQ(FirstRow(dir.File("o.tif"), 4)[0], 62500);
}

TEST(TechnicalMonoTiff, IdentityLayoutAndCensus) {
  EXPECT_EQ(BuildTechnicalMonoTiffIdentity(16).size(), 64u);
  EXPECT_NE(BuildTechnicalMonoTiffIdentity(16), BuildTechnicalMonoTiffIdentity(8));
  EXPECT_TRUE(BuildTechnicalMonoTiffIdentity(12).empty());

  TempDir dir;
  cv::Mat mono(2000, 3000, CV_16UC1, cv::Scalar(1000));
  testing::TiffSpec spec;
  spec.rowsPerStrip = 64;
  ASSERT_TRUE(testing::WriteTiff(dir.File("m.tif"), mono, spec));
  TechnicalMonoTiffLayout layout;
  layout.tiff = TIFFOpen(dir.File("m.tif").c_str(), "r");
  ASSERT_EQ(ReadTechnicalMonoTiffLayout(&layout), 0);
  ReducedMonoTiff reduced = DecodeTechnicalMonoTiff(&layout, 1500, nullptr, {}, 0.0);
  EXPECT_EQ(reduced.image.size(), cv::Size(1500, 1000));
  EXPECT_NEAR(reduced.image.at<float>(10, 10), 1000.0f / 65535.0f, 1e-7);
  TIFFClose(layout.tiff);

  // 60 % of the centre window at full scale, no WhiteLevel: refused.
  cv::Mat clipped(100, 100, CV_16UC1, cv::Scalar(65535));
  clipped(cv::Rect(0, 0, 100, 40)).setTo(cv::Scalar(500));
  ASSERT_TRUE(testing::WriteTiff(dir.File("c.tif"), clipped));
  layout = {};
  layout.tiff = TIFFOpen(dir.File("c.tif").c_str(), "r");
  ASSERT_EQ(ReadTechnicalMonoTiffLayout(&layout), 0);
  EXPECT_TRUE(DecodeTechnicalMonoTiff(&layout, 10, nullptr, {}, 1.0).image.empty());
  TIFFClose(layout.tiff);

  std::string reason;
  layout = {};
  layout.tiff = TIFFOpen(dir.File("c.tif").c_str(), "r");
  TIFFClose(layout.tiff);
  layout.tiff = nullptr;
  EXPECT_EQ(ReadTechnicalMonoTiffLayout(&layout, &reason), 1);
  EXPECT_EQ(reason, "artifact_stream_source_unsupported");
}

}  // namespace
}  // namespace vell
