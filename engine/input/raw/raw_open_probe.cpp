#include "engine/input/raw/raw_open_probe.h"

#include <bit>
#include <cmath>
#include <memory>

#include "engine/input/raw/dng_qualification.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/raw/raw_open_isolation.h"
#include "engine/input/readers/input_file_gate.h"
#include "engine/input/reasons/input_reasons.h"
#include "foundation/environment_switches.h"
#include "platform/fault_seam.h"

namespace vell {
namespace {

// The fault-seam point a test answers to treat a small 16-bit lossless
// linear DNG as one over the default raw memory limit, and the limit it then
// gets (just over the default of 2048 MiB).
constexpr std::string_view kLargeLosslessDngSeam = "raw.large_lossless_dng";
constexpr std::uint32_t kDefaultRaisedLimitMb = 2049;

std::string TrimTrailingBlanks(const char* text) {
  std::string s(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

double Det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

template <typename Row>
bool Present3x3(const Row* m, unsigned parsedFields, unsigned bit) {
  if ((parsedFields & bit) != 0) return true;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (m[r][c] != 0.0f) return true;
    }
  }
  return false;
}

bool ColorMatrixUsable(const float m[4][3]) {
  double d[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(m[r][c])) return false;
      d[r][c] = m[r][c];
    }
  }
  const double det = Det3(d);
  return std::isfinite(det) && std::fabs(det) > 1e-10;
}

void DescribeDng(LibRaw& raw, RawOpenResult& r, const std::string& path, const void* data, std::size_t size) {
  const libraw_compat::UnpackerState unpacker = libraw_compat::ReadUnpackerState(raw);
  const auto& color = raw.imgdata.color;
  const auto& levels = color.dng_levels;
  r.samplesPerPixel = static_cast<std::int32_t>(unpacker.samplesPerPixel);
  r.bitsPerSample = static_cast<std::int32_t>(unpacker.bitsPerSample);
  r.sampleFormat = unpacker.sampleFormat < 2 ? 1 : static_cast<std::int32_t>(unpacker.sampleFormat);

  // LibRaw 0.20 reports a per-sample black of a 1 x 1 repeat as a 1 x 1 pattern;
  // only a pattern of more than one site varies in space.
  r.dngSpatialBlack = color.cblack[4] != 0 && color.cblack[5] != 0 && color.cblack[4] * color.cblack[5] > 1;
  bool hasBlack = color.black != 0 || levels.dng_fblack != 0.0f || levels.dng_black != 0;
  for (int c = 0; c < 4; ++c) {
    hasBlack = hasBlack || color.cblack[c] != 0 || levels.dng_cblack[c] != 0 || levels.dng_fcblack[c] != 0.0f;
  }
  r.dngHasBlack = hasBlack;
  bool levelsValid = raw.imgdata.idata.colors == 3;
  for (int c = 0; c < 3 && levelsValid; ++c) {
    const double white = color.linear_max[c] != 0 ? static_cast<double>(color.linear_max[c]) : color.maximum;
    levelsValid = static_cast<double>(color.black) + color.cblack[c] < white;
  }
  r.dngLevelsValid = levelsValid;

  const libraw_compat::DngTagProbe tags = libraw_compat::ProbeDngTags(path, data, size);
  // LibRaw reads pixels wherever a broken table points; the table is
  // checked against the image LibRaw found and the file first. (A
  // description without a file or bytes has nothing to check.)
  const auto& sizes = raw.imgdata.sizes;
  const bool readable = !path.empty() || (data != nullptr && size > 0);
  if (readable && (!tags.ok || tags.width != sizes.raw_width || tags.height != sizes.raw_height)) {
    r.dngBlockTableReason = input_reason::kDngBlockTableInvalid;
  } else if (readable && !tags.blockTableReason.empty()) {
    r.dngBlockTableReason =
        tags.blockTableTruncated ? input_reason::kDngDataTruncated : input_reason::kDngBlockTableInvalid;
  }
  const auto& lists = tags.opcodeLists;
  r.dngHasOpcodes = !lists[0].empty() || !lists[1].empty() || !lists[2].empty();
  r.dngOpcodesSupported = DngOpcodeListsSupported(lists[0].size(), lists[1].size(), lists[2].data(), lists[2].size());
  if (tags.hasUserCrop && (tags.userCrop[0] != 0.0 || tags.userCrop[1] != 0.0 || tags.userCrop[2] != 1.0 ||
                           tags.userCrop[3] != 1.0)) {
    r.hasCrop = true;
  }
  r.dngHasLinearizationTable = (levels.parsedfields & LIBRAW_DNGFM_LINTABLE) != 0;
  if (*r.sampleFormat == 1 && *r.bitsPerSample >= 8 && *r.bitsPerSample <= 16) {
    const int codes = 1 << *r.bitsPerSample;
    for (int i = 0; i < codes; ++i) {
      if (color.curve[i] != i) {
        r.dngCurveNotIdentity = true;
        break;
      }
    }
  }

  float rgbCam[3][4];
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 4; ++c) rgbCam[row][c] = color.rgb_cam[row][c];
  }
  bool valid = IsUsableColorMatrix(rgbCam);
  bool present = false;
  for (int set = 0; set < 2; ++set) {
    const libraw_dng_color_t& dc = color.dng_color[set];
    if (Present3x3(dc.colormatrix, dc.parsedfields, LIBRAW_DNGFM_COLORMATRIX)) {
      valid = valid && ColorMatrixUsable(dc.colormatrix);
      present = true;
    }
    if (Present3x3(dc.forwardmatrix, dc.parsedfields, LIBRAW_DNGFM_FORWARDMATRIX)) {
      valid = valid && IsUsableColorMatrix(dc.forwardmatrix);
    }
  }
  r.dngColorMatricesValid = valid && present;
}

}  // namespace

bool IsUsableColorMatrix(const float m[3][4]) {
  double d[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(m[r][c])) return false;
      d[r][c] = m[r][c];
    }
  }
  return std::fabs(Det3(d)) > 1e-10;
}

bool DngOpcodeListsSupported(std::size_t list1Bytes, std::size_t list2Bytes, const std::uint8_t* list3,
                             std::size_t list3Bytes) {
  if (list1Bytes != 0 || list2Bytes != 0 || list3 == nullptr || list3Bytes < 4) return false;
  const std::uint32_t count = BigEndian32(list3);
  const std::size_t remaining = list3Bytes - 4;
  if (count == 0 || remaining < 16 || remaining / 16 < count) return false;
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (list3Bytes - at < 16) return false;
    const std::uint8_t* h = list3 + at;
    const std::uint32_t id = BigEndian32(h);
    const bool version = h[4] == 1 && h[5] == 3 && h[6] == 0 && h[7] == 0;
    const std::uint32_t flags = BigEndian32(h + 8);
    const std::uint32_t paramBytes = BigEndian32(h + 12);
    if (!version || (flags & 1u) == 0 || flags > 3) return false;
    at += 16;
    if (paramBytes > list3Bytes - at) return false;
    if (id == 1) {
      if (paramBytes < 4) return false;
      const std::uint32_t planes = BigEndian32(list3 + at);
      if ((planes != 1 && planes != 3) || paramBytes != 48 * planes + 20) return false;
    } else if (id == 3) {
      if (paramBytes != 56) return false;
    } else {
      return false;
    }
    at += paramBytes;
  }
  return at == list3Bytes;
}

std::string ClassifyMosaicFamily(const std::string& cameraMake, const std::string& path, std::uint32_t cfaPattern) {
  if (cfaPattern == 0) return "non_mosaic";
  if (cfaPattern == 9) return "xtrans";
  const std::string make = AsciiLower(cameraMake);
  if (make == "phase one" || make == "leaf") return "phase_one_bayer";
  if (make == "hasselblad") {
    const std::string ext = LowerCaseExtension(path);
    return (ext == ".3fr" || ext == ".fff") ? "hasselblad_3fr_bayer" : "hasselblad_bayer";
  }
  return "standard_bayer";
}

RawOpenResult DescribeOpenedRaw(LibRaw& raw, const std::string& path, const void* data, std::size_t size) {
  RawOpenResult r;
  r.ok = true;
  const auto& idata = raw.imgdata.idata;
  const auto& sizes = raw.imgdata.sizes;
  const auto& color = raw.imgdata.color;
  const auto& other = raw.imgdata.other;
  if (other.shutter > 0) r.shutter = other.shutter;
  const float* mul = color.cam_mul;
  if (mul[0] > 0 && mul[1] > 0 && mul[2] > 0) {
    const float rg = mul[0] / mul[1];
    const float bg = mul[2] / mul[1];
    const float g2 = mul[3] > 0 ? mul[3] / mul[1] : 1.0f;
    if (std::isfinite(rg) && std::isfinite(bg) && rg != 0 && bg != 0 && std::isfinite(g2) && g2 > 0) {
      r.asShotWhiteBalance = std::array<float, 4>{rg, 1.0f, bg, g2};
    }
  }
  if (other.iso_speed > 0) r.iso = other.iso_speed;
  if (other.aperture > 0) r.aperture = other.aperture;
  if (other.focal_len > 0) r.focalLength = other.focal_len;
  r.cameraMake = TrimTrailingBlanks(idata.normalized_make[0] != '\0' ? idata.normalized_make : idata.make);
  r.cameraModel = TrimTrailingBlanks(idata.normalized_model[0] != '\0' ? idata.normalized_model : idata.model);
  const int w = sizes.iwidth != 0 ? sizes.iwidth : sizes.width;
  const int h = sizes.iheight != 0 ? sizes.iheight : sizes.height;
  if (w != 0) r.width = w;
  if (h != 0) r.height = h;
  if (sizes.raw_width != 0) r.rawWidth = sizes.raw_width;
  if (sizes.raw_height != 0) r.rawHeight = sizes.raw_height;
  r.leftMargin = sizes.left_margin;
  r.topMargin = sizes.top_margin;
  if (color.maximum != 0) {
    r.bitDepth = 32 - std::countl_zero(static_cast<std::uint32_t>(color.maximum));
    r.whiteLevel = color.maximum;
  }
  r.blackLevel = color.black;
  r.cfaPattern = idata.filters;
  if (other.timestamp > 0) r.captureTime = static_cast<std::int64_t>(other.timestamp);
  r.lensName = TrimTrailingBlanks(raw.imgdata.lens.makernotes.Lens[0] != '\0' ? raw.imgdata.lens.makernotes.Lens
                                                                                : raw.imgdata.lens.Lens);
  r.cfaKind = idata.filters == 0 ? "non_mosaic" : (idata.filters == 9 ? "xtrans" : "bayer");
  r.mosaicFamily = ClassifyMosaicFamily(r.cameraMake, path, idata.filters);
  r.sensorFamily = r.mosaicFamily;
  r.dngVersion = idata.dng_version;
  r.samplesPerPixel = idata.colors;
  r.rawImageCount = static_cast<std::int32_t>(idata.raw_count);
  const bool pentax = static_cast<int>(idata.maker_index) == libraw_compat::kMakerPentax &&
                      raw.imgdata.makernotes.pentax.Quality == 7;
  r.pentaxPixelShift = pentax && ((idata.raw_count == 4 && idata.filters != 0 && idata.colors == 3) ||
                                  (idata.raw_count == 1 && idata.filters == 0 && idata.colors == 4));
  const auto& inset = sizes.raw_inset_crop;
  r.hasCrop = inset.cwidth != 0 && inset.cheight != 0 && (inset.cwidth < sizes.width || inset.cheight < sizes.height);
  if (idata.dng_version != 0) DescribeDng(raw, r, path, data, size);

  if (QualifyDngForTechnicalDecoder(path, r, kDngQualifyColor).code == kDngQualifiedLinearRgb) {
    r.cfaKind = "linear_rgb";
    r.mosaicFamily = "linear_rgb";
  }
  return r;
}

namespace {

RawOpenResult OpenWith(const std::string& path, const void* data, std::size_t size) {
  RawOpenResult result;
  if (data == nullptr) {
    // LibRaw's own open blocks on a FIFO and reads directories and devices.
    if (const InputFileCheck file = CheckInputFile(path); !file.ok) {
      result.reason = OpenServiceReason(file, input_reason::kOpenFailed);
      result.dngVersion = 0u;
      return result;
    }
    // A file LibRaw crashes on ends the probe child, not this process.
    if (const RawOpenIsolation isolation = IsolateRawOpen(path); !isolation.safe) {
      result.reason = isolation.reason;
      result.dngVersion = 0u;
      return result;
    }
  }
  auto raw = std::make_unique<LibRaw>(0);
  const int status = data != nullptr ? raw->open_buffer(const_cast<void*>(data), size) : raw->open_file(path.c_str());
  if (status != LIBRAW_SUCCESS) {
    result.ok = false;
    result.reason = input_reason::kOpenFailed;
    result.dngVersion = raw->imgdata.idata.dng_version;
    return result;
  }
  result = DescribeOpenedRaw(*raw, path, data, size);
  raw->recycle();
  return result;
}

}  // namespace

RawOpenResult OpenRawFile(const std::string& path) {
  if (path.empty()) {
    RawOpenResult result;
    result.reason = input_reason::kOpenFailed;
    result.dngVersion = 0u;
    return result;
  }
  return OpenWith(path, nullptr, 0);
}

RawOpenResult OpenRawBuffer(const std::string& path, const void* data, std::size_t size) {
  if (data == nullptr || size == 0) {
    RawOpenResult result;
    result.reason = input_reason::kEmptyInput;
    return result;
  }
  return OpenWith(path, data, size);
}

int ProbeOpenedDng(LibRaw& raw, const std::string& path, int openStatus, std::string* reason, std::int32_t mode,
                   const void* data, std::size_t size) {
  auto say = [reason](const std::string& text) {
    if (reason != nullptr) *reason = text;
  };
  if (openStatus == LIBRAW_UNSUFFICIENT_MEMORY) {
    say(input_reason::kAllocationFailed);
    return openStatus;
  }
  if (openStatus != LIBRAW_SUCCESS) {
    if (raw.imgdata.idata.dng_version == 0 && LowerCaseExtension(path) != ".dng") return openStatus;
    say(input_reason::kDngProbeFailed);
    raw.recycle();
    return openStatus;
  }
  const RawOpenResult described = DescribeOpenedRaw(raw, path, data, size);
  const DngQualification q = QualifyDngForTechnicalDecoder(path, described, mode);
  if (q.code == kDngRefused) {
    say(q.reason);
    raw.recycle();
    return LIBRAW_FILE_UNSUPPORTED;
  }
  if (q.code == kDngQualifiedLinearRgb) {
    const char* loader = raw.unpack_function_name();
    if (described.bitsPerSample == 16 && loader != nullptr && std::string(loader) == "lossless_dng_load_raw()" &&
        libraw_compat::MaxRawMemoryMb(raw) == libraw_compat::kDefaultMaxRawMemoryMb) {
      const auto& s = raw.imgdata.sizes;
      std::uint32_t limit = LargeLosslessDngMemoryLimitMb(s.raw_width, s.width, s.raw_height, s.height,
                                                          libraw_compat::ReadUnpackerState(raw).dataSize);
      // Tests send a small file down the road of the large ones here.
      if (limit == 0 && platform::FaultAt(kLargeLosslessDngSeam) != 0) limit = kDefaultRaisedLimitMb;
      if (limit != 0) libraw_compat::MaxRawMemoryMb(raw) = limit;
    }
    if (described.dngOpcodesSupported) {
      libraw_compat::RawProcessingOptions(raw) &= ~libraw_compat::kDngStage3Options;
    }
  }
  return LIBRAW_SUCCESS;
}

}  // namespace vell
