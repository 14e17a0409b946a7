#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/regular/regular_reduced_decoder.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "engine/input/regular/codec_guards.h"
#include "engine/input/regular/flextight_x5_input.h"
#include "engine/input/regular/regular_decode_context.h"
#include "engine/input/regular/regular_decode_result.h"
#include "engine/input/regular/regular_decode_support.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/tiff_region_reader.h"

namespace vell {

namespace {

constexpr std::uint64_t kBandBytes = 8388608;
constexpr int kMaxLongEdge = 65536;
constexpr int kMaxDisplayEdge = 4096;
constexpr std::uint32_t kPngChunkLimit = 4194304;
constexpr std::uint64_t kMaxProgressiveCoefficients = 0x2800000;


int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Source rows of output row k: [first, end).
int MapRow(int k, int sourceRows, int outputRows) {
  return RoundEven(static_cast<double>(k) * sourceRows / outputRows);
}

// Area-resizes `rows` (full width) into the single output row `dst`.
void ShrinkToRow(const cv::Mat& rows, cv::Mat dst) {
  if (rows.size() == dst.size()) {
    rows.copyTo(dst);
    return;
  }
  cv::resize(rows, dst, dst.size(), 0, 0, cv::INTER_AREA);
}

}  // namespace

cv::Size ReducedSize(int width, int height, int maxEdge) {
  const int longEdge = std::max(width, height);
  if (maxEdge >= longEdge || longEdge <= 0) return cv::Size(width, height);
  const double m = maxEdge;
  return cv::Size(std::max(1, RoundEven(m * width / longEdge)), std::max(1, RoundEven(m * height / longEdge)));
}

cv::Mat DecodePngReduced(const std::string& path, int maxEdge, const CancelToken& cancel,
                         std::vector<std::uint8_t>* profileOut, const RowConsumer& consumer) {
  auto guard = std::make_unique<PngReadGuard>();
  if (!guard->Open(path.c_str(), kPngChunkLimit)) return {};
  png_structp png = guard->png;
  png_infop info = guard->info;
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width < 1 || height < 1 || std::max(width, height) >= static_cast<png_uint_32>(kMaxLongEdge)) return {};
  const cv::Size outSize = ReducedSize(static_cast<int>(width), static_cast<int>(height), maxEdge);

  std::vector<std::uint8_t> profile;
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &data, &length) == PNG_INFO_iCCP) {
      if (!data || length < 1 || length > kPngChunkLimit) return {};
      profile.assign(data, data + length);
    }
  }
  const int colorType = png_get_color_type(png, info);
  if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  png_set_strip_alpha(png);
  png_set_bgr(png);
  png_set_swap(png);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  if (interlaced) png_set_interlace_handling(png);
  if (!guard->ReadUpdateInfo()) return {};
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  if ((channels != 1 && channels != 3) || (depth != 8 && depth != 16)) return {};
  const int type = CV_MAKETYPE(depth == 8 ? CV_8U : CV_16U, channels);
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(channels) * (depth / 8) * width;
  if (png_get_rowbytes(png, info) != rowBytes) return {};

  if (interlaced) {
    if (consumer) return {};
    if (rowBytes * height > kBandBytes) return {};
    cv::Mat full(static_cast<int>(height), static_cast<int>(width), type);
    std::vector<std::uint8_t*> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = full.ptr(static_cast<int>(y));
    if (cancel.Cancelled() || !guard->ReadImage(rows.data()) || !guard->ReadEnd()) return {};
    cv::Mat out;
    if (outSize == full.size()) out = full;
    else cv::resize(full, out, outSize, 0, 0, cv::INTER_AREA);
    if (profileOut) *profileOut = profile;
    return out;
  }

  if (consumer) {
    if (profileOut) *profileOut = profile;
    int delivered = 0;
    const int total = static_cast<int>(height);
    RowReader reader = [&](int first, int count, cv::Mat* out) -> bool {
      if (!out || count < 1 || first != delivered || count > total - delivered ||
          rowBytes * static_cast<std::uint64_t>(count) > kBandBytes) {
        return false;
      }
      cv::Mat band(count, static_cast<int>(width), type);
      for (int i = 0; i < count; ++i) {
        if (cancel.Cancelled() || !guard->ReadRow(band.ptr(i))) return false;
        ++delivered;
      }
      *out = band;
      return true;
    };
    cv::Mat result = consumer(cv::Size(static_cast<int>(width), static_cast<int>(height)), reader);
    if (result.empty() || delivered != total || !guard->ReadEnd()) return {};
    return result;
  }

  const std::uint64_t bandRows = (height + static_cast<std::uint64_t>(outSize.height) - 1) / outSize.height + 1;
  if (rowBytes * bandRows > kBandBytes) return {};
  cv::Mat band(static_cast<int>(bandRows), static_cast<int>(width), type);
  cv::Mat out(outSize, type);
  int sourceRow = 0;
  for (int k = 0; k < outSize.height; ++k) {
    if (cancel.Cancelled()) return {};
    const int first = MapRow(k, static_cast<int>(height), outSize.height);
    const int end = MapRow(k + 1, static_cast<int>(height), outSize.height);
    int n = 0;
    while (sourceRow < end) {
      std::uint8_t* dst = sourceRow >= first ? band.ptr(n++) : band.ptr(0);
      if (!guard->ReadRow(dst)) return {};
      ++sourceRow;
    }
    if (n == 0) return {};
    ShrinkToRow(band.rowRange(0, n), out.row(k));
  }
  if (!guard->ReadEnd()) return {};
  if (profileOut) *profileOut = profile;
  return out;
}

cv::Mat ReadTiffReduced(TiffRegionReader* reader, int maxEdge, const CancelToken& cancel) {
  if (!reader) return {};
  const int width = static_cast<int>(reader->width);
  const int height = static_cast<int>(reader->height);
  if (width < 1 || height < 1 || std::max(width, height) >= kMaxLongEdge) return {};
  const cv::Size outSize = ReducedSize(width, height, maxEdge);
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(width) * reader->PixelBytes();
  const std::uint64_t needed = rowBytes * ((static_cast<std::uint64_t>(height) + outSize.height - 1) / outSize.height + 1);
  if (needed > kBandBytes) return {};
  const int rowsPerRead = static_cast<int>(kBandBytes / rowBytes);
  cv::Mat out(outSize, static_cast<int>(reader->matType));
  int i = 0;
  int s = 0;
  while (i < outSize.height) {
    if (cancel.Cancelled()) return {};
    int j = i;
    while (j + 1 < outSize.height && MapRow(j + 2, height, outSize.height) - s <= rowsPerRead) ++j;
    const int end = MapRow(j + 1, height, outSize.height);
    cv::Mat rows;
    if (end <= s || !ReadTiffRegion(reader, cv::Rect(0, s, width, end - s), &rows, nullptr)) return {};
    for (int k = i; k <= j; ++k) {
      const int a = MapRow(k, height, outSize.height) - s;
      const int b = MapRow(k + 1, height, outSize.height) - s;
      if (b <= a) return {};
      ShrinkToRow(rows.rowRange(a, b), out.row(k));
    }
    i = j + 1;
    s = end;
  }
  return out;
}

cv::Mat DecodeJpegReduced(const std::string& path, int maxEdge, const CancelToken& cancel,
                          const RowConsumer& consumer, std::uint64_t* sizeOut) {
  if (path.empty()) return {};
  auto guard = std::make_unique<JpegReadGuard>();
  if (!guard->Open(path.c_str()) || !guard->ReadHeader()) return {};
  jpeg_decompress_struct& cinfo = guard->cinfo;
  const int components = cinfo.num_components;
  const int width = static_cast<int>(cinfo.image_width);
  const int height = static_cast<int>(cinfo.image_height);
  if (cinfo.data_precision != 8 || (components != 1 && components != 3) || width < 1 || height < 1 ||
      std::max(width, height) >= kMaxLongEdge) {
    return {};
  }
  const int longEdge = std::max(width, height);
  const cv::Size target = ReducedSize(width, height, maxEdge);
  if (cinfo.progressive_mode) {
    int maxH = 1, maxV = 1;
    std::uint64_t blocksPerMcu = 0;
    for (int c = 0; c < components; ++c) {
      maxH = std::max(maxH, cinfo.comp_info[c].h_samp_factor);
      maxV = std::max(maxV, cinfo.comp_info[c].v_samp_factor);
      blocksPerMcu += static_cast<std::uint64_t>(cinfo.comp_info[c].h_samp_factor) * cinfo.comp_info[c].v_samp_factor;
    }
    const std::uint64_t mcus = ((static_cast<std::uint64_t>(width) + 8 * maxH - 1) / (8 * maxH)) *
                               ((static_cast<std::uint64_t>(height) + 8 * maxV - 1) / (8 * maxV));
    if (128 * blocksPerMcu * mcus > kMaxProgressiveCoefficients) return {};
  }
  if (sizeOut) {
    if (cinfo.progressive_mode || components != 3) return {};
    *sizeOut = static_cast<std::uint64_t>(static_cast<std::uint32_t>(target.width)) |
               (static_cast<std::uint64_t>(static_cast<std::uint32_t>(target.height)) << 32);
    return {};
  }
  cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  if (!consumer) {
    for (unsigned denom : {8u, 4u, 2u}) {
      if (longEdge / static_cast<int>(denom) >= 2 * maxEdge) {
        cinfo.scale_denom = denom;
        break;
      }
    }
  }
  if (cancel.Cancelled() || !guard->Start()) return {};
  const int outW = static_cast<int>(cinfo.output_width);
  const int outH = static_cast<int>(cinfo.output_height);
  const int type = components == 3 ? CV_8UC3 : CV_8UC1;

  if (consumer) {
    RowReader reader = [&](int first, int count, cv::Mat* out) -> bool {
      if (!out || first < 0 || count < 1 || first != static_cast<int>(cinfo.output_scanline) ||
          count > outH - first ||
          static_cast<std::uint64_t>(outW) * static_cast<std::uint64_t>(count) * components > kBandBytes) {
        return false;
      }
      cv::Mat band(count, outW, type);
      for (int i = 0; i < count; ++i) {
        if (cancel.Cancelled() || !guard->ReadScanline(band.ptr(i))) return false;
      }
      if (components == 3) cv::cvtColor(band, *out, cv::COLOR_RGB2BGR);
      else *out = band;
      return true;
    };
    cv::Mat result = consumer(cv::Size(outW, outH), reader);
    if (result.empty() || !guard->Finish()) return {};
    return result;
  }

  if (outW < target.width || outH < target.height) return {};
  const std::uint64_t stripRows = (static_cast<std::uint64_t>(outH) + target.height - 1) / target.height + 1;
  if (stripRows * static_cast<std::uint64_t>(outW) * components > kBandBytes) return {};
  cv::Mat strip(static_cast<int>(stripRows), outW, type);
  cv::Mat out(target, type);
  int read = 0;
  for (int r = 0; r < target.height; ++r) {
    if (cancel.Cancelled()) return {};
    const int end = MapRow(r + 1, outH, target.height);
    int n = 0;
    while (read < end) {
      if (!guard->ReadScanline(strip.ptr(std::min(n, strip.rows - 1)))) return {};
      ++n;
      ++read;
    }
    if (n == 0) return {};
    ShrinkToRow(strip.rowRange(0, std::min(n, strip.rows)), out.row(r));
  }
  // Rows past the last mapped one (none by construction) are not read.
  if (!guard->Finish()) return {};
  if (components == 3) cv::cvtColor(out, out, cv::COLOR_RGB2BGR);
  return out;
}

cv::Size ProbeJpegReducedSize(const std::string& path) {
  const std::string ext = LowerCaseExtension(path);
  if (ext != ".jpg" && ext != ".jpeg") return {};
  std::uint64_t packed = 0;
  DecodeJpegReduced(path, kMaxDisplayEdge, {}, {}, &packed);
  return cv::Size(static_cast<int>(packed & 0xffffffffu), static_cast<int>(packed >> 32));
}

cv::Mat DecodeRegularDisplayImage(const std::string& path, int maxEdge, const RawDecodeContext* context,
                                  const CancelToken& cancel) {
  if (maxEdge < 1 || maxEdge > kMaxDisplayEdge || cancel.Cancelled()) return {};
  if (context && (!RegularContextValid(context, nullptr) || RegularContextHasRgbBinding(context))) return {};
  std::vector<std::uint8_t> profile;
  bool flextight = false;
  cv::Mat picture;
  const std::string ext = LowerCaseExtension(path);
  if (ext == ".png") {
    picture = DecodePngReduced(path, maxEdge, cancel, &profile);
  } else if (HasTiffFamilyExtension(path)) {
    if (RegularIsCameraRawFile(path)) return {};
    TiffRegionLimits limits;
    limits.maxRegionBytes = kBandBytes;
    limits.stripChopping = true;
    TiffRegionReaderPtr reader = OpenTiffRegionReaderForPreview(path, limits, maxEdge);
    if (!reader) return {};
    if (HasTrichromeSoftwareMarker(reader->software) || (reader->iccTagPresent && reader->icc.empty())) return {};
    profile = reader->icc;
    flextight = reader->flextightX5;
    picture = ReadTiffReduced(reader.get(), maxEdge, cancel);
  } else if (ext == ".jpg" || ext == ".jpeg") {
    picture = DecodeJpegReduced(path, maxEdge, cancel);
    if (picture.channels() == 3) {
      bool markers = false;
      profile = ReadJpegIccProfile(path, &markers);
      if (markers && profile.empty()) return {};
    }
  } else {
    return {};
  }
  if (picture.empty() || cancel.Cancelled()) return {};
  if (picture.channels() > 1) {
    const std::int32_t status = ClassifyRegularIcc(profile, kRegularIccAssumedSrgb);
    if (status > kRegularIccEmbeddedRgb) return {};
    if (status == kRegularIccAssumedSrgb && flextight && !RegularContextHasRgbBinding(context)) {
      RegularDecodeResult result;
      if (!ConvertFlextightX5Linear(picture, false, true, &result, nullptr)) return {};
      return result.display;
    }
    if (profile.empty() && picture.type() == CV_8UC3) return picture;
    cv::Mat unit = ToUnitFloatRgb(picture);
    return RenderRegularDisplaySrgb(unit, profile, status);
  }
  return GrayToDisplay8(picture);
}

cv::Mat DecodeRegularRows(const std::string& path, const RawDecodeContext* context, const CancelToken& cancel,
                          const RowConsumer& consumer) {
  if (!consumer || cancel.Cancelled()) return {};
  if (context && !RegularContextValid(context, nullptr)) return {};
  const std::string ext = LowerCaseExtension(path);
  const bool jpeg = ext == ".jpg" || ext == ".jpeg";
  if (!jpeg && ext != ".png") return {};
  std::vector<std::uint8_t> profile;
  if (jpeg) {
    bool markers = false;
    profile = ReadJpegIccProfile(path, &markers);
    if (markers && profile.empty()) return {};
  }
  const bool bound = RegularContextHasRgbBinding(context);
  RowConsumer wrapped = [&](cv::Size size, const RowReader& raw) -> cv::Mat {
    const std::int32_t status = ClassifyRegularIcc(profile, kRegularIccAssumedSrgb);
    if (status > kRegularIccEmbeddedRgb) return {};
    const LcmsProfile target = CreateLinearRec2020Profile();
    RowReader converting = [&](int first, int count, cv::Mat* out) -> bool {
      cv::Mat rows;
      if (!out || !raw(first, count, &rows) || rows.channels() != 3) return false;
      cv::Mat unit = ToUnitFloatRgb(rows);
      cv::Mat converted;
      if (bound) {
        DecodedImage image = RegularContextApplyInputIcc(DecodedImage{unit, kDomainWorking, 0}, context, nullptr);
        converted = image.image;
      } else {
        converted = TransformRegularRgb(unit, profile, status, target);
      }
      if (converted.empty()) return false;
      *out = converted;
      return true;
    };
    return consumer(size, converting);
  };
  if (jpeg) return DecodeJpegReduced(path, kMaxDisplayEdge, cancel, wrapped);
  return DecodePngReduced(path, kMaxDisplayEdge, cancel, &profile, wrapped);
}

bool DecodeRegularRowsAtSize(const std::string& path, std::uint64_t packedSize, const RawDecodeContext* context,
                             const CancelToken& cancel, const BandConsumer& consumer) {
  const int width = static_cast<int>(packedSize & 0xffffffffu);
  const int height = static_cast<int>(packedSize >> 32);
  if (!consumer || width <= 0 || height <= 0) return false;
  if (ProbeJpegReducedSize(path) != cv::Size(width, height)) return false;
  RowConsumer feeder = [&](cv::Size size, const RowReader& reader) -> cv::Mat {
    if (size != cv::Size(width, height)) return {};
    const int bandRows = std::max(1, std::min(64, 131072 / width));
    for (int y = 0; y < height; y += bandRows) {
      const int count = std::min(bandRows, height - y);
      cv::Mat band;
      if (!reader(y, count, &band) || !consumer(y, band)) return {};
    }
    return cv::Mat(1, 1, CV_8UC1, cv::Scalar(1));
  };
  return !DecodeRegularRows(path, context, cancel, feeder).empty();
}

}  // namespace vell
