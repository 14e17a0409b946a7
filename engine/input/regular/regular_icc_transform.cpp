#include "engine/input/regular/regular_icc_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <lcms2.h>
#include <opencv2/imgproc.hpp>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/regular/regular_icc_status.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {

namespace {

constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOOPTIMIZE;
constexpr int kBatchPixels = 512;
// Several threads run one float transform at once; float transforms keep no
// colour cache, and this flag says so explicitly.
constexpr cmsUInt32Number kSharedFlags = kFlags | cmsFLAGS_NOCACHE;
// Pixels per conversion step inside a band: small temporaries that stay in
// the cache.
constexpr int kChunkPixels = 65536;

int BandsFor(const cv::Mat& image, int bands) {
  return bands > 0 ? bands : RowBandCount(static_cast<std::uint64_t>(image.total()));
}

int ChunkRows(const cv::Mat& image) { return std::max(1, kChunkPixels / std::max(image.cols, 1)); }

const std::array<float, 256>& ByteToFloatTable() {
  static std::array<float, 256> table;
  static std::once_flag once;
  std::call_once(once, [] {
    const float scale = 1.0f / 255.0f;
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<float>(i) * scale;
  });
  return table;
}

}  // namespace

LcmsProfile CreateLinearAdobeRgbCmsProfile() {
  return CreateLinearRgbProfile({{0.3127, 0.329}, {0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}});
}

std::int32_t ClassifyRegularIcc(const IccBytes& profile, std::int32_t defaultStatus) {
  if (defaultStatus == 0 || defaultStatus == 3 || defaultStatus == 5) return defaultStatus;
  if (profile.empty()) return kRegularIccAssumedSrgb;
  const LcmsProfile source = OpenLcmsProfile(profile.data(), profile.size());
  if (!source) return kRegularIccInvalid;
  if (cmsGetColorSpace(source.get()) != cmsSigRgbData) return kRegularIccNonRgb;
  const LcmsProfile target = CreateLinearRec2020Profile();
  if (!target) return kRegularIccTransformFailed;
  const LcmsTransform transform(cmsCreateTransform(source.get(), TYPE_RGB_FLT, target.get(), TYPE_RGB_FLT, kIntent, kFlags));
  return transform ? kRegularIccEmbeddedRgb : kRegularIccTransformFailed;
}

namespace {

LcmsTransform CreateTransformWithFlags(const IccBytes& profile, std::int32_t status, const LcmsProfile& target,
                                       std::int32_t* statusOut, cmsUInt32Number flags) {
  if (!IsUsableRegularIccStatus(status)) return nullptr;
  const LcmsProfile source =
      profile.empty() ? LcmsProfile(cmsCreate_sRGBProfile()) : OpenLcmsProfile(profile.data(), profile.size());
  LcmsTransform transform;
  if (target && source && cmsGetColorSpace(source.get()) == cmsSigRgbData) {
    transform.reset(cmsCreateTransform(source.get(), TYPE_RGB_FLT, target.get(), TYPE_RGB_FLT, kIntent, flags));
  }
  if (!transform && statusOut) *statusOut = kRegularIccTransformFailed;
  return transform;
}

}  // namespace

LcmsTransform CreateRegularIccTransform(const IccBytes& profile, std::int32_t status, const LcmsProfile& target,
                                        std::int32_t* statusOut) {
  return CreateTransformWithFlags(profile, status, target, statusOut, kFlags);
}

cv::Mat TransformRegularRgb(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status, const LcmsProfile& target,
                            std::int32_t* statusOut, int bands) {
  if (rgb.empty() || rgb.channels() != 3 || rgb.depth() != CV_32F) return {};
  const LcmsTransform transform = CreateTransformWithFlags(profile, status, target, statusOut, kSharedFlags);
  if (!transform) return {};
  cv::Mat out(rgb.size(), CV_32FC3);
  ParallelRows(rgb.rows, BandsFor(rgb, bands), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      cmsDoTransform(transform.get(), rgb.ptr<float>(y), out.ptr<float>(y), static_cast<cmsUInt32Number>(rgb.cols));
    }
  });
  return out;
}

cv::Mat ConvertRegularToLinearRec2020(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status,
                                      std::int32_t* statusOut) {
  return TransformRegularRgb(rgb, profile, status, CreateLinearRec2020Profile(), statusOut);
}

cv::Mat RenderRegularDisplaySrgb(const cv::Mat& rgb, const IccBytes& profile, std::int32_t status,
                                 std::int32_t* statusOut) {
  cv::Mat out = TransformRegularRgb(rgb, profile, status, LcmsProfile(cmsCreate_sRGBProfile()), statusOut);
  if (out.empty()) return {};
  return FloatRgbToDisplay8(out);
}

cv::Mat ToUnitFloatRgb(const cv::Mat& picture, int bands) {
  if (picture.empty()) return {};
  const int channels = picture.channels();
  if (channels != 1 && channels != 3 && channels != 4) return {};
  double scale = 1.0;
  if (picture.depth() == CV_8U) scale = 1.0 / 255.0;
  if (picture.depth() == CV_16U) scale = 1.0 / 65535.0;
  if (picture.dims != 2) {
    cv::Mat unit;
    picture.convertTo(unit, CV_MAKETYPE(CV_32F, channels), scale);
    if (channels == 1) return unit;
    cv::Mat rgb;
    cv::cvtColor(unit, rgb, channels == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    return rgb;
  }
  // Converted and swapped a few rows at a time: the same OpenCV steps as on
  // the whole image, without a second full-size float image.
  cv::Mat out(picture.size(), CV_MAKETYPE(CV_32F, channels == 1 ? 1 : 3));
  const int chunkRows = ChunkRows(picture);
  ParallelRows(picture.rows, BandsFor(picture, bands), [&](int first, int end) {
    cv::Mat unit;
    for (int y = first; y < end; y += chunkRows) {
      const cv::Range rows(y, std::min(end, y + chunkRows));
      cv::Mat dst = out.rowRange(rows);
      if (channels == 1) {
        picture.rowRange(rows).convertTo(dst, CV_32F, scale);
        continue;
      }
      picture.rowRange(rows).convertTo(unit, CV_MAKETYPE(CV_32F, channels), scale);
      cv::cvtColor(unit, dst, channels == 4 ? cv::COLOR_BGRA2RGB : cv::COLOR_BGR2RGB);
    }
  });
  return out;
}

cv::Mat GrayToDisplay8(const cv::Mat& gray) {
  if (gray.empty() || gray.channels() != 1) return {};
  double scale = 255.0;
  if (gray.depth() == CV_8U) scale = 1.0;
  if (gray.depth() == CV_16U) scale = 1.0 / 257.0;
  cv::Mat eight;
  gray.convertTo(eight, CV_8U, scale);
  cv::Mat out;
  cv::cvtColor(eight, out, cv::COLOR_GRAY2BGR);
  return out;
}

cv::Mat FloatRgbToDisplay8(cv::Mat& rgb, int bands) {
  if (rgb.empty() || rgb.type() != CV_32FC3 || rgb.dims != 2) {
    rgb.release();
    return {};
  }
  cv::Mat out(rgb.size(), CV_8UC3);
  const int chunkRows = ChunkRows(rgb);
  ParallelRows(rgb.rows, BandsFor(rgb, bands), [&](int first, int end) {
    cv::Mat clamped;
    cv::Mat eight;
    for (int y = first; y < end; y += chunkRows) {
      const cv::Range rows(y, std::min(end, y + chunkRows));
      clamped = cv::max(rgb.rowRange(rows), 0.0);
      clamped = cv::min(clamped, 1.0);
      clamped.convertTo(eight, CV_8UC3, 255.0);
      cv::Mat dst = out.rowRange(rows);
      cv::cvtColor(eight, dst, cv::COLOR_RGB2BGR);
    }
  });
  rgb.release();
  return out;
}

CachedRegularIccTransform MakeCachedRegularIccTransform(const IccBytes& profile, std::int32_t status,
                                                        const LcmsProfile& target, std::int32_t* statusOut) {
  CachedRegularIccTransform result;
  result.transform = CreateRegularIccTransform(profile, status, target, statusOut);
  if (result.transform) result.cache.assign(CachedRegularIccTransform::kCacheEntries, {});
  return result;
}

cv::Mat ApplyCachedRegularIccTransform(CachedRegularIccTransform* t, const cv::Mat& bgr8) {
  if (!t || !t->transform || t->cache.size() != CachedRegularIccTransform::kCacheEntries || bgr8.empty() ||
      bgr8.type() != CV_8UC3) {
    return {};
  }
  const auto& table = ByteToFloatTable();
  cv::Mat out(bgr8.size(), CV_32FC3);
  std::array<float, kBatchPixels * 3> in{};
  std::array<float, kBatchPixels * 3> converted{};
  std::array<int, kBatchPixels> columns{};
  std::array<std::int32_t, kBatchPixels> keys{};
  for (int y = 0; y < bgr8.rows; ++y) {
    const std::uint8_t* src = bgr8.ptr<std::uint8_t>(y);
    float* dst = out.ptr<float>(y);
    for (int start = 0; start < bgr8.cols; start += kBatchPixels) {
      const int end = std::min(bgr8.cols, start + kBatchPixels);
      int queued = 0;
      for (int x = start; x < end; ++x) {
        const std::uint8_t b = src[3 * x], g = src[3 * x + 1], r = src[3 * x + 2];
        const std::int32_t key = (static_cast<std::int32_t>(r) << 16) | (static_cast<std::int32_t>(g) << 8) | b;
        const std::uint32_t slot = (static_cast<std::uint32_t>(key) * 2654435761u) >> 14;
        const CachedRegularIccTransform::Entry& entry = t->cache[slot];
        if (entry.key == key) {
          dst[3 * x] = entry.red;
          dst[3 * x + 1] = entry.green;
          dst[3 * x + 2] = entry.blue;
          continue;
        }
        in[static_cast<std::size_t>(3 * queued)] = table[r];
        in[static_cast<std::size_t>(3 * queued + 1)] = table[g];
        in[static_cast<std::size_t>(3 * queued + 2)] = table[b];
        columns[static_cast<std::size_t>(queued)] = x;
        keys[static_cast<std::size_t>(queued)] = key;
        ++queued;
      }
      if (queued == 0) continue;
      cmsDoTransform(t->transform.get(), in.data(), converted.data(),
                     static_cast<cmsUInt32Number>(queued));
      ++t->transformCalls;
      for (int i = 0; i < queued; ++i) {
        const int x = columns[static_cast<std::size_t>(i)];
        const float* c = converted.data() + 3 * i;
        dst[3 * x] = c[0];
        dst[3 * x + 1] = c[1];
        dst[3 * x + 2] = c[2];
        const std::int32_t key = keys[static_cast<std::size_t>(i)];
        const std::uint32_t slot = (static_cast<std::uint32_t>(key) * 2654435761u) >> 14;
        t->cache[slot] = {key, c[0], c[1], c[2]};
      }
    }
  }
  return out;
}

const LinearSrgbToRec2020Matrix& ComputeLinearSrgbToRec2020Matrix() {
  static LinearSrgbToRec2020Matrix cache;
  static std::once_flag once;
  std::call_once(once, [] {
    const LcmsProfile srgb = CreateLinearSrgbProfile();
    const LcmsProfile rec2020 = CreateLinearRec2020Profile();
    LcmsTransform owned;
    if (srgb && rec2020) {
      owned.reset(cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, rec2020.get(), TYPE_RGB_DBL,
                                     INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE));
    }
    if (cmsHTRANSFORM transform = owned.get()) {
      bool ok = true;
      const double in[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
      double out[12] = {};
      cmsDoTransform(transform, in, out, 4);
      ok = ok && std::fabs(out[0]) < 1e-12 && std::fabs(out[1]) < 1e-12 && std::fabs(out[2]) < 1e-12;
      for (double v : out) ok = ok && std::isfinite(v);
      if (ok) {
        for (int column = 0; column < 3; ++column)
          for (int row = 0; row < 3; ++row) cache.m[static_cast<std::size_t>(row * 3 + column)] = out[3 + column * 3 + row];
        cache.valid = true;
      }
    }
  });
  return cache;
}

}  // namespace vell
