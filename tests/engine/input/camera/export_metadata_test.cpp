#include "engine/input/camera/export_metadata.h"

#include <gtest/gtest.h>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Read32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Read16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// The 12-byte entry with `tag` of the IFD at `base`, or npos.
std::size_t FindEntry(const Bytes& b, std::size_t base, std::uint16_t tag) {
  const std::uint16_t n = Read16(b, base);
  for (std::size_t k = 0; k < n; ++k) {
    if (Read16(b, base + 2 + 12 * k) == tag) return base + 2 + 12 * k;
  }
  return std::string::npos;
}

TEST(ExportMetadata, ExactBlockBytes) {
  ExportMetadata m;
  m.cameraMake = "Leica";    // 6 bytes with NUL: data area, no padding
  m.cameraModel = "Q3 43X";  // 7 bytes: data area, one padding byte
  m.lensModel = "ABC";       // 4 bytes: inside the entry
  m.exposureTime = 1.0 / 250.0;
  m.fNumber = 5.6;
  m.iso = 102400.0;
  const Bytes expected = {
      // header
      0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
      // IFD0 at 8: four entries
      0x04, 0x00,
      0x0F, 0x01, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00,  // Make -> 62
      0x10, 0x01, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x44, 0x00, 0x00, 0x00,  // Model -> 68
      0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // Orientation 1
      0x69, 0x87, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x00, 0x00,  // Exif IFD at 76
      0x00, 0x00, 0x00, 0x00,
      'L', 'e', 'i', 'c', 'a', 0x00,
      'Q', '3', ' ', '4', '3', 'X', 0x00, 0x00,
      // Exif IFD at 76: six entries
      0x06, 0x00,
      0x9A, 0x82, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9A, 0x00, 0x00, 0x00,  // ExposureTime -> 154
      0x9D, 0x82, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA2, 0x00, 0x00, 0x00,  // FNumber -> 162
      0x27, 0x88, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,  // ISO clamped
      0x00, 0x90, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, '0', '2', '3', '0',      // ExifVersion
      0x01, 0xA0, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,  // ColorSpace
      0x34, 0xA4, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 'A', 'B', 'C', 0x00,     // LensModel inline
      0x00, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00,  // 1/250
      0x38, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,  // 56/10
  };
  const Bytes block = WriteExifBlock(m);
  EXPECT_EQ(block, expected);

  const Bytes app1 = WrapExifApp1(block.data(), block.size());
  ASSERT_EQ(app1.size(), block.size() + 10);
  EXPECT_EQ(Bytes(app1.begin(), app1.begin() + 10), (Bytes{0xFF, 0xE1, 0x00, 178, 'E', 'x', 'i', 'f', 0, 0}));
  EXPECT_TRUE(WrapExifApp1(block.data(), 0).empty());
  const Bytes huge(65528, 0);
  EXPECT_TRUE(WrapExifApp1(huge.data(), huge.size()).empty());
  EXPECT_EQ(WrapExifApp1(huge.data(), 65527).size(), 65537u);
}

TEST(ExportMetadata, RationalAndIsoValues) {
  struct Case {
    std::optional<double> exposure, fNumber, iso;
    std::uint32_t num, den;  // ExposureTime or FNumber, whichever is set
    std::uint16_t isoValue;
  };
  const Case cases[] = {
      {1.0 / 250.0, {}, {}, 1, 250, 0}, {0.3, {}, {}, 1, 3, 0},     {0.8, {}, {}, 1, 1, 0},
      {2.5, {}, {}, 250, 100, 0},       {30.0, {}, {}, 3000, 100, 0}, {{}, 5.6, {}, 56, 10, 0},
      {{}, {}, 99.9, 0, 0, 99},         {{}, {}, 102400.0, 0, 0, 65535},
  };
  for (const Case& c : cases) {
    ExportMetadata m;
    m.exposureTime = c.exposure;
    m.fNumber = c.fNumber;
    m.iso = c.iso;
    const Bytes block = WriteExifBlock(m);
    ASSERT_FALSE(block.empty());
    const std::size_t exifBase = Read32(block, 8 + 2 + 12 * 1 + 8);  // IFD0: Orientation, pointer
    if (c.isoValue != 0) {
      const std::size_t e = FindEntry(block, exifBase, 34855);
      ASSERT_NE(e, std::string::npos);
      EXPECT_EQ(Read16(block, e + 8), c.isoValue);
      continue;
    }
    const std::size_t e = FindEntry(block, exifBase, c.exposure ? 33434 : 33437);
    ASSERT_NE(e, std::string::npos);
    const std::size_t at = Read32(block, e + 8);
    EXPECT_EQ(Read32(block, at), c.num);
    EXPECT_EQ(Read32(block, at + 4), c.den);
  }
  // Nothing at all: no block.
  EXPECT_TRUE(WriteExifBlock(ExportMetadata{}).empty());
  ExportMetadata zero;
  zero.exposureTime = 0.0;  // present, though never written
  EXPECT_FALSE(WriteExifBlock(zero).empty());
}

TEST(ExportMetadata, BuiltFromTheSource) {
  RawOpenResult source;
  source.ok = false;
  source.cameraMake = "Maker";
  source.iso = 200.0;
  ExportMetadata bare = BuildExportMetadata(source, -5, 400);
  EXPECT_TRUE(bare.cameraMake.empty());
  EXPECT_FALSE(bare.iso.has_value());
  EXPECT_EQ(bare.software, "Kestrine Ridadidi");
  EXPECT_EQ(bare.imageDescription, "Processed with Kestrine Ridadidi");
  EXPECT_EQ(bare.pixelWidth, 0);
  EXPECT_EQ(bare.pixelHeight, 400);
  EXPECT_EQ(CountExportMetadataFields(bare), 2);

  // Without capture data the block still has its fixed entries.
  const Bytes block = WriteExifBlock(bare);
  EXPECT_EQ(Read16(block, 8), 4);  // ImageDescription, Orientation, Software, pointer
  const std::size_t exifBase = Read32(block, FindEntry(block, 8, 34665) + 8);
  EXPECT_EQ(Read16(block, exifBase), 3);  // ExifVersion, ColorSpace, PixelYDimension
  EXPECT_NE(FindEntry(block, exifBase, 40963), std::string::npos);
  EXPECT_EQ(FindEntry(block, exifBase, 40962), std::string::npos);

  source.ok = true;
  source.lensName = "Lens";
  source.shutter = 0.01;
  source.captureTime = 0;  // below 1: no time
  ExportMetadata full = BuildExportMetadata(source, 10, 20);
  EXPECT_EQ(full.cameraMake, "Maker");
  EXPECT_EQ(full.lensModel, "Lens");
  EXPECT_TRUE(full.captureDateTime.empty());
  EXPECT_EQ(CountExportMetadataFields(full), 6);
  source.captureTime = 1700000000;
  const std::string when = BuildExportMetadata(source, 10, 20).captureDateTime;
  ASSERT_EQ(when.size(), 19u);
  EXPECT_EQ(when.substr(0, 5), "2023:");
  EXPECT_EQ(when[13], ':');
}

TEST(ExportMetadata, MpfSegmentScan) {
  const Bytes app0 = {0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46};
  const Bytes app1 = {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'};
  const Bytes mpf = {0xFF, 0xE2, 0x00, 0x08, 'M', 'P', 'F', 0x00, 0x49, 0x49};
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02, 0x11, 0x22, 0xFF, 0xD9};
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes before = join({app0, app1, mpf, sos});
  const Bytes after = join({app0, app1, sos, mpf});
  EXPECT_TRUE(HasMpfSegment(before.data(), before.size()));
  EXPECT_FALSE(HasMpfSegment(after.data(), after.size()));
  EXPECT_FALSE(HasMpfSegment(before.data(), 5));
  EXPECT_FALSE(HasMpfSegment(nullptr, 100));
  Bytes notJpeg = before;
  notJpeg[1] = 0xD9;
  EXPECT_FALSE(HasMpfSegment(notJpeg.data(), notJpeg.size()));
  const Bytes otherApp2 = join({Bytes{0xFF, 0xE2, 0x00, 0x06, 'I', 'C', 'C', '_'}, sos});
  EXPECT_FALSE(HasMpfSegment(otherApp2.data(), otherApp2.size()));
  const Bytes badLength = join({Bytes{0xFF, 0xE0, 0x00, 0x01}, mpf});
  EXPECT_FALSE(HasMpfSegment(badLength.data(), badLength.size()));
}

}  // namespace
}  // namespace vell
