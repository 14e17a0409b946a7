// Full-sensor decode of 24-megapixel synthetic captures (a 14-bit Bayer DNG
// and an X-Trans DNG) through the program's own path, next to LibRaw's
// dcraw_process on the same files. OpenCV runs single-threaded, as in the
// program; the own path spreads its bands over the batch runner.
//
// Counter "s_per_MP": wall-clock processing seconds per megapixel (open and
// unpack are outside the timed region for both).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <string>
#include <unistd.h>

#include "bench/bench_captures.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw/raw_decode_records.h"
#include "bench/program_thread_settings.h"

namespace {

constexpr int kWidth = vell::bench::kCaptureWidth;
constexpr int kHeight = vell::bench::kCaptureHeight;

struct Captures {
  vell::bench::BenchFolder folder{"full-sensor-bench"};
  std::string bayer;
  std::string xtrans;

  Captures() {
    bayer = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kBayerRggb, "bayer.dng");
    xtrans = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kXTrans, "xtrans.dng");
  }
};

const Captures& Files() {
  static const Captures captures;
  return captures;
}

void Report(benchmark::State& state) {
  state.counters["s_per_MP"] = benchmark::Counter(kWidth * kHeight / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void OwnPath(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    state.PauseTiming();
    LibRaw processor(0);
    if (processor.open_file(path.c_str()) != LIBRAW_SUCCESS || processor.unpack() != LIBRAW_SUCCESS) {
      state.SkipWithError("synthetic capture did not open");
      break;
    }
    state.ResumeTiming();
    vell::DecodedRawImage result;
    vell::RawDecodeProfile profile;
    vell::DecodeFullBayer(result, processor, 0, 8, &profile, nullptr, nullptr, true, nullptr, nullptr);
    if (result.image.empty()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(result.image.data);
    state.PauseTiming();
    state.counters["normalize_ms"] = profile.normalizeMs;
    state.counters["demosaic_ms"] = profile.demosaicMs;
    state.counters["float_ms"] = profile.floatConvertMs;
    state.counters["matrix_ms"] = profile.workingTransformMs;
    state.counters["setup_ms"] = profile.setupMs;
    result = {};
    state.ResumeTiming();
  }
  Report(state);
}

void LibRawProcess(benchmark::State& state, const std::string& path, int quality) {
  for (auto _ : state) {
    state.PauseTiming();
    LibRaw processor(0);
    if (processor.open_file(path.c_str()) != LIBRAW_SUCCESS || processor.unpack() != LIBRAW_SUCCESS) {
      state.SkipWithError("synthetic capture did not open");
      break;
    }
    processor.imgdata.params.user_qual = quality;
    processor.imgdata.params.output_bps = 16;
    state.ResumeTiming();
    if (processor.dcraw_process() != LIBRAW_SUCCESS) {
      state.SkipWithError("dcraw_process failed");
      break;
    }
  }
  Report(state);
}

void BM_OwnPathBayer(benchmark::State& state) { OwnPath(state, Files().bayer); }
void BM_OwnPathXTrans(benchmark::State& state) { OwnPath(state, Files().xtrans); }
// LibRaw's default interpolation (quality -1) and its bilinear one (0).
void BM_LibRawBayer(benchmark::State& state) { LibRawProcess(state, Files().bayer, static_cast<int>(state.range(0))); }
void BM_LibRawXTrans(benchmark::State& state) {
  LibRawProcess(state, Files().xtrans, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_OwnPathBayer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibRawBayer)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_OwnPathXTrans)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_LibRawXTrans)->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
