#include "engine/input/readers/memory_tiff_client.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vell {
namespace {

int Warn(std::int32_t* status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = IccTagWarningHandler(nullptr, status, "module", format, args);
  va_end(args);
  return result;
}

int Fail(std::int32_t* status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = IccTagErrorHandler(nullptr, status, "module", format, args);
  va_end(args);
  return result;
}

TEST(MemoryTiffClient, ReadsCopyWhatIsLeftAndAdvance) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  MemoryTiffSource source{bytes, sizeof(bytes), 0};
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(MemoryTiffRead(&source, buffer, 3), 3);
  EXPECT_EQ(buffer[2], 3);
  EXPECT_EQ(MemoryTiffRead(&source, buffer, 8), 2);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(source.position, 5u);
  EXPECT_EQ(MemoryTiffRead(&source, buffer, 8), 0);
  EXPECT_EQ(MemoryTiffRead(&source, nullptr, 1), -1);
  EXPECT_EQ(MemoryTiffRead(&source, buffer, -1), -1);
  EXPECT_EQ(MemoryTiffWrite(&source, buffer, 1), -1);
  EXPECT_EQ(MemoryTiffSize(&source), 5u);
  void* base = nullptr;
  toff_t mapped = 0;
  EXPECT_EQ(MemoryTiffMap(&source, &base, &mapped), 0);
  EXPECT_EQ(MemoryTiffClose(&source), 0);
}

TEST(MemoryTiffClient, SeekStaysInsideTheBuffer) {
  const std::uint8_t bytes[10] = {};
  const toff_t failed = static_cast<toff_t>(-1);
  auto negative = [](std::int64_t v) { return static_cast<toff_t>(v); };
  struct Case {
    std::uint64_t start;
    toff_t offset;
    int whence;
    toff_t expected;
  };
  const Case cases[] = {
      {4, 10, SEEK_SET, 10},           {4, 11, SEEK_SET, failed},          {4, negative(-1), SEEK_SET, failed},
      {4, 6, SEEK_CUR, 10},            {4, 7, SEEK_CUR, failed},           {4, negative(-4), SEEK_CUR, 0},
      {4, negative(-5), SEEK_CUR, failed}, {4, negative(-10), SEEK_END, 0}, {4, negative(-11), SEEK_END, failed},
      {4, 0, SEEK_END, 10},            {4, 1, SEEK_END, failed},           {4, 0, 7, failed},
  };
  for (const Case& c : cases) {
    MemoryTiffSource source{bytes, sizeof(bytes), c.start};
    EXPECT_EQ(MemoryTiffSeek(&source, c.offset, c.whence), c.expected)
        << "offset " << static_cast<std::int64_t>(c.offset) << " whence " << c.whence;
    EXPECT_EQ(source.position, c.expected == failed ? c.start : c.expected);
  }
}

// Built by appending: GCC 12 misreads the inlined operator+ as writing past the case table.
std::string XsThen(std::size_t count, const char* tail) {
  std::string text(count, 'x');
  text.append(tail);
  return text;
}

TEST(MemoryTiffClient, WarningsAboutTheIccTagSetTheStatus) {
  struct Case {
    std::string message;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"Tag 34675: Null count for \"Tag 34675\"; tag ignored", kIccTagStatusInvalid},
      {"ICC profile with Count=0", kIccTagStatusInvalid},
      {"ICCProfile: bad value", kIccTagStatusMetadataFailed},
      {"Unknown field with tag 34675 encountered", kIccTagStatusMetadataFailed},
      {"Tag 700: Null count for XMLPacket", 1},
      {"Nothing to do with profiles", 1},
      // The message is cut at 511 characters before the search.
      {XsThen(511, "ICC Null count"), 1},
      {XsThen(500, "ICC Null count"), kIccTagStatusMetadataFailed},
      {XsThen(490, "ICC Null count"), kIccTagStatusInvalid},
  };
  for (const Case& c : cases) {
    std::int32_t status = 1;
    EXPECT_EQ(Warn(&status, "%s", c.message.c_str()), 1);
    EXPECT_EQ(status, c.expected) << c.message.substr(0, 60);
  }
  std::int32_t status = 1;
  EXPECT_EQ(Warn(&status, "Tag %d: %s", 34675, "Null count"), 1);
  EXPECT_EQ(status, kIccTagStatusInvalid);
  status = 0;
  EXPECT_EQ(Fail(&status, "Any error at all"), 1);
  EXPECT_EQ(status, kIccTagStatusMetadataFailed);
}

TEST(MemoryTiffClient, LibtiffReadsAFileHeldInMemory) {
  const testing::TemporaryFolder scratch("vell-memory-tiff");
  const auto path = scratch / "strip.tif";
  {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 2);
    std::uint16_t rows[2][3] = {{1, 2, 3}, {4, 5, 65535}};
    ASSERT_GE(TIFFWriteEncodedStrip(out, 0, rows, sizeof(rows)), 0);
    TIFFClose(out);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::int32_t status = 1;
  MemoryTiffSource source{bytes.data(), bytes.size(), 0};
  TiffHandle tiff = OpenMemoryTiff(source, &status);
  ASSERT_NE(tiff, nullptr);
  std::uint32_t width = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  EXPECT_EQ(width, 3u);
  std::uint16_t row[3] = {};
  ASSERT_EQ(TIFFReadScanline(tiff.get(), row, 1), 1);
  EXPECT_EQ(row[2], 65535);
  tiff.reset();
  EXPECT_EQ(status, 1);

  // Not a TIFF: libtiff's error goes to the handler, never to the terminal.
  std::vector<std::uint8_t> junk(64, 0x42);
  MemoryTiffSource junkSource{junk.data(), junk.size(), 0};
  EXPECT_EQ(OpenMemoryTiff(junkSource, &status), nullptr);
  EXPECT_EQ(status, kIccTagStatusMetadataFailed);
}

}  // namespace
}  // namespace vell
