// Cost of the embedded colour resources: decoding the largest compact cube
// and building display processors from the shared configuration.
#include <benchmark/benchmark.h>

#include "assets/embedded_asset_store.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_transform.h"

namespace {

void BM_DecodeLargestCompactCube(benchmark::State& state) {
  const vell::EmbeddedAssetRecord* record = vell::FindEmbeddedAssetRecord("ocio/luts/ACES_2_SDR_Zero_Toe_97.cube");
  for (auto _ : state) {
    auto bytes = vell::DecodeEmbeddedAssetRecord(*record);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record->finalSize));
}
BENCHMARK(BM_DecodeLargestCompactCube)->Unit(benchmark::kMillisecond);

void BM_CreateEmbeddedConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto config = vell::CreateEmbeddedOcioConfig();
    benchmark::DoNotOptimize(config.get());
  }
}
BENCHMARK(BM_CreateEmbeddedConfig)->Unit(benchmark::kMillisecond);

void BM_BuildLutDisplayProcessor(benchmark::State& state) {
  const std::string config(vell::kEmbeddedOcioConfigPath);
  vell::LoadEmbeddedOcioConfig(config);
  for (auto _ : state) {
    auto t = vell::BuildOcioDisplayProcessor(config, "ACEScg", "sRGB - Display", "OpenDRT Vivid Film (sRGB)");
    benchmark::DoNotOptimize(t.get());
  }
}
BENCHMARK(BM_BuildLutDisplayProcessor)->Unit(benchmark::kMillisecond);

}  // namespace
