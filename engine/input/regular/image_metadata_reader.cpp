#include "engine/input/regular/image_metadata_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>
#include <png.h>
#include <opencv2/imgcodecs.hpp>

#include "engine/input/regular/regular_decode_support.h"
#include "engine/input/regular/tiff_embedded_icc.h"

namespace vell {

namespace {

constexpr std::size_t kMaxProfile = 16u * 1024 * 1024;
constexpr std::size_t kMaxDecodeInput = 2147483647u;

enum class Format { kUnknown, kTiff, kPng, kJpeg };

Format Sniff(const std::uint8_t* b, std::size_t n) {
  if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)))) {
    return Format::kTiff;
  }
  static const std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(b, kPng, 8) == 0) return Format::kPng;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::kJpeg;
  return Format::kUnknown;
}

// True when every PNG chunk up to IEND lies inside the data. OpenCV's PNG
// decoder would otherwise spend seconds skipping a chunk that claims
// hundreds of megabytes past the end of a tiny file.
bool PngChunksFit(const std::uint8_t* b, std::size_t n) {
  std::size_t pos = 8;
  while (pos + 8 <= n) {
    const std::uint64_t length = (static_cast<std::uint64_t>(b[pos]) << 24) | (static_cast<std::uint64_t>(b[pos + 1]) << 16) |
                                 (static_cast<std::uint64_t>(b[pos + 2]) << 8) | b[pos + 3];
    const bool end = std::memcmp(b + pos + 4, "IEND", 4) == 0;
    if (length + 12 > n - pos) return false;
    pos += static_cast<std::size_t>(length) + 12;
    if (end) return true;
  }
  return false;
}

struct PngMemory {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* m = static_cast<PngMemory*>(png_get_io_ptr(png));
  if (length > m->size - m->pos) png_error(png, "read past end");
  std::memcpy(out, m->data + m->pos, length);
  m->pos += length;
}

void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

std::vector<std::uint8_t> PngProfile(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> profile;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (!png) return profile;
  png_infop info = png_create_info_struct(png);
  PngMemory memory{data, size, 0};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return {};
  }
  png_set_user_limits(png, 65535, 65535);
  png_set_chunk_cache_max(png, 16);
  png_set_chunk_malloc_max(png, kMaxProfile + 1024);
  png_set_read_fn(png, &memory, PngRead);
  png_read_info(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep bytes = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &bytes, &length) == PNG_INFO_iCCP && bytes && length > 0 &&
      length <= kMaxProfile) {
    profile.assign(bytes, bytes + length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return profile;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}

std::vector<std::uint8_t> JpegProfile(const std::uint8_t* data, std::size_t size) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegFail;
  error.mgr.emit_message = JpegQuiet;
  std::vector<std::uint8_t> profile;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return {};
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = 48L * 1024 * 1024;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
    JOCTET* icc = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &length) && icc) {
      if (length > 0 && length <= kMaxProfile) profile.assign(icc, icc + length);
      std::free(icc);
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return profile;
}

}  // namespace

std::vector<std::uint8_t> ReadEmbeddedIccFromMemory(const std::uint8_t* bytes, std::size_t size) {
  if (!bytes || size == 0) return {};
  switch (Sniff(bytes, size)) {
    case Format::kTiff: {
      EmbeddedIccResult r = ReadTiffEmbeddedIcc(std::string(), bytes, size);
      return r.iccBytes;
    }
    case Format::kPng:
      return PngProfile(bytes, size);
    case Format::kJpeg:
      return JpegProfile(bytes, size);
    default:
      return {};
  }
}

cv::Mat DecodeImageWithIcc(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>* icc) {
  if (icc) icc->clear();
  if (!bytes || size == 0 || size > kMaxDecodeInput) return {};
  // Only the three regular formats reach OpenCV's decoders.
  const Format format = Sniff(bytes, size);
  if (format == Format::kUnknown || (format == Format::kPng && !PngChunksFit(bytes, size))) return {};
  cv::Mat image;
  try {
    cv::Mat buffer(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(bytes));
    image = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
  if (!image.empty() && icc) *icc = ReadEmbeddedIccFromMemory(bytes, size);
  return image;
}

cv::Mat DecodeImageWithIcc(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* icc) {
  return DecodeImageWithIcc(bytes.data(), bytes.size(), icc);
}

cv::Mat ReadImageWithIcc(const std::string& path, std::vector<std::uint8_t>* icc) {
  if (icc) icc->clear();
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::uint8_t head[8] = {};
    const std::size_t n = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    const Format format = Sniff(head, n);
    if (format == Format::kUnknown) return {};
    if (format == Format::kPng) {
      // PNG goes through memory so that its chunk layout is checked first.
      const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
      return DecodeImageWithIcc(bytes, icc);
    }
  }
  cv::Mat image;
  try {
    image = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
  if (image.empty() || !icc) return image;
  // The profile sits in the file's header; read the format's own way.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return image;
  std::uint8_t head[8] = {};
  const std::size_t n = std::fread(head, 1, sizeof(head), f);
  std::fclose(f);
  switch (Sniff(head, n)) {
    case Format::kTiff:
      *icc = ReadTiffEmbeddedIcc(path).iccBytes;
      break;
    case Format::kPng:
    case Format::kJpeg: {
      const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
      *icc = ReadEmbeddedIccFromMemory(bytes.data(), bytes.size());
      break;
    }
    default:
      break;
  }
  return image;
}

}  // namespace vell
