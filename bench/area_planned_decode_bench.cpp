// Area-planned decode of a 24-megapixel synthetic Bayer DNG (6000 x 4000,
// 14-bit; 3000 x 2000 half-resolution rows) to a long edge of 2048, in both
// modes. Counters: the decode's own memory estimate (report peakBytes), the
// process's peak resident size after the runs, and the stage timings of the
// last run.
//
//   AreaPlannedLanczos2048  Lanczos-4 rows and columns
//   AreaPlannedArea2048     area averaging
//   WholeRowsThenResize     for comparison: the same decoder's rows of the
//                           whole frame at once, normalised, then one
//                           Lanczos-4 resize (its peak: mosaic + whole rows
//                           + output)
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/bench_captures.h"
#include "engine/input/area_planned_decode.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/raw_routes/full_raw_decoder.h"
#include "engine/input/raw/raw_decode_records.h"
#include "bench/program_thread_settings.h"

namespace {

constexpr int kTarget = 2048;

struct Capture {
  vell::bench::BenchFolder folder{"area-planned-bench"};
  std::string path = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kBayerRggb, "bayer.dng");
};

const Capture& File() {
  static const Capture capture;
  return capture;
}

double PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Run(benchmark::State& state, bool lanczos) {
  if (File().path.empty()) {
    state.SkipWithError("synthetic capture was not written");
    return;
  }
  const vell::FrameSourceContext source;
  const vell::TechnicalNormalizationParams normalization;
  vell::InputDecodeReport report;
  vell::AreaDecodeTimings timings;
  for (auto _ : state) {
    std::string reason;
    const cv::Mat image = vell::DecodeAreaPlannedSource(File().path, nullptr, 0, kTarget, normalization, source, {},
                                                        &reason, &report, &timings, nullptr, lanczos);
    if (image.empty()) {
      state.SkipWithError(("decode failed: " + reason).c_str());
      break;
    }
    benchmark::DoNotOptimize(image.data);
  }
  state.counters["peak_MiB"] = static_cast<double>(report.peakBytes) / (1024.0 * 1024.0);
  state.counters["rss_peak_MiB"] = PeakResidentMiB();
  state.counters["decoder_ms"] = timings.decode;
  state.counters["normalize_ms"] = timings.ccm;
  state.counters["resample_ms"] = timings.resampling;
}

void AreaPlannedLanczos2048(benchmark::State& state) { Run(state, true); }
void AreaPlannedArea2048(benchmark::State& state) { Run(state, false); }

void WholeRowsThenResize(benchmark::State& state) {
  if (File().path.empty()) {
    state.SkipWithError("synthetic capture was not written");
    return;
  }
  const vell::FrameSourceContext source;
  const vell::TechnicalNormalizationParams normalization;
  std::uint64_t peakBytes = 0;
  for (auto _ : state) {
    std::string reason;
    auto decoder = vell::OpenFullRawDecoder(File().path, &reason, nullptr);
    cv::Mat rows;
    if (!decoder || !vell::ReadFullRawRows(*decoder, 0, decoder->outputHeight, &rows, &reason)) {
      state.SkipWithError(("decode failed: " + reason).c_str());
      break;
    }
    const float peak = vell::NormalizeRowChunk(rows, normalization, source, 8, false);
    if (peak > 1.0f) rows *= 1.0 / peak;
    const cv::Size size = vell::AreaPlannedOutputSize(rows.rows, rows.cols, kTarget, true);
    cv::Mat image;
    cv::resize(rows, image, size, 0, 0, cv::INTER_LANCZOS4);
    peakBytes = decoder->rawBytes + rows.total() * rows.elemSize() + image.total() * image.elemSize();
    benchmark::DoNotOptimize(image.data);
  }
  state.counters["peak_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
}

BENCHMARK(AreaPlannedLanczos2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AreaPlannedArea2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeRowsThenResize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
