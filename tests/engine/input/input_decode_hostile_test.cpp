// Hostile files through the one input entry: whatever sits behind a name,
// the decode comes back (never hangs), with an empty image and a reason that
// tells "not there / not a file" from "cut short" from "corrupt" from "too
// large for memory".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <tiffio.h>

#include "engine/input/input_decode.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/lossless_jpeg_encoder.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/test_data_path.h"

namespace vell {
namespace {

using testing::TempDir;

constexpr std::uint16_t kTagStripOffsets = 273;
constexpr std::uint16_t kTagStripByteCounts = 279;

InputDecodeReport DecodeReport(const std::string& path) {
  InputDecodeReport report;
  const DecodedInputImage image =
      DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr);
  EXPECT_TRUE(image.image.empty()) << path;
  EXPECT_FALSE(report.decoded) << path;
  return report;
}

// The decode on a worker thread. A decode still running after the wait is a
// hang: a writer is opened on the FIFO to release it, and the case fails.
InputDecodeReport DecodeWithoutHanging(const std::string& path) {
  auto pending = std::async(std::launch::async, [path] { return DecodeReport(path); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the decode of " << path << " hangs";
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return pending.get();
}

bool WriteDng(const std::string& path, testing::SyntheticLayout layout, int rowsPerStrip = 0) {
  testing::SyntheticDngOptions options;
  options.layout = layout;
  options.width = 128;
  options.height = 96;
  options.rowsPerStrip = rowsPerStrip;
  std::string error;
  const bool ok = testing::WriteSyntheticDng(path, options, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

bool WriteRgbTiff(const std::string& path) {
  cv::Mat pixels(48, 64, CV_16UC3, cv::Scalar(1000, 20000, 40000));
  testing::TiffSpec spec;
  spec.rowsPerStrip = 8;
  return testing::WriteTiff(path, pixels, spec);
}

void Truncate(const std::string& path, double fraction) {
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(path);
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
  ASSERT_TRUE(testing::WriteFileBytes(path, bytes));
}

struct HostileCase {
  const char* name;
  // Makes the hostile entry in the folder and returns its path.
  std::function<std::string(const TempDir&)> make;
  const char* reason;
};

std::string MakeFifo(const TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
  return path;
}

std::string MakeLink(const TempDir& dir, const char* name, const std::string& target) {
  const std::string path = dir.File(name);
  std::filesystem::create_symlink(target, path);
  return path;
}

std::string MakeEmpty(const TempDir& dir, const char* name) {
  const std::string path = dir.File(name);
  EXPECT_TRUE(testing::WriteFileBytes(path, {}));
  return path;
}

const HostileCase kNotAFile[] = {
    {"missing_dng", [](const TempDir& d) { return d.File("gone.dng"); }, "input_missing"},
    {"missing_tif", [](const TempDir& d) { return d.File("gone.tif"); }, "input_missing"},
    {"missing_parent", [](const TempDir& d) { return d.File("no/such/folder.png"); }, "input_missing"},
    {"directory_dng",
     [](const TempDir& d) {
       std::filesystem::create_directory(d.File("folder.dng"));
       return d.File("folder.dng");
     },
     "input_is_directory"},
    // Each of these used to block in the library's open() for ever.
    {"fifo_dng", [](const TempDir& d) { return MakeFifo(d, "pipe.dng"); }, "input_not_regular_file"},
    {"fifo_tif", [](const TempDir& d) { return MakeFifo(d, "pipe.tif"); }, "input_not_regular_file"},
    {"fifo_png", [](const TempDir& d) { return MakeFifo(d, "pipe.png"); }, "input_not_regular_file"},
    {"fifo_npy", [](const TempDir& d) { return MakeFifo(d, "pipe.npy"); }, "input_not_regular_file"},
    {"dev_zero_behind_dng", [](const TempDir& d) { return MakeLink(d, "zero.dng", "/dev/zero"); },
     "input_not_regular_file"},
    {"symlink_loop",
     [](const TempDir& d) {
       MakeLink(d, "b.dng", d.File("a.dng"));
       return MakeLink(d, "a.dng", d.File("b.dng"));
     },
     "input_link_loop"},
    {"empty_dng", [](const TempDir& d) { return MakeEmpty(d, "empty.dng"); }, "empty_input"},
    {"empty_tif", [](const TempDir& d) { return MakeEmpty(d, "empty.tif"); }, "empty_input"},
    {"empty_png", [](const TempDir& d) { return MakeEmpty(d, "empty.png"); }, "empty_input"},
};

TEST(InputDecodeHostile, WhatIsNotARegularFileGetsItsOwnReasonAndNeverHangs) {
  for (const HostileCase& c : kNotAFile) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.make(dir);
    const InputDecodeReport report = DecodeWithoutHanging(path);
    EXPECT_EQ(report.reason, c.reason);
    EXPECT_FALSE(report.reasonDetail.empty());
  }
}

TEST(InputDecodeHostile, LinksToRegularFilesAreFollowed) {
  TempDir dir;
  ASSERT_TRUE(WriteDng(dir.File("real.dng"), testing::SyntheticLayout::kBayerRggb));
  const std::string link = MakeLink(dir, "link.dng", dir.File("real.dng"));
  InputDecodeReport report;
  const DecodedInputImage image =
      DecodeInputImage(link, nullptr, 0, false, &report, nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr);
  EXPECT_FALSE(image.image.empty()) << report.reason;
  EXPECT_TRUE(report.decoded);
}

// LibRaw 0.20 crashes inside open_file on this 4.6 KB file; the program
// used to go down with it.
TEST(InputDecodeHostile, AFileTheRawLibraryCrashesOnCostsOnlyThatFile) {
  const std::string path = vell::test::TestDataPath("hostile/dng_libraw_parse_tiff_ifd_segv.dng");
  EXPECT_EQ(DecodeReport(path).reason, "raw_open_failed");
}

// A cut-short or broken DNG never passes as decoded and never fails without
// a reason.
TEST(InputDecodeHostile, TruncatedDngsFailWithAReason) {
  const testing::SyntheticLayout layouts[] = {testing::SyntheticLayout::kBayerRggb,
                                              testing::SyntheticLayout::kLinearRaw};
  for (const testing::SyntheticLayout layout : layouts) {
    for (const double fraction : {0.1, 0.5, 0.99}) {
      SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " cut at " << fraction);
      TempDir dir;
      const std::string path = dir.File("cut.dng");
      ASSERT_TRUE(WriteDng(path, layout, 16));
      Truncate(path, fraction);
      const InputDecodeReport report = DecodeReport(path);
      EXPECT_FALSE(report.reason.empty());
      EXPECT_FALSE(report.reasonDetail.empty());
    }
  }
}

bool WriteTiledLjpegDng(const std::string& path) {
  testing::SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRaw;
  options.width = 128;
  options.height = 96;
  options.tileWidth = 128;  // one tile: its offset and byte count sit in the entries
  options.tileHeight = 96;
  options.blockEncoder = [](const std::vector<std::uint16_t>& block, int rows, int columns, int samples) {
    cv::Mat image(rows, columns, CV_16UC(samples), const_cast<std::uint16_t*>(block.data()));
    return testing::EncodeLosslessJpeg(image);
  };
  std::string error;
  const bool ok = testing::WriteSyntheticDng(path, options, &error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

TEST(InputDecodeHostile, DngBlockTablesAreCheckedBeforeDecoding) {
  constexpr std::uint16_t kTagTileOffsets = 324;
  constexpr std::uint16_t kTagTileByteCounts = 325;
  struct TableCase {
    const char* name;
    bool tiled;
    std::uint16_t tag;
    bool count;  // patch the count (else the one inline value)
    std::uint32_t value;
    const char* reason;  // null: the file still decodes, to the intact file's pixels
  };
  const TableCase cases[] = {
      // LibRaw read pixels from the wrong place and the route accepted them.
      {"strip_offsets_count_zero", false, kTagStripOffsets, true, 0, "dng_block_table_invalid"},
      {"strip_offset_past_the_end", false, kTagStripOffsets, false, 0x7fffff00u, "dng_data_truncated"},
      // Byte counts of uncompressed strips libtiff recomputes from the image
      // size, and LibRaw reads the pixels where they are: no harm done.
      {"strip_byte_counts_count_zero", false, kTagStripByteCounts, true, 0, nullptr},
      {"strip_byte_count_past_the_end", false, kTagStripByteCounts, false, 0x7fffff00u, nullptr},
      // Compressed tiles cannot be measured again: their table is the truth.
      {"tile_offsets_count_zero", true, kTagTileOffsets, true, 0, "dng_block_table_invalid"},
      {"tile_offset_past_the_end", true, kTagTileOffsets, false, 0x7fffff00u, "dng_data_truncated"},
      {"tile_byte_count_past_the_end", true, kTagTileByteCounts, false, 0x7fffff00u, "dng_data_truncated"},
      {"tile_byte_count_zero", true, kTagTileByteCounts, false, 0, "dng_block_table_invalid"},
  };
  for (const testing::SyntheticLayout layout :
       {testing::SyntheticLayout::kBayerRggb, testing::SyntheticLayout::kLinearRaw}) {
    for (const TableCase& c : cases) {
      if (c.tiled && layout != testing::SyntheticLayout::kLinearRaw) continue;
      SCOPED_TRACE(::testing::Message() << c.name << " layout " << static_cast<int>(layout));
      TempDir dir;
      const std::string intact = dir.File("intact.dng");
      const std::string path = dir.File("table.dng");
      ASSERT_TRUE(c.tiled ? WriteTiledLjpegDng(intact) : WriteDng(intact, layout));  // one strip or tile
      ASSERT_TRUE(testing::WriteFileBytes(path, testing::ReadFileBytes(intact)));
      ASSERT_TRUE(c.count ? testing::PatchTiffTagCount(path, c.tag, c.value)
                          : testing::PatchTiffTagInlineValue(path, c.tag, c.value));
      if (c.reason != nullptr) {
        EXPECT_EQ(DecodeReport(path).reason, c.reason);
        continue;
      }
      InputDecodeReport report;
      const DecodedInputImage expected = DecodeInputImage(intact, nullptr, 0, false, &report, nullptr, nullptr,
                                                          nullptr, std::nullopt, nullptr, nullptr);
      const DecodedInputImage patched = DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr,
                                                         std::nullopt, nullptr, nullptr);
      ASSERT_FALSE(expected.image.empty());
      ASSERT_FALSE(patched.image.empty()) << report.reason;
      EXPECT_EQ(cv::norm(expected.image, patched.image, cv::NORM_INF), 0.0);
    }
  }
}

// A cut-short TIFF used to say "regular_icc_metadata_failed", as if only
// its colour profile were at fault.
TEST(InputDecodeHostile, TruncatedTiffsSayWhatIsMissing) {
  struct CutCase {
    const char* name;
    std::function<void(const std::string&)> damage;
    const char* reason;
  };
  const CutCase cases[] = {
      // libtiff writes the directory behind the pixels: a cut loses it.
      {"cut_at_half", [](const std::string& p) { Truncate(p, 0.5); }, "tiff_open_failed"},
      {"cut_at_99_percent", [](const std::string& p) { Truncate(p, 0.99); }, "tiff_open_failed"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("cut.tif");
    ASSERT_TRUE(WriteRgbTiff(path));
    c.damage(path);
    EXPECT_EQ(DecodeReport(path).reason, c.reason);
  }
}

// A PNG that claims 30000 x 30000 pixels in a few hundred bytes.
std::vector<std::uint8_t> HugePngHeader() {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<std::uint8_t> header;
  be32(header, 30000);
  be32(header, 30000);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk("IHDR", header);
  std::vector<std::uint8_t> row(1 + 30000 * 3, 0);
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(row.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, row.data(), static_cast<uLong>(row.size()));
  packed.resize(packedSize);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

// A deflate TIFF of 20000 x 20000 16-bit zeros: about 2 MB on disk.
bool WriteHugeDeflateTiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  constexpr std::uint32_t kEdge = 20000;
  constexpr std::uint32_t kRows = 256;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kEdge);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kEdge);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
  std::vector<std::uint8_t> strip(static_cast<std::size_t>(kEdge) * kRows * 2, 0);
  bool ok = true;
  for (std::uint32_t s = 0; ok && s * kRows < kEdge; ++s) {
    const std::uint32_t rows = std::min(kRows, kEdge - s * kRows);
    ok = TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(rows) * kEdge * 2) >= 0;
  }
  TIFFClose(tif);
  return ok;
}

// Runs in a fresh child whose process budget is 512 MiB: the bomb must be
// refused with its reason, and the child must never have held more than a
// small working set.
void ExpectBombRefusedInChild(const std::string& path) {
  InputDecodeReport report;
  const DecodedInputImage image =
      DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr, std::nullopt, nullptr, nullptr);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const long peakMiB = usage.ru_maxrss / 1024;
  if (!image.image.empty() || report.reason != "regular_decode_memory_refused" || peakMiB > 200) {
    std::cerr << "reason=" << report.reason << " peak_mib=" << peakMiB << "\n";
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST(InputDecodeHostile, DecompressionBombsAreRefusedBeforeAnyPixelIsAllocated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string png = dir.File("bomb.png");
  ASSERT_TRUE(testing::WriteFileBytes(png, HugePngHeader()));
  const std::string tiff = dir.File("bomb.tif");
  ASSERT_TRUE(WriteHugeDeflateTiff(tiff));
  ASSERT_LT(std::filesystem::file_size(tiff), 16u << 20);
  const testing::ScopedEnvironmentVariable budget("KESTRINE_DIAGNOSTIC_MEMORY_AVAILABLE_MIB", "512");
  EXPECT_EXIT(ExpectBombRefusedInChild(png), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectBombRefusedInChild(tiff), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vell
