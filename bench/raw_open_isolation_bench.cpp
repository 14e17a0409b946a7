// What the RAW open probe child costs per file, next to the in-process open
// the program does anyway, on a 24-megapixel synthetic Bayer DNG.
//
//   ProbeChild       a fresh verdict: posix_spawn of kestrine-raw-probe, its
//                    LibRaw open and identify, and the wait for its exit
//   RememberedOpen   OpenRawFile with the verdict remembered: the stat of
//                    the memo, then the in-process open, identify and
//                    description (the road of every later open)
//   FirstOpen        OpenRawFile of a file not met yet: probe plus open
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_captures.h"
#include "bench/program_thread_settings.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_open_isolation.h"
#include "engine/input/raw/raw_open_probe.h"

namespace {

struct Capture {
  vell::bench::BenchFolder folder{"raw-open-isolation-bench"};
  std::string path = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kBayerRggb, "bayer.dng");
};

const Capture& TheCapture() {
  static const Capture capture;
  return capture;
}

void ProbeChild(benchmark::State& state) {
  const std::string& path = TheCapture().path;
  if (path.empty()) {
    state.SkipWithError("capture not written");
    return;
  }
  for (auto _ : state) {
    vell::ForgetRawOpenVerdicts();
    const vell::RawOpenIsolation verdict = vell::IsolateRawOpen(path);
    if (!verdict.safe || !verdict.probed) state.SkipWithError(verdict.detail.c_str());
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(ProbeChild)->Unit(benchmark::kMillisecond)->UseRealTime();

void RememberedOpen(benchmark::State& state) {
  const std::string& path = TheCapture().path;
  if (path.empty()) {
    state.SkipWithError("capture not written");
    return;
  }
  vell::IsolateRawOpen(path);
  for (auto _ : state) {
    const vell::RawOpenResult opened = vell::OpenRawFile(path);
    if (!opened.ok) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(RememberedOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstOpen(benchmark::State& state) {
  const std::string& path = TheCapture().path;
  if (path.empty()) {
    state.SkipWithError("capture not written");
    return;
  }
  for (auto _ : state) {
    vell::ForgetRawOpenVerdicts();
    const vell::RawOpenResult opened = vell::OpenRawFile(path);
    if (!opened.ok) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(FirstOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
