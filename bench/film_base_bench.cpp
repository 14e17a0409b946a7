// Film-base statistics and capture match.
//
// - BM_FilmBaseStatistics/<long edge>: ComputeFilmBaseStatistics on a
//   negative frame with a rebate of film base and light openings along its
//   top and bottom, at 6000 (24 megapixels, the whole frame the per-frame
//   film base hands it) and at the analysis long edges 2048 and 512.
// - BM_SobelAndComponentsReference/<long edge>: the reference beside it on
//   the same frame: the luminance plane, one cv::Sobel magnitude and one
//   cv::connectedComponentsWithStats of the flat pixels.
// - BM_DetectFilmBase/<mode>: DetectFilmBase end to end on a 24-megapixel
//   Bayer DNG of the same scene written once to a temporary folder
//   (decode, working-size reduction, colour matrix, mask, medians); mode 1
//   measures the light, mode 2 the film base.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/program_thread_settings.h"
#include "engine/film/analysis/capture_match.h"
#include "engine/film/analysis/film_base_statistics.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace {

cv::Size SizeFor(int longEdge) { return {longEdge, longEdge * 2 / 3}; }

// Transmittance: a dense, busy picture, a rebate of flat orange base 1/12
// of the height at top and bottom, and openings cut into each rebate.
cv::Mat NegativeFrame(int longEdge) {
  const cv::Size size = SizeFor(longEdge);
  cv::Mat image(size, CV_32FC3);
  const int rebate = size.height / 12;
  const int pitch = std::max(size.width / 16, 8);
  cv::RNG rng(5);
  for (int y = 0; y < size.height; ++y) {
    auto* row = image.ptr<cv::Vec3f>(y);
    const bool inRebate = y < rebate || y >= size.height - rebate;
    const bool openingRow = inRebate && (y % rebate) > rebate / 4 && (y % rebate) < 3 * rebate / 4;
    for (int x = 0; x < size.width; ++x) {
      if (openingRow && (x % pitch) > pitch / 4 && (x % pitch) < 3 * pitch / 4) {
        row[x] = cv::Vec3f(1.0f, 1.0f, 1.0f);
        continue;
      }
      const float grain = static_cast<float>(rng.uniform(-0.01, 0.01));
      if (inRebate) {
        row[x] = cv::Vec3f(0.7f, 0.5f, 0.3f) * (1.0f + grain);
        continue;
      }
      const double u = static_cast<double>(x) / size.width;
      const double v = static_cast<double>(y) / size.height;
      const double scene = 0.04 + 0.1 * (0.5 + 0.5 * std::sin(11.0 * u + 7.0 * v)) * u;
      row[x] = cv::Vec3f(static_cast<float>(scene * 1.6), static_cast<float>(scene * 1.1), static_cast<float>(scene)) *
               (1.0f + 10.0f * grain);
    }
  }
  return image;
}

const cv::Mat& Frame(int longEdge) {
  static std::map<int, cv::Mat> frames;
  auto found = frames.find(longEdge);
  if (found == frames.end()) found = frames.emplace(longEdge, NegativeFrame(longEdge)).first;
  return found->second;
}

void BM_FilmBaseStatistics(benchmark::State& state) {
  const cv::Mat& frame = Frame(static_cast<int>(state.range(0)));
  const vell::FilmAnalysisSettings settings;
  bool clean = false;
  for (auto _ : state) {
    const vell::FilmBaseStatistics stats = vell::ComputeFilmBaseStatistics(frame, settings);
    clean = stats.clean;
    benchmark::DoNotOptimize(stats.baseDensity);
  }
  state.counters["clean"] = clean ? 1 : 0;
  state.counters["megapixels"] = static_cast<double>(frame.total()) / 1e6;
}
BENCHMARK(BM_FilmBaseStatistics)->Arg(512)->Arg(2048)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SobelAndComponentsReference(benchmark::State& state) {
  const cv::Mat& frame = Frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    cv::Mat luminance, gx, gy, magnitude, flat, labels, stats, centroids;
    cv::cvtColor(frame, luminance, cv::COLOR_RGB2GRAY);
    cv::Sobel(luminance, gx, CV_32F, 1, 0, 3);
    cv::Sobel(luminance, gy, CV_32F, 0, 1, 3);
    cv::magnitude(gx, gy, magnitude);
    cv::compare(magnitude, 0.01, flat, cv::CMP_LE);
    const int count = cv::connectedComponentsWithStats(flat, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_SobelAndComponentsReference)
    ->Arg(512)
    ->Arg(2048)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A 24-megapixel Bayer DNG of the 6000-pixel frame, written once.
const std::string& CapturePath() {
  static const std::string path = [] {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "film_base_bench";
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "capture.dng").string();
    const cv::Mat& frame = Frame(6000);
    vell::testing::SyntheticDngOptions options;
    options.layout = vell::testing::SyntheticLayout::kBayerRggb;
    options.width = frame.cols;
    options.height = frame.rows;
    std::vector<std::uint16_t> rgb(frame.total() * 3);
    const double black = 256.0, white = 16383.0;
    std::size_t i = 0;
    for (int y = 0; y < frame.rows; ++y) {
      const auto* row = frame.ptr<cv::Vec3f>(y);
      for (int x = 0; x < frame.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          rgb[i++] = static_cast<std::uint16_t>(black + 0.9 * std::min(row[x][c], 1.0f) * (white - black));
        }
      }
    }
    options.samples = vell::testing::MosaicFromRgb(options, rgb);
    std::string error;
    if (!vell::testing::WriteSyntheticDng(file, options, &error)) return std::string();
    return file;
  }();
  return path;
}

void BM_DetectFilmBase(benchmark::State& state) {
  const std::string& path = CapturePath();
  if (path.empty()) {
    state.SkipWithError("the synthetic DNG could not be written");
    return;
  }
  const vell::CcmMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool ok = false;
  for (auto _ : state) {
    const vell::CaptureMatchResult result =
        vell::DetectFilmBase(path, static_cast<int>(state.range(0)), identity, {}, vell::FlatFieldBinding{});
    ok = result.ok;
    benchmark::DoNotOptimize(result.gain);
  }
  state.counters["ok"] = ok ? 1 : 0;
}
BENCHMARK(BM_DetectFilmBase)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
