// Area-planned decode of a 24-megapixel synthetic Bayer DNG (6000 x 4000,
// 14-bit; 3000 x 2000 half-resolution rows) to a long edge of 2048, in both
// modes. Counters: the decode's own memory estimate (report peakBytes), the
// process's peak resident size after the runs, and the stage timings of the
// last run.
//
//   AreaPlannedLanczos2048  Lanczos-4 rows and columns
//   AreaPlannedArea2048     area averaging
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include "engine/input/area_planned_decode.h"
#include "engine/input/frame_source_context.h"
#include "engine/input/raw_decode_records.h"
#include "tests/support/synthetic_dng_writer.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kTarget = 2048;

struct Capture {
  std::filesystem::path folder;
  std::string path;

  Capture() {
    folder = std::filesystem::temp_directory_path() / ("area-planned-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    vell::testing::SyntheticDngOptions options;
    options.layout = vell::testing::SyntheticLayout::kBayerRggb;
    options.width = kWidth;
    options.height = kHeight;
    options.whiteLevel = 16383;
    options.blackLevels = {512.0};
    options.rowsPerStrip = 256;
    path = (folder / "bayer.dng").string();
    if (!vell::testing::WriteSyntheticDng(path, options)) path.clear();
  }
  ~Capture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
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

BENCHMARK(AreaPlannedLanczos2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AreaPlannedArea2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
