// SHA-256 content identity: a one-shot digest of a buffer in memory and a
// streaming hasher that finishes into 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

using Sha256Digest = std::array<std::uint8_t, 32>;

// FIPS 180-4 SHA-256 of `length` bytes. The padded message is built in
// memory, so this is meant for buffers of modest size.
Sha256Digest ComputeSha256(const void* data, std::size_t length);

// 64 lower-case hex digits, high nibble first.
std::string Sha256DigestHex(const Sha256Digest& digest);

// Whether `text` is a digest in that form: exactly 64 characters from "0"
// to "9" and "a" to "f" (upper case is refused).
bool IsSha256HexText(std::string_view text);
// The raw digest of such a text; false (and `out` untouched) for any other.
bool Sha256DigestFromHex(std::string_view text, Sha256Digest* out);

// ComputeSha256 followed by Sha256DigestHex.
std::string Sha256Hex(const void* data, std::size_t length);
std::string Sha256Hex(const std::string& bytes);

// Streaming hasher for large inputs; one use, one thread.
class Sha256Hasher {
 public:
  Sha256Hasher();

  // Adds bytes; false once the hasher is finished (the input is then lost).
  bool Update(const void* data, std::size_t length);

  // Writes the digest as 64 lower-case hex digits. False when `out` is null
  // or the digest was already taken; a second call leaves `out` untouched.
  bool FinishHex(std::string* out);
  // Same, as raw bytes.
  bool Finish(Sha256Digest* out);

  bool finished() const { return finished_; }

 private:
  void ProcessBlock(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
  bool finished_ = false;
};

// A new hasher over the vector's bytes, then FinishHex. An empty vector gives
// the digest of zero bytes.
bool Sha256HexOfBytes(const std::vector<std::uint8_t>& bytes, std::string* out);

}  // namespace vell
