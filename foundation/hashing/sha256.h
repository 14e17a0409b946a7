// SHA-256 content identity: a one-shot digest of a buffer in memory and a
// streaming hasher that finishes into 64 lower-case hex digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256_stream.h"

class QCryptographicHash;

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

// Streaming hasher for large inputs; one use, one thread. The bytes go to the
// platform digest (processor SHA instructions where present); when that cannot
// be set up, Qt's SHA-256 takes them instead. Both give the same digest.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // Adds bytes. False once the hasher is finished, for null data with a
  // non-zero length, or when the digest refuses the bytes; after a refusal
  // the hasher cannot finish, so a digest with bytes missing is never given.
  bool Update(const void* data, std::size_t length);

  // Writes the digest as 64 lower-case hex digits. False when `out` is null
  // or the digest was already taken; a second call leaves `out` untouched.
  bool FinishHex(std::string* out);
  // Same, as raw bytes.
  bool Finish(Sha256Digest* out);

  bool finished() const { return finished_; }
  // False when the Qt alternative carries the digest.
  bool uses_platform_digest() const { return use_platform_; }

 private:
  platform::Sha256Stream platform_;
  std::unique_ptr<QCryptographicHash> alternative_;
  bool use_platform_ = false;
  bool input_failed_ = false;
  bool finished_ = false;
};

// A new hasher over the vector's bytes, then FinishHex. An empty vector gives
// the digest of zero bytes.
bool Sha256HexOfBytes(const std::vector<std::uint8_t>& bytes, std::string* out);

}  // namespace vell
