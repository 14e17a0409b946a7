// Capture metadata carried by exported images: the record built from the
// RAW source, its TIFF-structured Exif block, the JPEG APP1 wrapper, and two
// small helpers the writers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vell {

struct RawOpenResult;

struct ExportMetadata {
  std::string cameraMake;
  std::string cameraModel;
  std::string lensModel;
  std::string software;
  std::string imageDescription;
  std::optional<double> exposureTime;  // seconds
  std::optional<double> fNumber;
  std::optional<double> iso;
  std::string captureDateTime;  // "YYYY:MM:DD HH:MM:SS", local time
  std::int32_t pixelWidth = 0;
  std::int32_t pixelHeight = 0;
};

ExportMetadata BuildExportMetadata(const RawOpenResult& source, std::int32_t width, std::int32_t height);

// Little-endian Exif block (header, IFD0, Exif IFD); empty when there is
// nothing to write.
std::vector<std::uint8_t> WriteExifBlock(const ExportMetadata& metadata);

// JPEG APP1 segment around the block; empty for an empty block or one larger
// than 65527 bytes.
std::vector<std::uint8_t> WrapExifApp1(const std::uint8_t* block, std::size_t size);

std::int32_t CountExportMetadataFields(const ExportMetadata& metadata);

// Whether a JPEG stream carries a multi-picture (MPF) APP2 segment before
// its first scan.
bool HasMpfSegment(const std::uint8_t* data, std::size_t size);

}  // namespace vell
