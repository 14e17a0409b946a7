// Synthetic camera captures for tests: small DNG files written with libtiff
// that LibRaw opens like real camera files.
//
// What can be written:
//   - a 2x2 Bayer CFA in each of the four phases (RGGB, BGGR, GRBG, GBRG);
//   - a 6x6 X-Trans CFA (the usual layout, or any 36-entry pattern);
//   - LinearRaw RGB (three samples per pixel, already demosaiced), or
//     LinearRaw with one sample (technical monochrome);
// with the tags a decoder reads: BlackLevel (one value or one per CFA site),
// WhiteLevel, ColorMatrix1/2, ForwardMatrix1/2, CalibrationIlluminant1/2,
// AsShotNeutral, Orientation, DefaultCropOrigin/Size, ActiveArea,
// DefaultUserCrop, LinearizationTable, OpcodeList1/2/3 and the exposure tags
// (ExposureTime, FNumber, ISO, DateTime). The raw image is either IFD0 itself
// or the first SubIFD behind a small RGB (bitmap or JPEG) preview in IFD0.
//
// Pixel data: `samples` holds height x width x samplesPerPixel values in row
// order. Leave it empty to get SyntheticSceneSamples() of the default scene.
// MosaicFromRgb() turns a known RGB scene into the matching CFA samples, so a
// decode can be compared against the scene it came from.
//
// Every helper reports failure through a bool and an optional error text;
// nothing throws.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vell::testing {

enum class SyntheticLayout {
  kBayerRggb,
  kBayerBggr,
  kBayerGrbg,
  kBayerGbrg,
  kXTrans,
  kLinearRaw,
  kLinearRawMono,  // one sample per pixel: a technical monochrome capture
};

using Matrix3x3 = std::array<double, 9>;  // row-major

struct SyntheticDngOptions {
  SyntheticLayout layout = SyntheticLayout::kBayerRggb;
  int width = 64;   // raw image width in pixels
  int height = 48;  // raw image height in pixels

  // Sample encoding. bitsPerSample 8 or 16 with sampleFormat 1 (unsigned),
  // or 32 with sampleFormat 3 (IEEE float; written as sample / whiteLevel).
  // sampleFormat 2 writes 16-bit values tagged as signed.
  int bitsPerSample = 16;
  int sampleFormat = 1;

  // Row-major samples, width * height * (3 for LinearRaw, else 1). Empty:
  // the default scene (see SyntheticSceneSamples).
  std::vector<std::uint16_t> samples;

  // Levels. blackLevels holds one value, or one per site of the
  // blackLevelRepeat pattern (rows x columns, row-major); empty writes no
  // BlackLevel tag.
  std::vector<double> blackLevels{256.0};
  std::array<std::uint16_t, 2> blackLevelRepeat{1, 1};
  std::optional<std::uint32_t> whiteLevel = 16383;

  // Colour data. Matrices are XYZ -> camera (ColorMatrix) and camera -> XYZ
  // D50 (ForwardMatrix), row-major, as the DNG tags store them.
  std::optional<Matrix3x3> colorMatrix1 = Matrix3x3{0.8, -0.2, -0.1, -0.4, 1.2, 0.2, -0.05, 0.15, 0.6};
  std::optional<Matrix3x3> colorMatrix2;
  std::optional<Matrix3x3> forwardMatrix1;
  std::optional<Matrix3x3> forwardMatrix2;
  std::uint16_t calibrationIlluminant1 = 21;  // D65
  std::uint16_t calibrationIlluminant2 = 17;  // standard light A
  std::optional<std::array<double, 3>> asShotNeutral = std::array<double, 3>{0.5, 1.0, 0.7};

  // Geometry.
  std::uint16_t orientation = 1;
  std::optional<std::array<std::uint32_t, 4>> activeArea;  // top, left, bottom, right
  std::optional<std::array<double, 2>> defaultCropOrigin;  // x, y
  std::optional<std::array<double, 2>> defaultCropSize;    // width, height
  std::optional<std::array<double, 4>> defaultUserCrop;    // top, left, bottom, right (0..1)

  // Other DNG data.
  std::vector<std::uint16_t> linearizationTable;
  std::vector<std::uint8_t> opcodeList1;
  std::vector<std::uint8_t> opcodeList2;
  std::vector<std::uint8_t> opcodeList3;
  std::array<std::uint8_t, 4> dngVersion{1, 4, 0, 0};
  bool writeDngVersion = true;

  // X-Trans: the 36 colours (0 red, 1 green, 2 blue) of the 6x6 pattern,
  // row-major. Empty: the usual X-Trans layout.
  std::vector<std::uint8_t> xtransPattern;

  // Identity and exposure.
  std::string make = "Vellum";
  std::string model = "Synthetic One";
  std::string uniqueCameraModel = "Vellum Synthetic One";
  std::optional<double> exposureTime = 1.0 / 60.0;
  std::optional<double> fNumber = 5.6;
  std::optional<std::uint16_t> iso = 100;
  std::string dateTime = "2024:05:01 12:00:00";

  // Storage: strips of rowsPerStrip rows (0 = one strip) or tiles.
  int rowsPerStrip = 0;
  int tileWidth = 0;  // > 0 writes tiles (multiples of 16)
  int tileHeight = 0;
  // Put the raw image into a SubIFD behind a small RGB preview in IFD0.
  bool rawInSubIfd = false;
  // That preview: previewWidth x previewHeight 8-bit RGB samples, row-major
  // (empty: mid grey), or, when previewJpeg is not empty, those JPEG bytes
  // written as one strip tagged with JPEG compression (the size must match).
  int previewWidth = 16;
  int previewHeight = 12;
  std::vector<std::uint8_t> previewRgb;
  std::vector<std::uint8_t> previewJpeg;

  // Compressed blocks: when blockEncoder is set, every strip or tile is
  // handed to it as 16-bit samples (rows x columns x samplesPerPixel,
  // row-major, edge blocks padded with zeros) and its bytes are written as
  // they are, tagged with `compression` (7 for lossless JPEG).
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint16_t>& block, int rows, int columns,
                                          int samplesPerPixel)>
      blockEncoder;
  int compression = 7;
};

// The 36 colours of the usual 6x6 X-Trans layout, row-major.
std::vector<std::uint8_t> DefaultXTransPattern();

// CFA colour (0 red, 1 green, 2 blue) of raw position (row, column) for a
// Bayer or X-Trans layout; -1 for LinearRaw.
int SyntheticCfaColor(const SyntheticDngOptions& options, int row, int column);

// The default scene: a smooth gradient, different per colour, between the
// black level and about 3/4 of the white level.
std::vector<std::uint16_t> SyntheticSceneSamples(const SyntheticDngOptions& options);

// CFA samples for a scene given as rgb (height x width x 3, row-major). For
// LinearRaw the scene is returned as it is.
std::vector<std::uint16_t> MosaicFromRgb(const SyntheticDngOptions& options,
                                         const std::vector<std::uint16_t>& rgb);

// Writes the DNG. False with an error text when the options are inconsistent
// or libtiff fails.
bool WriteSyntheticDng(const std::string& path, const SyntheticDngOptions& options,
                       std::string* error = nullptr);

// (Whole-file reads: ReadFileBytes of tests/support/image_fixtures.h.)

// One DNG opcode (16-byte big-endian header and parameter bytes) for building
// opcode lists: AppendDngOpcode(list, id, flags, params) then
// FinishDngOpcodeList(list, count) prefixes the count.
void AppendDngOpcode(std::vector<std::uint8_t>& body, std::uint32_t id, std::uint32_t flags,
                     const std::vector<std::uint8_t>& parameters,
                     std::array<std::uint8_t, 4> version = {1, 3, 0, 0});
std::vector<std::uint8_t> FinishDngOpcodeList(const std::vector<std::uint8_t>& body,
                                              std::uint32_t count);

}  // namespace vell::testing
