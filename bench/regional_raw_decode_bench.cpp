// Regional reads of a 24-megapixel synthetic Bayer DNG (6000 x 4000, 14-bit)
// next to one whole decode of the same file through the full-sensor path.
// OpenCV runs single-threaded, as in the program; both paths spread their
// demosaic tiles over the batch runner.
//
//   WholeDecode          open, unpack and decode the whole frame
//   OpenRegionalDecoder  open, unpack and set up the regional decoder
//   OneRegion1024        one 1024 x 1024 rectangle of an opened decoder
//   FrameByRegions1024   the whole frame as 1024 x 1024 rectangles (edge
//                        rectangles smaller) of an opened decoder
#include <benchmark/benchmark.h>

#include <filesystem>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <string>
#include <unistd.h>

#include "bench/bench_captures.h"
#include "engine/input/raw/decoded_raw_image.h"
#include "engine/input/raw_routes/full_sensor_decode.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/raw_routes/regional_raw_decoder.h"
#include "bench/program_thread_settings.h"

namespace {

constexpr int kWidth = vell::bench::kCaptureWidth;
constexpr int kHeight = vell::bench::kCaptureHeight;
constexpr int kRegion = 1024;

struct Capture {
  vell::bench::BenchFolder folder{"regional-raw-bench"};
  std::string path;

  Capture() {
    path = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kBayerRggb, "bayer.dng");
  }
};

const Capture& File() {
  static const Capture capture;
  return capture;
}

void WholeDecode(benchmark::State& state) {
  for (auto _ : state) {
    vell::VellLibRaw processor;
    std::string reason;
    if (vell::OpenLibRawFile(processor, File().path, &reason, false) != 0) {
      state.SkipWithError("synthetic capture did not open");
      break;
    }
    vell::DecodedRawImage result;
    vell::DecodeFullBayer(result, processor, 0, 8, nullptr, nullptr, nullptr, false, nullptr, nullptr);
    if (result.image.empty()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(result.image.data);
  }
}
BENCHMARK(WholeDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenRegionalDecoder(benchmark::State& state) {
  for (auto _ : state) {
    std::string reason;
    auto decoder = vell::OpenRegionalRawDecoder(File().path, &reason, nullptr, nullptr, nullptr);
    if (!decoder) {
      state.SkipWithError(reason.c_str());
      break;
    }
    benchmark::DoNotOptimize(decoder.get());
  }
}
BENCHMARK(OpenRegionalDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

std::unique_ptr<vell::RegionalRawDecoder> OpenedDecoder(benchmark::State& state) {
  std::string reason;
  auto decoder = vell::OpenRegionalRawDecoder(File().path, &reason, nullptr, nullptr, nullptr);
  if (!decoder) state.SkipWithError(reason.c_str());
  return decoder;
}

void OneRegion1024(benchmark::State& state) {
  auto decoder = OpenedDecoder(state);
  if (!decoder) return;
  const cv::Rect rect(2500, 1500, kRegion, kRegion);
  for (auto _ : state) {
    cv::Mat region;
    std::string reason;
    if (!vell::RegionalDemosaic(*decoder, rect, &region, &reason)) {
      state.SkipWithError(reason.c_str());
      break;
    }
    benchmark::DoNotOptimize(region.data);
  }
  state.counters["MP_per_s"] = benchmark::Counter(kRegion * kRegion / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(OneRegion1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void FrameByRegions1024(benchmark::State& state) {
  auto decoder = OpenedDecoder(state);
  if (!decoder) return;
  for (auto _ : state) {
    for (int y = 0; y < kHeight; y += kRegion) {
      for (int x = 0; x < kWidth; x += kRegion) {
        const cv::Rect rect(x, y, std::min(kRegion, kWidth - x), std::min(kRegion, kHeight - y));
        cv::Mat region;
        std::string reason;
        if (!vell::RegionalDemosaic(*decoder, rect, &region, &reason)) {
          state.SkipWithError(reason.c_str());
          return;
        }
        benchmark::DoNotOptimize(region.data);
      }
    }
  }
  state.counters["MP_per_s"] = benchmark::Counter(kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(FrameByRegions1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
