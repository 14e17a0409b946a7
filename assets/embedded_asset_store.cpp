#include "assets/embedded_asset_store.h"

#include <zlib.h>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "assets/compact_cube_codec.h"

namespace vell {
namespace {

[[noreturn]] void Fail(const char* prefix, std::string_view name) {
  std::string message(prefix);
  message.append(name);
  throw std::runtime_error(message);
}

// Inflates the whole stream into exactly `size` bytes at `out`.
bool InflateExactly(const EmbeddedAssetRecord& record, std::uint8_t* out, std::uint64_t size) {
  if (record.storedSize > std::numeric_limits<uLong>::max() ||
      size > std::numeric_limits<uLongf>::max()) {
    return false;
  }
  uLongf produced = static_cast<uLongf>(size);
  const int rc = uncompress(out, &produced, record.data, static_cast<uLong>(record.storedSize));
  return rc == Z_OK && produced == size;
}

struct AssetCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const std::vector<std::uint8_t>>> entries;
};

AssetCache& Cache() {
  static AssetCache cache;
  return cache;
}

}  // namespace

const EmbeddedAssetRecord* FindEmbeddedAssetRecord(std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAssetRecord& record = kEmbeddedAssetTable[i];
    if (std::string_view(record.name) == name) return &record;
  }
  return nullptr;
}

std::vector<std::uint8_t> DecodeEmbeddedAssetRecord(const EmbeddedAssetRecord& record) {
  const std::string_view name(record.name);
  if (record.finalSize == 0 || record.finalSize > std::numeric_limits<std::uint32_t>::max() ||
      record.decodedSize == 0) {
    Fail("embedded asset size is invalid: ", name);
  }
  if (record.encoding != kEmbeddedAssetPlain && record.encoding != kEmbeddedAssetCompactCube) {
    Fail("embedded asset encoding is invalid: ", name);
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(record.finalSize), 0);
  if (record.encoding == kEmbeddedAssetPlain) {
    if (record.decodedSize != record.finalSize) Fail("embedded asset encoding is invalid: ", name);
    if (!InflateExactly(record, bytes.data(), record.finalSize)) {
      Fail("embedded asset decompression failed: ", name);
    }
  } else {
    if (record.decodedSize > std::numeric_limits<std::size_t>::max()) {
      Fail("embedded asset size is invalid: ", name);
    }
    std::vector<std::uint8_t> compact(static_cast<std::size_t>(record.decodedSize));
    if (!InflateExactly(record, compact.data(), record.decodedSize)) {
      Fail("embedded asset decompression failed: ", name);
    }
    if (!ExpandCompactCube(compact.data(), compact.size(), bytes.data(), bytes.size())) {
      Fail("embedded cube reconstruction failed: ", name);
    }
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes a 32-bit length; feed large assets in pieces.
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
    crc = crc32(crc, bytes.data() + offset, static_cast<uInt>(piece));
    offset += piece;
  }
  if (static_cast<std::uint32_t>(crc) != record.crc32) {
    Fail("embedded asset integrity check failed: ", name);
  }
  return bytes;
}

EmbeddedAssetData LoadEmbeddedAsset(const char* name, std::size_t length) {
  const std::string_view requested(name == nullptr ? "" : name, name == nullptr ? 0 : length);
  const EmbeddedAssetRecord* record = FindEmbeddedAssetRecord(requested);
  if (record == nullptr) Fail("embedded asset is missing: ", requested);

  AssetCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto& entry = cache.entries[std::string(requested)];
  if (auto live = entry.lock()) return EmbeddedAssetData{std::move(live), record->sha256};

  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(DecodeEmbeddedAssetRecord(*record));
  entry = bytes;
  return EmbeddedAssetData{std::move(bytes), record->sha256};
}

EmbeddedAssetData LoadEmbeddedAsset(std::string_view name) {
  return LoadEmbeddedAsset(name.data(), name.size());
}

}  // namespace vell
