// SHA-256 throughput: the program's own one-shot function, the streaming
// hasher on the platform digest and on Qt's alternative, next to a plain copy
// of the same bytes (the memory floor). Streaming runs feed 1 MiB pieces, as
// the file layer's readers do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"

namespace {

constexpr std::size_t kPiece = std::size_t(1) << 20;

std::vector<unsigned char> Input(std::size_t n) {
  std::vector<unsigned char> data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 131 + i / 977);
  return data;
}

void Streaming(benchmark::State& state, bool platform_digest) {
  const auto data = Input(std::size_t(state.range(0)));
  std::optional<vell::platform::ScopedFaultHook> no_platform;
  if (!platform_digest) {
    no_platform.emplace([](std::string_view point) {
      return point == vell::platform::kSha256StreamInitPoint ? EIO : 0;
    });
  }
  for (auto _ : state) {
    vell::Sha256Hasher hasher;
    if (hasher.uses_platform_digest() != platform_digest) {
      state.SkipWithError("the hasher did not take the intended digest");
      break;
    }
    for (std::size_t pos = 0; pos < data.size(); pos += kPiece) {
      hasher.Update(data.data() + pos, std::min(kPiece, data.size() - pos));
    }
    std::string hex;
    hasher.FinishHex(&hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_Sha256StreamingPlatformDigest(benchmark::State& state) { Streaming(state, true); }
void BM_Sha256StreamingQtAlternative(benchmark::State& state) { Streaming(state, false); }

void BM_Sha256OneShot(benchmark::State& state) {
  const auto data = Input(std::size_t(state.range(0)));
  for (auto _ : state) {
    auto digest = vell::ComputeSha256(data.data(), data.size());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_MemcpyFloor(benchmark::State& state) {
  const auto data = Input(std::size_t(state.range(0)));
  std::vector<unsigned char> copy(data.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sha256OneShot)->Arg(1 << 16)->Arg(1 << 24);
BENCHMARK(BM_Sha256StreamingPlatformDigest)->Arg(1 << 16)->Arg(1 << 24);
BENCHMARK(BM_Sha256StreamingQtAlternative)->Arg(1 << 16)->Arg(1 << 24);
BENCHMARK(BM_MemcpyFloor)->Arg(1 << 16)->Arg(1 << 24);
