// Streaming SHA-256 on the system's crypto library (OpenSSL libcrypto), which
// uses the processor's SHA instructions where present.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

struct evp_md_ctx_st;

namespace vell::platform {

// Seam point consulted when a stream is set up; a non-zero answer makes the
// setup fail as if the library could not be initialised.
inline constexpr std::string_view kSha256StreamInitPoint = "sha256_stream_init";

// One digest; one thread. Check ready() after construction: a stream that
// could not be set up refuses input.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  bool ready() const { return context_ != nullptr; }

  // False when the stream is not ready or the library refuses the bytes.
  bool Update(const void* data, std::size_t length);

  // Writes the 32-byte digest; the stream is spent afterwards either way.
  bool Finish(std::array<std::uint8_t, 32>* out);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace vell::platform
