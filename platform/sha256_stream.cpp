#include "platform/sha256_stream.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/fault_seam.h"

namespace vell::platform {
namespace {

struct DigestFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// The SHA-256 implementation is looked up once per process: an explicit
// fetch spares every new stream the provider search an implicit one makes.
const EVP_MD* Sha256Implementation() {
  static const std::unique_ptr<EVP_MD, DigestFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

}  // namespace

void Sha256Stream::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream() {
  if (FaultAt(kSha256StreamInitPoint) != 0) return;
  const EVP_MD* md = Sha256Implementation();
  if (md == nullptr) return;
  std::unique_ptr<evp_md_ctx_st, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex2(context.get(), md, nullptr) != 1) return;
  context_ = std::move(context);
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

bool Sha256Stream::Update(const void* data, std::size_t length) {
  if (!context_) return false;
  if (length == 0) return true;
  if (data == nullptr) return false;
  return EVP_DigestUpdate(context_.get(), data, length) == 1;
}

bool Sha256Stream::Finish(std::array<std::uint8_t, 32>* out) {
  if (!context_ || out == nullptr) return false;
  std::array<std::uint8_t, 32> digest{};
  unsigned int written = 0;
  const bool ok = EVP_DigestFinal_ex(context_.get(), digest.data(), &written) == 1 && written == digest.size();
  context_.reset();
  if (ok) *out = digest;
  return ok;
}

}  // namespace vell::platform
