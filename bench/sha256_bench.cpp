#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/sha256.h"

static void BM_Sha256Streaming(benchmark::State& state) {
  const std::vector<unsigned char> data(std::size_t(state.range(0)), 0x5a);
  for (auto _ : state) {
    vell::Sha256Hasher hasher;
    hasher.Update(data.data(), data.size());
    std::string hex;
    hasher.FinishHex(&hex);
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256Streaming)->Arg(1 << 16)->Arg(1 << 24);
