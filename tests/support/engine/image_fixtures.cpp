#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/input_icc_fixtures.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <opencv2/core.hpp>

namespace vell::testing {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    std::string name = "vell-test-";
    name.append(std::to_string(rd())).append("-").append(std::to_string(i));
    auto candidate = base / name;
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

namespace {

std::vector<TIFFFieldInfo> g_fieldInfo;

void RegisterPrivateTags(TIFF* tif, const TiffSpec& spec) {
  std::vector<TIFFFieldInfo> infos;
  for (const auto& tag : spec.privateTags) {
    static char name[] = "PrivateBytes";
    TIFFFieldInfo info{static_cast<ttag_t>(tag.first), TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED,
                       FIELD_CUSTOM, 1, 1, name};
    infos.push_back(info);
  }
  if (!infos.empty()) TIFFMergeFieldInfo(tif, infos.data(), static_cast<std::uint32_t>(infos.size()));
}

bool WriteDirectory(TIFF* tif, const cv::Mat& pixels, const TiffSpec& spec, std::uint32_t subfileType,
                    bool withSubIfdTag, std::uint16_t subIfdCount) {
  const int channels = pixels.channels();
  const int depth = pixels.depth();
  const std::uint16_t bits = depth == CV_8U ? 8 : depth == CV_16U ? 16 : 32;
  const std::uint16_t format = depth == CV_32F ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.cols));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.rows));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar);
  const int photometric = spec.photometric >= 0 ? spec.photometric
                          : channels >= 3        ? PHOTOMETRIC_RGB
                                                 : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(photometric));
  if (channels == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
  if (subfileType) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfileType);
  if (!spec.software.empty()) TIFFSetField(tif, TIFFTAG_SOFTWARE, spec.software.c_str());
  if (!spec.description.empty()) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, spec.description.c_str());
  if (spec.writeIcc) {
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(spec.icc.size()),
                 spec.icc.empty() ? static_cast<const void*>("") : spec.icc.data());
  }
  for (const auto& tag : spec.privateTags) {
    TIFFSetField(tif, tag.first, static_cast<std::uint32_t>(tag.second.size()), tag.second.data());
  }
  if (spec.whiteLevel >= 0) {
    // WhiteLevel is a LONG array; libtiff knows it through its DNG tags.
    std::uint32_t level = static_cast<std::uint32_t>(spec.whiteLevel);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &level);
  }
  if (withSubIfdTag) {
    std::vector<toff_t> offsets(subIfdCount, 0);
    TIFFSetField(tif, TIFFTAG_SUBIFD, subIfdCount, offsets.data());
  }
  const std::size_t pixelBytes = pixels.elemSize();
  if (spec.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tileLength);
    std::vector<std::uint8_t> tile(TIFFTileSize(tif), 0);
    for (std::uint32_t ty = 0; ty < static_cast<std::uint32_t>(pixels.rows); ty += spec.tileLength) {
      for (std::uint32_t tx = 0; tx < static_cast<std::uint32_t>(pixels.cols); tx += spec.tileWidth) {
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = 0; y < spec.tileLength && ty + y < static_cast<std::uint32_t>(pixels.rows); ++y) {
          const std::uint32_t n = std::min(spec.tileWidth, static_cast<std::uint32_t>(pixels.cols) - tx);
          std::memcpy(tile.data() + y * spec.tileWidth * pixelBytes, pixels.ptr(static_cast<int>(ty + y)) + tx * pixelBytes,
                      n * pixelBytes);
        }
        if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
      }
    }
  } else {
    const std::uint32_t rps = spec.rowsPerStrip ? spec.rowsPerStrip : static_cast<std::uint32_t>(pixels.rows);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    for (int y = 0; y < pixels.rows; ++y) {
      if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(pixels.ptr(y)), static_cast<std::uint32_t>(y), 0) < 0) {
        return false;
      }
    }
  }
  return TIFFWriteDirectory(tif) == 1;
}

}  // namespace

bool WriteTiff(const std::string& path, const cv::Mat& pixels, const TiffSpec& spec) {
  TIFF* tif = TIFFOpen(path.c_str(), spec.bigTiff ? "w8" : "w");
  if (!tif) return false;
  RegisterPrivateTags(tif, spec);
  cv::Mat contiguous = pixels.isContinuous() ? pixels : pixels.clone();
  bool ok = WriteDirectory(tif, contiguous, spec, spec.subfileType, !spec.subIfds.empty(),
                           static_cast<std::uint16_t>(spec.subIfds.size()));
  TiffSpec subSpec = spec;
  subSpec.privateTags.clear();
  subSpec.subIfds.clear();
  for (const cv::Mat& sub : spec.subIfds) {
    if (!ok) break;
    ok = WriteDirectory(tif, sub.isContinuous() ? sub : sub.clone(), subSpec, FILETYPE_REDUCEDIMAGE, false, 0);
  }
  TIFFClose(tif);
  return ok;
}

namespace {
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}
}  // namespace

bool WritePng(const std::string& path, const cv::Mat& m, const std::vector<std::uint8_t>& icc, bool interlaced) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  const int channels = m.channels();
  const int colorType = channels == 1 ? PNG_COLOR_TYPE_GRAY
                        : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                        : channels == 3 ? PNG_COLOR_TYPE_RGB
                                        : PNG_COLOR_TYPE_RGB_ALPHA;
  const int bits = m.depth() == CV_16U ? 16 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(m.cols), static_cast<png_uint_32>(m.rows), bits, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
  }
  png_write_info(png, info);
  if (bits == 16) png_set_swap(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(m.rows));
  for (int y = 0; y < m.rows; ++y) rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(m.ptr(y));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

namespace {
struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1); }
}  // namespace

bool WriteJpeg(const std::string& path, const cv::Mat& m, const std::vector<std::uint8_t>& icc, bool progressive,
               int quality) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(m.cols);
  cinfo.image_height = static_cast<JDIMENSION>(m.rows);
  cinfo.input_components = m.channels();
  cinfo.in_color_space = m.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned int>(icc.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(m.ptr(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
  return true;
}

bool WriteNpyRaw(const std::string& path, int major, const std::string& header, const void* data,
                 std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  const char magic[] = "\x93NUMPY";
  out.write(magic, 6);
  out.put(static_cast<char>(major));
  out.put(0);
  const std::uint32_t len = static_cast<std::uint32_t>(header.size());
  if (major == 1) {
    out.put(static_cast<char>(len & 0xff));
    out.put(static_cast<char>((len >> 8) & 0xff));
  } else {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((len >> (8 * i)) & 0xff));
  }
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  if (bytes) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

bool WriteNpy(const std::string& path, const cv::Mat& m, int major, bool withChannelAxis) {
  const char* descr = m.depth() == CV_8U ? "|u1" : m.depth() == CV_16U ? "<u2" : "<f4";
  std::string shape;
  shape.append("(").append(std::to_string(m.rows)).append(", ").append(std::to_string(m.cols));
  if (withChannelAxis && m.channels() > 1) shape.append(", ").append(std::to_string(m.channels()));
  shape.append(")");
  std::string header;
  header.append("{'descr': '").append(descr).append("', 'fortran_order': False, 'shape': ").append(shape).append(", }");
  const std::size_t prefix = major == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return WriteNpyRaw(path, major, header, c.data, c.total() * c.elemSize());
}

namespace {

// Rewrites the four bytes at `field` (4: count, 8: value) of `tag`'s entry
// in the first IFD.
bool PatchTiffTagField(const std::string& path, std::uint16_t tag, std::size_t field, std::uint32_t value) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 8 || bytes[0] != 'I') return false;
  auto u16 = [&](std::size_t o) { return static_cast<std::uint32_t>(bytes[o] | (bytes[o + 1] << 8)); };
  const std::size_t ifd = u16(4) | (u16(6) << 16);
  if (ifd + 2 > bytes.size()) return false;
  const std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > bytes.size()) return false;
    if (u16(e) == tag) {
      for (int k = 0; k < 4; ++k) bytes[e + field + k] = static_cast<std::uint8_t>((value >> (8 * k)) & 0xff);
      return WriteFileBytes(path, bytes);
    }
  }
  return false;
}

}  // namespace

bool PatchTiffTagCount(const std::string& path, std::uint16_t tag, std::uint32_t count) {
  return PatchTiffTagField(path, tag, 4, count);
}

bool PatchTiffTagInlineValue(const std::string& path, std::uint16_t tag, std::uint32_t value) {
  return PatchTiffTagField(path, tag, 8, value);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace {
cmsHPROFILE RgbProfile(const cmsCIExyYTRIPLE& primaries, double gamma) {
  const cmsCIExyY white = {0.3127, 0.329, 1.0};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return p;
}
}  // namespace

std::vector<std::uint8_t> SrgbIccProfile() { return SaveIccProfile(cmsCreate_sRGBProfile()); }

std::vector<std::uint8_t> DisplayP3IccProfile() {
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  return SaveIccProfile(RgbProfile(p3, 2.2));
}

std::vector<std::uint8_t> LinearRec2020TestIccProfile() {
  const cmsCIExyYTRIPLE rec2020 = {{0.708, 0.292, 1.0}, {0.17, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  return SaveIccProfile(RgbProfile(rec2020, 1.0));
}

std::vector<std::uint8_t> CmykIccProfile() {
  // An sRGB profile whose header declares CMYK data: Little CMS opens it
  // and reports the CMYK colour space.
  std::vector<std::uint8_t> bytes = SrgbIccProfile();
  if (bytes.size() >= 20) std::memcpy(bytes.data() + 16, "CMYK", 4);
  return bytes;
}

std::vector<std::uint8_t> GrayIccProfile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return SaveIccProfile(p);
}

}  // namespace vell::testing
