#include "cache/roll/thumbnail_files.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <vector>

#include "cache/roll/bounded_image_codecs.h"
#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/roll_cache_reasons.h"
#include "foundation/hashing/key_digest.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

void SetError(std::string* error, std::string_view text) {
  if (error != nullptr) error->assign(text);
}

bool EncodePng(const cv::Mat& bgr, std::string* bytes) {
  std::vector<std::uint8_t> encoded;
  try {
    if (!cv::imencode(".png", bgr, encoded)) return false;
  } catch (const cv::Exception&) {
    return false;
  }
  bytes->assign(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  return true;
}

}  // namespace

std::string ThumbnailFileName(std::string_view key) { return KeyDigestHex(key) + ".png"; }

bool IsValidThumbnailFileName(std::string_view name, std::string* error) {
  if (name.empty()) {
    SetError(error, roll_reason::kEmptyThumbnailFilename);
    return false;
  }
  const fs::path path{std::string(name)};
  if (!path.parent_path().empty() || path.filename() != path || path.extension() != ".png") {
    SetError(error, roll_reason::kInvalidThumbnailFilename);
    return false;
  }
  return true;
}

std::string NormalizeSourcePath(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // Made absolute first: the weakly canonical form of a relative path whose
  // first component does not exist stays relative, and a key must not
  // depend on the current directory.
  const fs::path anchored = path.is_absolute() ? path : fs::absolute(path, ec);
  fs::path normal = ec ? fs::path() : fs::weakly_canonical(anchored, ec);
  if (ec) {
    ec.clear();
    const fs::path absolute = path.has_root_directory() ? path : fs::absolute(path, ec);
    normal = ec ? path.lexically_normal() : absolute.lexically_normal();
  }
  return normal.native();
}

std::string OriginalThumbnailKeyText(const fs::path& source, const FileStatSignature& stamp, std::int32_t edge,
                                     std::string_view input_tag) {
  std::string key = "kestrine.origthumb.png.v6|" + NormalizeSourcePath(source);
  char tail[128];
  std::snprintf(tail, sizeof tail, "|sz%llu|mt%lld|ph%016llx|e%d", static_cast<unsigned long long>(stamp.size),
                static_cast<long long>(stamp.mtime), static_cast<unsigned long long>(stamp.partialHash),
                static_cast<int>(edge));
  key += tail;
  if (!input_tag.empty()) {
    key += "|input=";
    key.append(input_tag);
    key += "|original_display=linear_reduced_v1";
  }
  return key;
}

std::string BuildOriginalThumbnailKey(const fs::path& source, const FileStatSignature& stamp, std::int32_t edge,
                                      std::string_view input_tag) {
  return ThumbnailFileName(OriginalThumbnailKeyText(source, stamp, edge, input_tag));
}

bool PrepareThumbnailPngWrite(const fs::path& roll_cache, std::string_view name, const cv::Mat& rgb8,
                              CacheImageWrite* out, std::string* error) {
  if (!IsValidThumbnailFileName(name, error)) return false;
  if (rgb8.empty() || rgb8.type() != CV_8UC3) {
    SetError(error, roll_reason::kInvalidRGB8Thumbnail);
    return false;
  }
  cv::Mat bgr;
  cv::cvtColor(rgb8, bgr, cv::COLOR_RGB2BGR);
  std::string bytes;
  if (!EncodePng(bgr, &bytes)) {
    SetError(error, roll_reason::kEncodeThumbnailPNGFailed);
    return false;
  }
  if (out == nullptr) return false;
  out->path = RollCacheThumbsDir(roll_cache) / std::string(name);
  out->bytes = std::move(bytes);
  out->image = cv::Mat();
  return true;
}

bool LoadThumbnailPng(const fs::path& roll_cache, std::string_view name, cv::Mat* rgb8, std::string* error) {
  if (rgb8 == nullptr) {
    SetError(error, roll_reason::kNullThumbnailOutput);
    return false;
  }
  rgb8->release();
  if (!IsValidThumbnailFileName(name, error)) return false;
  const cv::Mat bgr = DecodeBoundedCachePng(RollCacheThumbsDir(roll_cache) / std::string(name), error,
                                            roll_reason::kLoadThumbnailPNGFailed);
  if (bgr.empty()) {
    SetError(error, roll_reason::kLoadThumbnailPNGFailed);
    return false;
  }
  cv::cvtColor(bgr, *rgb8, cv::COLOR_BGR2RGB);
  return true;
}

bool PrepareOriginalThumbnailWrite(const fs::path& roll_cache, std::string_view name, const cv::Mat& bgr8,
                                   CacheImageWrite* out, std::string* error) {
  if (!IsValidThumbnailFileName(name, error)) return false;
  if (bgr8.empty() || bgr8.type() != CV_8UC3) {
    SetError(error, roll_reason::kInvalidBgr8MatForOrigThumb);
    return false;
  }
  std::string bytes;
  if (!EncodePng(bgr8, &bytes)) {
    SetError(error, roll_reason::kImencodeFailedForOrigThumb);
    return false;
  }
  if (out == nullptr) {
    SetError(error, roll_reason::kNullEncodedOriginalOutput);
    return false;
  }
  out->path = RollCacheOriginalThumbsDir(roll_cache) / std::string(name);
  out->bytes = std::move(bytes);
  out->image = cv::Mat();
  return true;
}

bool LoadOriginalThumbnailPng(const fs::path& roll_cache, std::string_view name, cv::Mat* bgr8, std::string* error) {
  if (bgr8 == nullptr) {
    SetError(error, roll_reason::kNullOrigThumbOutput);
    return false;
  }
  bgr8->release();
  if (!IsValidThumbnailFileName(name, error)) return false;
  cv::Mat image = DecodeBoundedCachePng(RollCacheOriginalThumbsDir(roll_cache) / std::string(name), error,
                                        roll_reason::kLoadOrigThumbPNGFailed);
  if (image.empty()) {
    SetError(error, roll_reason::kLoadOrigThumbPNGFailed);
    return false;
  }
  if (image.type() != CV_8UC3) {
    SetError(error, roll_reason::kOrigThumbPNGUnexpectedType);
    return false;
  }
  *bgr8 = std::move(image);
  return true;
}

}  // namespace vell
