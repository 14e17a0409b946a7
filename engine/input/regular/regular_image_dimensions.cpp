#include "engine/input/regular/regular_image_dimensions.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/readers/tiff_handle.h"
#include "engine/input/regular/codec_guards.h"

namespace vell {
namespace {

constexpr std::uint32_t kHeaderChunkBytes = 1u << 20;

// A read stream over the file or over its bytes in memory.
std::FILE* OpenStream(const std::string& path, const std::uint8_t* data, std::size_t size) {
  if (data != nullptr && size > 0) return ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  return std::fopen(path.c_str(), "rb");
}

std::optional<RegularImageDimensions> ReadPng(std::FILE* stream) {
  PngReadGuard guard;
  if (!guard.OpenStream(stream, kHeaderChunkBytes)) return std::nullopt;
  RegularImageDimensions d;
  d.width = png_get_image_width(guard.png, guard.info);
  d.height = png_get_image_height(guard.png, guard.info);
  d.channels = std::clamp<std::uint32_t>(png_get_channels(guard.png, guard.info), 1, 4);
  d.bytesPerSample = png_get_bit_depth(guard.png, guard.info) > 8 ? 2 : 1;
  // Palette images decode to three channels.
  if (png_get_color_type(guard.png, guard.info) == PNG_COLOR_TYPE_PALETTE) d.channels = 3;
  return d;
}

std::optional<RegularImageDimensions> ReadJpeg(std::FILE* stream) {
  JpegReadGuard guard;
  if (!guard.OpenStream(stream) || !guard.ReadHeader()) return std::nullopt;
  RegularImageDimensions d;
  d.width = guard.cinfo.image_width;
  d.height = guard.cinfo.image_height;
  d.channels = guard.cinfo.num_components == 1 ? 1 : 3;
  d.bytesPerSample = 1;
  return d;
}

std::optional<RegularImageDimensions> ReadTiff(const std::string& path, const std::uint8_t* data, std::size_t size) {
  TiffOpenSettings settings;
  settings.memoryName = "regular-dimensions";
  MemoryTiffSource source;
  TiffHandle handle;
  if (data != nullptr && size > 0) {
    source.data = data;
    source.size = size;
    handle = OpenTiffMemory(source, settings);
  } else {
    handle = OpenTiffFile(path, settings);
  }
  if (!handle) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1, bits = 8;
  if (TIFFGetField(handle.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(handle.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
    return std::nullopt;
  }
  TIFFGetFieldDefaulted(handle.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(handle.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  RegularImageDimensions d;
  d.width = width;
  d.height = height;
  d.channels = std::clamp<std::uint32_t>(samples, 1, 4);
  d.bytesPerSample = bits > 16 ? 4 : (bits > 8 ? 2 : 1);
  return d;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::optional<RegularImageDimensions> ReadRegularImageDimensions(const std::string& path, const std::uint8_t* data,
                                                                 std::size_t size) {
  if (HasTiffFamilyExtension(path)) return ReadTiff(path, data, size);
  const std::string ext = LowerCaseExtension(path);
  const bool png = ext == ".png";
  const bool jpeg = ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
  if (!png && !jpeg) return std::nullopt;
  std::FILE* stream = OpenStream(path, data, size);  // owned by the guard from here on
  return png ? ReadPng(stream) : ReadJpeg(stream);
}

std::uint64_t PlannedRegularDecodeBytes(const RegularImageDimensions& d, bool wantLinear, bool wantDisplay) {
  const std::uint64_t pixels = SaturatingMultiply(d.width, d.height);
  const std::uint64_t kept = std::min<std::uint64_t>(d.channels, 3);
  // Picture as decoded, its unit-float copy, the linear image (as wide as
  // the unit copy) and the display.
  std::uint64_t perPixel = std::uint64_t{d.channels} * d.bytesPerSample + kept * 4;
  if (wantLinear) perPixel += kept * 4;
  if (wantDisplay) perPixel += 3;
  return SaturatingMultiply(pixels, perPixel);
}

}  // namespace vell
