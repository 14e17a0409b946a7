// Thumbnail files of a roll cache: processed thumbnails in cache/thumbs/
// named by their recipe key, original thumbnails in cache/orig_thumbs/ named
// by a key built from the source's path and stamp; the writes are prepared
// for the batch writer and the loads go through the bounded PNG decoder.
// Also the canonical text of a source path used in every source-derived key.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cache/roll/cache_file_writes.h"
#include "project/records/source_file_probe.h"

namespace vell {

// Key digest of the key's bytes, then ".png".
std::string ThumbnailFileName(std::string_view key);

// A plain name ending in ".png" (case-sensitive). Texts: "empty thumbnail
// filename", "invalid thumbnail filename".
bool IsValidThumbnailFileName(std::string_view name, std::string* error = nullptr);

// Weakly canonical; else absolute and lexically normal; else lexically
// normal. Empty stays empty.
std::string NormalizeSourcePath(const std::filesystem::path& path);

// The key text of an original thumbnail (kept for tests and diagnostics).
std::string OriginalThumbnailKeyText(const std::filesystem::path& source, const FileStatSignature& stamp,
                                     std::int32_t edge, std::string_view input_tag);
// Its file name: ThumbnailFileName of the key text.
std::string BuildOriginalThumbnailKey(const std::filesystem::path& source, const FileStatSignature& stamp,
                                      std::int32_t edge, std::string_view input_tag);

// RGB8 in memory, PNG in cache/thumbs/.
bool PrepareThumbnailPngWrite(const std::filesystem::path& roll_cache, std::string_view name, const cv::Mat& rgb8,
                              CacheImageWrite* out, std::string* error = nullptr);
bool LoadThumbnailPng(const std::filesystem::path& roll_cache, std::string_view name, cv::Mat* rgb8,
                      std::string* error = nullptr);

// BGR8 in memory, PNG in cache/orig_thumbs/.
bool PrepareOriginalThumbnailWrite(const std::filesystem::path& roll_cache, std::string_view name, const cv::Mat& bgr8,
                                   CacheImageWrite* out, std::string* error = nullptr);
bool LoadOriginalThumbnailPng(const std::filesystem::path& roll_cache, std::string_view name, cv::Mat* bgr8,
                              std::string* error = nullptr);

}  // namespace vell
