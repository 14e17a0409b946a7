// The key digest: a 64-bit FNV-1a hash with this program's own offset basis
// (not the published one), written as 16 lower-case hex digits. It names
// roll cache folders, cache files, spill files and the keys in cache events,
// so its value must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::uint64_t kKeyDigestOffsetBasis = 0x14650FB0739D0383ULL;
inline constexpr std::uint64_t kKeyDigestPrime = 0x100000001B3ULL;

// Folds `size` bytes into a running digest; start from kKeyDigestOffsetBasis.
constexpr std::uint64_t KeyDigestUpdate(std::uint64_t digest, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    digest ^= bytes[i];
    digest *= kKeyDigestPrime;
  }
  return digest;
}

constexpr std::uint64_t KeyDigest(std::string_view text) {
  std::uint64_t digest = kKeyDigestOffsetBasis;
  for (const char c : text) {
    digest ^= static_cast<unsigned char>(c);
    digest *= kKeyDigestPrime;
  }
  return digest;
}

// The digest of `text` as 16 lower-case hex digits ("%016llx").
std::string KeyDigestHex(std::string_view text);

}  // namespace vell
