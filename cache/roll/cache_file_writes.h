// The two ways the roll cache store writes its files: one file, or up to 8
// files under one admission. Both ask the cache write authority for
// admission first (without one installed they write without admission),
// create missing parent folders without following links, replace each file
// atomically through the durable file layer and report the committed size
// on the admission ticket.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

inline constexpr std::string_view kCacheWriteCanceled = "cache_write_canceled";
inline constexpr std::string_view kCacheWriteSuperseded = "cache_write_superseded";
inline constexpr std::string_view kCacheWriteBatchSizeReason = "cache_write_batch_size";
inline constexpr std::string_view kCacheWriteBatchBytesReason = "cache_write_batch_bytes";
inline constexpr std::string_view kCreateDirectoryFailed = "create directory failed";
inline constexpr std::size_t kCacheWriteBatchMaxEntries = 8;

// Answers true when the caller wants the write to stop; an empty function
// never cancels. With a target, writes also go out in 256 KiB chunks.
using CacheWriteCancel = std::function<bool()>;

// One entry of a batch: `bytes` first, then the raw pixels of a non-empty
// two-dimensional `image` (rows top to bottom, no padding), written straight
// from the image's buffer.
struct CacheImageWrite {
  std::filesystem::path path;
  std::string bytes;
  cv::Mat image;
};

// Bytes of `bytes` plus the image's element count times its element size.
std::uint64_t CacheImageWriteSize(const CacheImageWrite& write);

// `immediate`: never wait for the root; retry the non-waiting admission for
// up to 5 s while the refusal is transient and `optional` is set.
bool WriteCacheFile(const std::filesystem::path& target, std::string_view bytes, std::string* error = nullptr,
                    const CacheWriteCancel& cancel = {}, bool immediate = false, bool optional = false);

// Entries in list order; a batch of more than one entry goes under one
// admission when the coordinator supports it, otherwise each entry is
// admitted and published on its own. `written` counts the entries on disk.
bool WriteCacheBatch(const std::vector<CacheImageWrite>& writes, std::string* error = nullptr,
                     const CacheWriteCancel& cancel = {}, std::size_t* written = nullptr, bool immediate = false,
                     bool optional = false);

// One entry, without admission (the batch's step).
bool WriteCacheEntryFile(const CacheImageWrite& write, std::string* error, const CacheWriteCancel& cancel);

}  // namespace vell
