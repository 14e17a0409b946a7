#include "engine/input/raw/raw_thumbnail_choice.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"

namespace vell {

int ChooseThumbnailFromList(const std::vector<RawThumbnailInfo>& items, std::uint32_t mainWidth,
                            std::uint32_t mainHeight, std::int32_t minimumLongEdge) {
  constexpr std::size_t kMaxItems = 8;
  constexpr int kJpegFormat = 4;
  if (minimumLongEdge <= 0 || items.empty()) return -1;
  const bool mainSized = mainWidth != 0 && mainHeight != 0;
  int best = -1;
  std::uint64_t bestArea = 0;
  for (std::size_t i = 0; i < items.size() && i < kMaxItems; ++i) {
    const RawThumbnailInfo& item = items[i];
    if (item.format != kJpegFormat || item.width == 0 || item.height == 0 || item.length == 0) continue;
    if (std::max(item.width, item.height) < static_cast<std::uint32_t>(minimumLongEdge)) continue;
    if (mainSized) {
      const double ratio = (static_cast<double>(mainHeight) * item.width) / (static_cast<double>(mainWidth) * item.height);
      if (std::fabs(ratio - 1.0) > 0.01) continue;
    }
    const std::uint64_t area = static_cast<std::uint64_t>(item.width) * item.height;
    if (best < 0 || area < bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  return best;
}

namespace {

std::vector<RawThumbnailInfo> ThumbnailsOf(LibRaw& raw) {
  std::vector<RawThumbnailInfo> items;
  for (const libraw_compat::RawThumbnailItem& item : libraw_compat::ThumbnailList(raw)) {
    items.push_back(RawThumbnailInfo{item.format, item.width, item.height, item.length});
  }
  return items;
}

}  // namespace

int ChooseRawThumbnail(LibRaw& raw, std::int32_t minimumLongEdge) {
  const libraw_thumbnail_t& main = raw.imgdata.thumbnail;
  return ChooseThumbnailFromList(ThumbnailsOf(raw), main.twidth, main.theight, minimumLongEdge);
}

std::uint64_t EstimateThumbnailBytes(std::uint64_t width, std::uint64_t height, std::uint64_t encodedBytes,
                                     std::int32_t targetLongEdge, bool allowScaling) {
  constexpr std::uint64_t kMax = kThumbnailEstimateUnknown;
  constexpr std::uint64_t kFixed = 32ull * 1024 * 1024;
  if (width == 0 || height == 0) return kThumbnailEstimateUnknown;
  std::uint64_t scale = 1;
  if (allowScaling && targetLongEdge > 0) {
    const std::uint64_t longEdge = std::max(width, height);
    for (const std::uint64_t candidate : {std::uint64_t{8}, std::uint64_t{4}, std::uint64_t{2}}) {
      if (longEdge / candidate >= static_cast<std::uint64_t>(targetLongEdge)) {
        scale = candidate;
        break;
      }
    }
  }
  const std::uint64_t scaledWidth = width / scale + (width % scale != 0 ? 1 : 0);
  const std::uint64_t scaledHeight = height / scale + (height % scale != 0 ? 1 : 0);
  if (scaledWidth > kMax / scaledHeight) return kThumbnailEstimateUnknown;
  const std::uint64_t pixels = scaledWidth * scaledHeight;
  if (pixels > kMax / 9) return kThumbnailEstimateUnknown;
  const std::uint64_t decoded = pixels * 9;
  if (decoded > kMax - kFixed || encodedBytes >= kMax - kFixed - decoded) return kThumbnailEstimateUnknown;
  return encodedBytes + decoded + kFixed;
}

std::uint64_t EstimateThumbnailDecodeBytes(LibRaw& raw, const std::string& path, std::int32_t targetLongEdge,
                                           bool allowScaling, int thumbnailIndex) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t length = 0;
  if (thumbnailIndex < 0) {
    width = raw.imgdata.thumbnail.twidth;
    height = raw.imgdata.thumbnail.theight;
    length = raw.imgdata.thumbnail.tlength;
  } else {
    const std::vector<RawThumbnailInfo> items = ThumbnailsOf(raw);
    if (static_cast<std::size_t>(thumbnailIndex) >= items.size()) return kThumbnailEstimateUnknown;
    const RawThumbnailInfo& item = items[static_cast<std::size_t>(thumbnailIndex)];
    width = item.width;
    height = item.height;
    length = item.length;
  }
  if (width == 0 || height == 0) {
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    width = std::max<std::uint64_t>(sizes.raw_width, sizes.width);
    height = std::max<std::uint64_t>(sizes.raw_height, sizes.height);
  }
  if (length == 0) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return kThumbnailEstimateUnknown;
    length = static_cast<std::uint64_t>(size);
  }
  return EstimateThumbnailBytes(width, height, length, targetLongEdge, allowScaling);
}

}  // namespace vell
