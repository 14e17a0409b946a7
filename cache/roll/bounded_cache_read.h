// Reads of small files from a cache folder. The cache drive may be shared,
// external or damaged, so every such read is capped: a file above its limit
// is refused from its size alone, before anything is allocated for it, and
// the bytes handed out are the ones the durable layer proved while reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vell {

enum class BoundedCacheRead { kRead, kMissing, kTooLarge, kFailed };

inline constexpr std::uint64_t kDurableRecordMaxBytes = 16777216;  // 16 MiB
inline constexpr std::uint64_t kDurableHintMaxBytes = 4096;
inline constexpr std::uint64_t kManifestMaxBytes = 67108864;  // 64 MiB, room for 50,000 frames

// `out` receives the whole content on kRead; `detail` the layer's text on
// kFailed. Nothing is followed through a link.
BoundedCacheRead ReadBoundedCacheFile(const std::filesystem::path& path, std::uint64_t limit, std::string* out,
                                      std::string* detail = nullptr);

}  // namespace vell
