// DecodeInputImage end to end: a synthetic 24-megapixel 14-bit Bayer DNG
// through the camera RAW route (open, unpack, the program's own development
// into linear Rec. 2020), a 6000 x 4000 16-bit RGB TIFF scan through the
// regular route (without a profile, so taken as sRGB, and with an embedded
// Adobe RGB (1998)-like profile), and LibRaw's own processing of the same DNG with the
// settings of "dcraw_emu -4 -T" (16 bits, linear gamma, no auto-brightness;
// the TIFF write itself is left out). Open and unpack are inside the timed
// region for every case.
//
// The TIFF cases measure the CPU time of the whole process, so that work
// spread over helper threads shows.
//
// Counters: "peak_MiB" is the process's peak resident memory (VmHWM) during
// the case, after the kernel's peak counter was reset at its start (when
// the kernel allows it); "report_peak_MiB" is the decoder's own estimate.
//
// KESTRINE_BENCH_INPUT names a further file to decode the same way.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lcms2.h>
#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "bench/bench_captures.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/raw_decode_records.h"
#include "tests/support/engine/image_fixtures.h"
#include "bench/bench_resident_memory.h"
#include "bench/program_thread_settings.h"

namespace {

constexpr int kWidth = vell::bench::kCaptureWidth;
constexpr int kHeight = vell::bench::kCaptureHeight;

// Adobe RGB (1998) primaries with a pure 563/256 gamma.
std::vector<std::uint8_t> AdobeLikeProfile() {
  const cmsCIExyY white = {0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
  if (gamma) cmsFreeToneCurve(gamma);
  std::vector<std::uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

struct Inputs {
  vell::bench::BenchFolder folder{"input-decode-bench"};
  std::string dng;
  std::string tiff;
  std::string tiffIcc;

  Inputs() {
    dng = vell::bench::WriteBenchDng(folder, vell::testing::SyntheticLayout::kBayerRggb, "bayer24.dng");
    cv::Mat scan(kHeight, kWidth, CV_16UC3);
    cv::randu(scan, cv::Scalar::all(2000), cv::Scalar::all(60000));
    vell::testing::TiffSpec spec;
    spec.rowsPerStrip = 64;
    tiff = (folder.path() / "scan16.tif").string();
    if (!vell::testing::WriteTiff(tiff, scan, spec)) tiff.clear();
    spec.writeIcc = true;
    spec.icc = AdobeLikeProfile();
    tiffIcc = (folder.path() / "scan16_icc.tif").string();
    if (spec.icc.empty() || !vell::testing::WriteTiff(tiffIcc, scan, spec)) tiffIcc.clear();
  }
};

const Inputs& Files() {
  static const Inputs inputs;
  return inputs;
}

void DecodeFile(benchmark::State& state, const std::string& path, bool halfSize) {
  if (path.empty()) {
    state.SkipWithError("input was not written");
    return;
  }
  const bool reset = vell::bench::ResetPeakResident();
  std::uint64_t reportPeak = 0;
  double pixels = 0.0;
  for (auto _ : state) {
    vell::InputDecodeReport report;
    vell::DecodedInputImage decoded = vell::DecodeInputImage(path, nullptr, 0, halfSize, &report, nullptr, nullptr,
                                                             nullptr, std::nullopt, nullptr, nullptr);
    if (decoded.image.empty()) {
      state.SkipWithError(("decode failed: " + report.reason).c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded.image.data);
    reportPeak = std::max(reportPeak, report.peakBytes);
    pixels = static_cast<double>(decoded.image.total());
  }
  state.counters["peak_MiB"] = vell::bench::ProcStatusMiB("VmHWM");
  state.counters["peak_reset"] = reset ? 1 : 0;
  state.counters["report_peak_MiB"] = static_cast<double>(reportPeak) / (1024.0 * 1024.0);
  state.counters["out_MP"] = pixels / 1e6;
}

void BM_DecodeInputRawRouteDng(benchmark::State& state) { DecodeFile(state, Files().dng, state.range(0) != 0); }
void BM_DecodeInputTiffScan(benchmark::State& state) { DecodeFile(state, Files().tiff, false); }
void BM_DecodeInputTiffScanIcc(benchmark::State& state) { DecodeFile(state, Files().tiffIcc, false); }

// LibRaw's own processing as "dcraw_emu -4 -T" runs it.
void BM_LibRawDcrawEmu4(benchmark::State& state) {
  const std::string& path = Files().dng;
  const bool reset = vell::bench::ResetPeakResident();
  for (auto _ : state) {
    LibRaw processor(0);
    processor.imgdata.params.output_bps = 16;
    processor.imgdata.params.gamm[0] = 1.0;
    processor.imgdata.params.gamm[1] = 1.0;
    processor.imgdata.params.no_auto_bright = 1;
    if (processor.open_file(path.c_str()) != LIBRAW_SUCCESS || processor.unpack() != LIBRAW_SUCCESS ||
        processor.dcraw_process() != LIBRAW_SUCCESS) {
      state.SkipWithError("LibRaw failed on the synthetic DNG");
      return;
    }
    int error = 0;
    libraw_processed_image_t* image = processor.dcraw_make_mem_image(&error);
    benchmark::DoNotOptimize(image);
    LibRaw::dcraw_clear_mem(image);
    processor.recycle();
  }
  state.counters["peak_MiB"] = vell::bench::ProcStatusMiB("VmHWM");
  state.counters["peak_reset"] = reset ? 1 : 0;
}

BENCHMARK(BM_DecodeInputRawRouteDng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DecodeInputTiffScan)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeInputTiffScanIcc)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_LibRawDcrawEmu4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A real capture named by the environment, full and half size.
const bool kUserInputRegistered = [] {
  const char* path = std::getenv("KESTRINE_BENCH_INPUT");
  if (path == nullptr || *path == '\0') return false;
  const std::string file = path;
  for (const bool half : {false, true}) {
    benchmark::RegisterBenchmark(half ? "BM_DecodeInputUserFile/half" : "BM_DecodeInputUserFile/full",
                                 [file, half](benchmark::State& state) { DecodeFile(state, file, half); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
