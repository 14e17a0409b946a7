#include "engine/input/camera/ccm_matrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/sources/frame_source_context.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// Builds a .npy byte image: magic, version, header length of the version's
// width, header text and payload.
std::vector<std::uint8_t> NpyBytes(int major, const std::string& header,
                                   const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', static_cast<std::uint8_t>(major), 0};
  const std::size_t n = header.size();
  out.push_back(static_cast<std::uint8_t>(n & 0xff));
  out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xff));
  if (major != 1) {
    out.push_back(static_cast<std::uint8_t>((n >> 16) & 0xff));
    out.push_back(static_cast<std::uint8_t>((n >> 24) & 0xff));
  }
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

template <typename T>
std::vector<std::uint8_t> Payload(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());  // little-endian host
  return out;
}

const std::vector<float> kNine = {1.5f, -0.25f, 0.125f, 0.0f, 2.0f, -1.0f, 0.5f, 0.75f, 3.0f};

std::string MessageOf(const std::vector<std::uint8_t>& bytes) {
  try {
    ReadCcmNpyFromMemory(bytes.data(), bytes.size(), "mem.npy");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(CcmNpyRead, AcceptedLayouts) {
  const std::vector<double> wide(kNine.begin(), kNine.end());
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"f4 v1", NpyBytes(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }\n", Payload(kNine))},
      {"f8 narrowed", NpyBytes(1, "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 3), }\n", Payload(wide))},
      {"no space in shape", NpyBytes(1, "{'descr':'<f4','fortran_order':False,'shape':(3,3)}\n", Payload(kNine))},
      {"version 2", NpyBytes(2, "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }\n", Payload(kNine))},
  };
  for (const auto& c : cases) {
    const CcmMatrix m = ReadCcmNpyFromMemory(c.bytes.data(), c.bytes.size(), "mem.npy");
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], kNine[i]) << c.label << " index " << i;
  }
}

TEST(CcmNpyRead, RefusedFilesNameTheSource) {
  const std::string goodHeader = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }\n";
  std::vector<std::uint8_t> notNpy = {'P', 'K', 3, 4, 0, 0, 0, 0};
  std::vector<std::uint8_t> shortData = Payload(kNine);
  shortData.resize(30);
  std::string hugeHeader = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }";
  hugeHeader.append(70000, ' ');
  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "Not a .npy file: mem.npy"},
      {"wrong magic", notNpy, "Not a .npy file: mem.npy"},
      {"big-endian", NpyBytes(1, "{'descr': '>f4', 'fortran_order': False, 'shape': (3, 3), }\n", Payload(kNine)),
       "CCM .npy must be <f4 or <f8: mem.npy"},
      {"integer", NpyBytes(1, "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 3), }\n", Payload(kNine)),
       "CCM .npy must be <f4 or <f8: mem.npy"},
      {"flat shape", NpyBytes(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (9,), }\n", Payload(kNine)),
       "CCM .npy must have shape (3, 3): mem.npy"},
      {"short data", NpyBytes(1, goodHeader, shortData), "CCM .npy truncated: mem.npy"},
      {"short header", std::vector<std::uint8_t>{0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0, 200, 0, '{'},
       "CCM .npy truncated: mem.npy"},
      {"column-major", NpyBytes(1, "{'descr': '<f4', 'fortran_order': True, 'shape': (3, 3), }\n", Payload(kNine)),
       "CCM .npy must not be Fortran order: mem.npy"},
      {"header over 64 KiB", NpyBytes(2, hugeHeader, Payload(kNine)), "CCM .npy header too large: mem.npy"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.bytes), c.message) << c.label;
}

TEST(CcmNpyFile, WrittenFileIsExactAndReadsBack) {
  const fs::path dir = fs::path(testing::TempDir()) / "ccm_write_test" / "nested" / "profile";
  fs::remove_all(dir.parent_path().parent_path());
  const fs::path file = dir / "matrix.npy";
  CcmMatrix values;
  std::copy(kNine.begin(), kNine.end(), values.begin());
  WriteCcmNpy(file.string(), values);

  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 116u);
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }          \n";
  EXPECT_EQ(NpyBytes(1, header, Payload(kNine)), bytes);
  EXPECT_EQ(bytes[8], 70);
  EXPECT_EQ(bytes[9], 0);

  EXPECT_EQ(ReadCcmNpy(file.string()), values);
  fs::remove_all(dir.parent_path().parent_path());
}

TEST(CcmNpyFile, MissingFileAndUnwritablePath) {
  const fs::path dir = fs::path(testing::TempDir()) / "ccm_missing_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string missing = (dir / "absent.npy").string();
  try {
    ReadCcmNpy(missing);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open CCM: " + missing);
  }
  // A plain file where a parent folder is needed.
  std::ofstream(dir / "blocker") << "x";
  try {
    WriteCcmNpy((dir / "blocker" / "matrix.npy").string(), CcmMatrix{});
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create CCM directory: ", 0), 0u) << e.what();
  }
  // A folder in place of the file.
  fs::create_directories(dir / "matrix.npy");
  try {
    WriteCcmNpy((dir / "matrix.npy").string(), CcmMatrix{});
    FAIL() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write CCM: " + (dir / "matrix.npy").string());
  }
  fs::remove_all(dir);
}

DecodedImage Pixels(const std::vector<cv::Vec3f>& pixels) {
  DecodedImage d;
  d.image = cv::Mat(1, static_cast<int>(pixels.size()), CV_32FC3);
  for (std::size_t i = 0; i < pixels.size(); ++i) d.image.at<cv::Vec3f>(0, static_cast<int>(i)) = pixels[i];
  return d;
}

TEST(ApplyCcm, IdentityRowVectorAndClamp) {
  const CcmMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  DecodedImage img = Pixels({{0.25f, 0.5f, 0.75f}, {0.1f, 0.9f, 0.2f}});
  img.domain = kDomainSensor;
  EXPECT_EQ(ApplyCcm(img, identity, false), 0.9f);
  EXPECT_EQ(img.domain, kDomainWorking);
  EXPECT_EQ(img.image.at<cv::Vec3f>(0, 0), cv::Vec3f(0.25f, 0.5f, 0.75f));

  // Row 0 holds the contributions of red: M[0][1] = 1 copies red into green.
  CcmMatrix redToGreen{};
  redToGreen[1] = 1.0f;
  DecodedImage copy = Pixels({{0.3f, 0.8f, 0.6f}});
  EXPECT_EQ(ApplyCcm(copy, redToGreen, false), 0.3f);
  EXPECT_EQ(copy.image.at<cv::Vec3f>(0, 0), cv::Vec3f(0.0f, 0.3f, 0.0f));

  DecodedImage clamped = Pixels({{2.0f, -1.0f, 0.5f}});
  EXPECT_EQ(ApplyCcm(clamped, identity, true), 1.0f);
  EXPECT_EQ(clamped.image.at<cv::Vec3f>(0, 0), cv::Vec3f(1.0f, 0.0f, 0.5f));

  // A general matrix against the row-vector product.
  const CcmMatrix m{0.9f, 0.05f, 0.05f, 0.1f, 0.8f, 0.1f, -0.02f, 0.03f, 0.99f};
  DecodedImage general = Pixels({{0.4f, 0.2f, 0.6f}});
  ApplyCcm(general, m, false);
  for (int j = 0; j < 3; ++j) {
    const double expected = 0.4 * m[j] + 0.2 * m[3 + j] + 0.6 * m[6 + j];
    EXPECT_NEAR(general.image.at<cv::Vec3f>(0, 0)[j], expected, 1e-6);
  }
}

TEST(ApplyCcm, ObservationCountsNegatives) {
  const CcmMatrix swapNegate{0, -1, 0, 1, 0, 0, 0, 0, 1};  // out = (G, -R, B)
  DecodedImage img = Pixels({{0.5f, -0.1f, -0.2f}, {-0.3f, 0.2f, 0.1f}});
  CcmObservation obs;
  obs.outputNegativeBlue = 99;  // zeroed first
  ApplyCcm(img, swapNegate, &obs, false);
  EXPECT_EQ(obs.inputNegativeRed, 1u);
  EXPECT_EQ(obs.inputNegativeGreen, 1u);
  EXPECT_EQ(obs.inputNegativeBlue, 1u);
  EXPECT_EQ(obs.outputNegativeRed, 1u);
  EXPECT_EQ(obs.outputNegativeGreen, 1u);
  EXPECT_EQ(obs.outputNegativeBlue, 1u);

  DecodedImage again = Pixels({{0.5f, -0.1f, -0.2f}});
  ApplyCcm(again, swapNegate, &obs, true);
  EXPECT_EQ(obs.outputNegativeRed + obs.outputNegativeGreen + obs.outputNegativeBlue, 0u);
}

TEST(ApplyCcm, RefusesWrongImages) {
  const CcmMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  DecodedImage empty;
  DecodedImage grey;
  grey.image = cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5));
  DecodedImage eightBit;
  eightBit.image = cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  for (DecodedImage* d : {&empty, &grey, &eightBit}) {
    EXPECT_THROW(ApplyCcm(*d, identity, false), std::runtime_error);
    EXPECT_THROW(ApplyGlobalMinFloor(*d, cv::Rect(), 0.01f), std::runtime_error);
  }
  DecodedImage ok = Pixels({{0.1f, 0.2f, 0.3f}});
  try {
    ApplyCcm(ok, identity, nullptr, false);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ApplyCcm observation requires diagnostics");
  }
}

// 2000 pixels = 6000 values: p = 5999 * 0.0005 = 2.9995, so the quantile
// lies between the 3rd and 4th smallest values (0-based).
DecodedImage FloorFixture(float low) {
  DecodedImage d;
  d.image = cv::Mat(40, 50, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  for (int i = 0; i < 5; ++i) d.image.at<cv::Vec3f>(0, i)[0] = low;
  return d;
}

TEST(ApplyGlobalMinFloor, LiftsWholeImageOnlyWhenQuantileIsBelowFloor) {
  DecodedImage lifted = FloorFixture(0.002f);
  const float shift = ApplyGlobalMinFloor(lifted, cv::Rect(), 0.008f);
  EXPECT_FLOAT_EQ(shift, 0.006f);
  EXPECT_FLOAT_EQ(lifted.image.at<cv::Vec3f>(0, 0)[0], 0.008f);
  EXPECT_FLOAT_EQ(lifted.image.at<cv::Vec3f>(39, 49)[2], 0.506f);

  DecodedImage untouched = FloorFixture(0.01f);
  EXPECT_EQ(ApplyGlobalMinFloor(untouched, cv::Rect(), 0.008f), 0.0f);
  EXPECT_EQ(untouched.image.at<cv::Vec3f>(0, 0)[0], 0.01f);

  // Interpolation between neighbours: values 0 and 1 at ranks 2 and 3.
  DecodedImage interp;
  interp.image = cv::Mat(40, 50, CV_32FC3, cv::Scalar(1, 1, 1));
  for (int i = 0; i < 3; ++i) interp.image.at<cv::Vec3f>(0, i)[1] = 0.0f;
  EXPECT_FLOAT_EQ(ApplyGlobalMinFloor(interp, cv::Rect(), 2.0f), 2.0f - 0.9995f);
}

TEST(ApplyGlobalMinFloor, RegionAndNonFiniteValues) {
  // The dark corner lies outside the measured region: nothing changes.
  DecodedImage outside = FloorFixture(0.0f);
  EXPECT_EQ(ApplyGlobalMinFloor(outside, cv::Rect(10, 10, 20, 20), 0.008f), 0.0f);
  // A region entirely outside the image measures the whole image.
  DecodedImage offImage = FloorFixture(0.0f);
  EXPECT_FLOAT_EQ(ApplyGlobalMinFloor(offImage, cv::Rect(500, 500, 5, 5), 0.008f), 0.008f);

  DecodedImage nan;
  nan.image = cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(ApplyGlobalMinFloor(nan, cv::Rect(), 0.008f), 0.0f);

  // Infinities are skipped, not taken as the minimum.
  DecodedImage inf;
  inf.image = cv::Mat(1, 1, CV_32FC3, cv::Scalar(-std::numeric_limits<float>::infinity(), 0.5, 0.5));
  EXPECT_EQ(ApplyGlobalMinFloor(inf, cv::Rect(), 0.008f), 0.0f);

  for (float bad : {0.0f, -0.1f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    DecodedImage d = FloorFixture(0.0f);
    EXPECT_EQ(ApplyGlobalMinFloor(d, cv::Rect(), bad), 0.0f);
    EXPECT_EQ(d.image.at<cv::Vec3f>(0, 0)[0], 0.0f);
  }
}

TEST(ScanShutterTag, HexBitsOnlyWhenNormalised) {
  FrameSourceContext context;
  context.scanShutterFactor = 1.5f;
  EXPECT_EQ(BuildScanShutterTag(context), "");
  context.scanShutterNormalised = true;
  EXPECT_EQ(BuildScanShutterTag(context), "|scan_shutter_v1=3fc00000");
  context.scanShutterFactor = 0.25f;
  EXPECT_EQ(BuildScanShutterTag(context), "|scan_shutter_v1=3e800000");
}

}  // namespace
}  // namespace vell
