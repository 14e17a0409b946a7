// The conversion quality program: synthetic negative rolls of known scenes
// converted as the program converts a roll, with no picks, and scored
// against the scene.
//
// Usage:
//   bench_film_conversion_quality [options] [benchmark options]
//     --capture=WxH        capture size of the synthetic frames (1200x800;
//                          6000x4000 is 24 megapixels)
//     --analysis-edge=N    analysis long edge in pixels (512; repeat the
//                          option for several, e.g. 512 and 2048)
//     --holdouts=N         seeded random stocks scored beside the named ones (2)
//     --seed=N             grain and camera noise seed (1)
//     --roll=NAME          only this roll (repeat for several; names below)
//     --rolls=DIR          write the synthetic rolls there and keep them
//                          (default: a temporary folder, removed at the end)
//     --outside=DIR        convert every camera RAW or DNG file of DIR as one
//                          roll instead of the synthetic rolls; positives go
//                          to --out (default DIR/positives) as 16-bit TIFFs
//                          (linear Rec. 709 primaries, D65, ICC profile)
//                          with one JSON line per frame in conversions.jsonl
//     --truth=FILE         ground truth of the outside roll (the format of
//                          tests/support/engine/film_sim/ground_truth_file.h);
//                          with it the outside roll is scored too
//   Benchmark options (--benchmark_filter=... and so on) go to Google
//   Benchmark.
//
// What it prints: for each analysis edge, one table row per conversion and
// roll. Rolls: each named stock (amber, coral, slate: six frames from -1.5 EV
// to +2 EV), the hold-out stocks (random_N), the black-and-white stock
// (silver) and the 36-frame roll of mixed exposures and scenes (mixed36,
// amber). Conversions:
//   scene           the scene's own ACEScg through the scoring chain (proves
//                   the chain: every figure should be about 0)
//   naive           density above the crop's base, each channel stretched on
//                   its own over two decades (the starting line)
//   oracle_channel  each channel's density through its own monotone curve
//                   calibrated on the frame's true neutral ramp, rendered
//                   through the film response apply, the frame's auto
//                   exposure and ADX10 -> ACEScg: the bound of any
//                   per-channel model
//   oracle_matrix   the same after a 3x3 matrix in density space fitted to
//                   the frame's true patches (what undoing dye
//                   cross-absorption adds)
//   roll_plan       the program's roll road: FitPerFrameModel mode 0 on all
//                   cores, FitRollModel, the CPU roll apply with the frame's
//                   auto exposure, ADX10 -> ACEScg
//   dual_anchor     the dual-anchor model on the same frame statistics as
//                   roll_plan (the roll's base and bright densities), the
//                   same apply
//   frame_plan      FitPerFrameModel mode 1 per frame, the CPU per-frame
//                   apply with the frame's auto exposure, ADX10 -> ACEScg
// A conversion that cannot run shows its reason (a fit's reason code) in
// place of figures. Figures, over the roll's frames, after one exposure
// scale per frame that puts the mid-grey patch at its reference luminance:
//   dE_mean dE_p90  colour-only CIEDE2000 of the 24 chart patches (the
//                   converted L* replaced by the reference L*)
//   ramp_C          mean C* of the 12 neutral ramp steps
//   grey_da grey_db spread (max - min) of the mid-grey patch's a* and b*
//                   across the roll
//   hue_mean hue_max colour-only CIEDE2000 of the 12-hue sweep
//   L_err           mean |L* error| of the ramp (the black-and-white figure)
//   per_EV          mean chart dE per exposure, "ev:dE" pairs
// After each edge's table, the light mask of every roll: the share of the
// capture's bare-light pixels (gap and sprocket holes) it misses and of the
// film pixels it takes for light, away from the openings' edges.
// Then the benchmarks: BM_ConvertRoll/<conversion>/<roll>/<edge> times the
// conversion of the roll's analysis images (decode and crop excluded) and
// carries the figures as counters (dE_mean, dE_p90, ramp_C, grey_da,
// grey_db, hue_mean, hue_max, L_err, ms_per_frame); a conversion that cannot
// run is skipped with its reason. BM_DecodeAndCrop/<edge> times the decode,
// crop and analysis resize of one frame of the mixed roll.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <opencv2/core.hpp>

#include "bench/program_thread_settings.h"
#include "engine/color/icc/lcms_handles.h"
#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/compute/cpu_film_apply.h"
#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/analysis/frame_crop.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/fit/film_fit_backend.h"
#include "engine/film/fit/film_fitting_core.h"
#include "engine/input/input_decode.h"
#include "foundation/threads/parallel_rows.h"
#include "tests/support/engine/film_sim/conversion_scoring.h"
#include "tests/support/engine/film_sim/ground_truth_file.h"
#include "tests/support/engine/film_sim/negative_roll.h"
#include "tests/support/engine/image_fixtures.h"

namespace {

namespace fs = vell::testing::film_sim;
using vell::testing::film_sim::Vec3;

struct ProgramOptions {
  int captureWidth = 1200;
  int captureHeight = 800;
  std::vector<int> analysisEdges;
  int holdouts = 2;
  std::uint64_t seed = 1;
  std::vector<std::string> only;  // roll names; empty: every roll
  std::filesystem::path rolls;
  std::filesystem::path outside;
  std::filesystem::path out;
  std::filesystem::path truth;
};

// One frame ready for conversion: its truth and its analysis image (the
// decoded capture cropped by the frame's insets, inner and normalised, at
// the analysis long edge).
struct PreparedFrame {
  fs::FrameTruth truth;
  cv::Mat analysis;
};

struct PreparedRoll {
  std::string name;
  bool monochrome = false;
  bool scored = true;  // false: an outside roll without ground truth
  std::vector<PreparedFrame> frames;
  std::vector<cv::Mat> scenes;  // the scene's own ACEScg per frame (synthetic rolls)
  std::string reason;           // why the roll could not be prepared
};

// What a conversion gives for a roll: one ACEScg positive per frame, or the
// reason it could not run.
struct Converted {
  std::vector<cv::Mat> positives;
  std::string reason;
};

using Conversion = std::function<Converted(const PreparedRoll&)>;

// ---------------------------------------------------------------------------
// The road shared by every conversion.

// A conversion of the program's OCIO configuration; null when it cannot be
// built (main checks before anything converts).
std::shared_ptr<const vell::OcioTransform> ColorSpaceConversion(const char* source, const char* destination) {
  try {
    return vell::CreateOcioColorSpaceTransform(std::string(vell::kEmbeddedOcioConfigPath), source, destination);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "OCIO %s -> %s: %s\n", source, destination, e.what());
    return nullptr;
  }
}

const std::shared_ptr<const vell::OcioTransform>& AdxToAcesCg() {
  static const std::shared_ptr<const vell::OcioTransform> t = ColorSpaceConversion("ADX10", "ACEScg");
  return t;
}

const std::shared_ptr<const vell::OcioTransform>& AcesCgToAdx() {
  static const std::shared_ptr<const vell::OcioTransform> t = ColorSpaceConversion("ACEScg", "ADX10");
  return t;
}

// Normalised codes with the frame's auto exposure applied, to ACEScg.
cv::Mat CodesToAcesCg(cv::Mat codes, const vell::FilmAnalysisSettings& settings, bool applyAutoExposure) {
  if (applyAutoExposure) {
    const vell::AeResult ae = vell::EstimateFrameAutoExposure(codes, settings);
    vell::ApplyAeAffineInPlace(codes, ae.aePMin, ae.aeGain);
  }
  vell::ApplyOcioCpuInPlace(AdxToAcesCg()->cpuProcessor, codes);
  return codes;
}

cv::Mat DensityOf(const cv::Mat& transmittance) {
  vell::EncodedImage encoded{transmittance.clone(), 0};
  vell::TransmittanceToDensityInPlace(encoded);
  return encoded.image;
}

// ---------------------------------------------------------------------------
// Reference conversions.

Converted SceneConversion(const PreparedRoll& roll) {
  Converted c;
  if (roll.scenes.size() != roll.frames.size()) {
    c.reason = "no_scene";
    return c;
  }
  c.positives = roll.scenes;
  return c;
}

Converted NaiveRollConversion(const PreparedRoll& roll) {
  Converted c;
  for (const PreparedFrame& f : roll.frames) c.positives.push_back(fs::NaiveConversion(f.analysis));
  return c;
}

// Per-channel monotone curves from density to exposure (codes), calibrated
// on the true neutral ramp, optionally after a 3x3 density matrix fitted to
// the true patches.
class OracleConversion {
 public:
  explicit OracleConversion(bool withMatrix) : withMatrix_(withMatrix) {}

  Converted operator()(const PreparedRoll& roll) const {
    Converted c;
    if (!roll.scored) {
      c.reason = "no_ground_truth";
      return c;
    }
    if (withMatrix_ && roll.monochrome) {
      c.reason = "monochrome";
      return c;
    }
    for (const PreparedFrame& f : roll.frames) {
      std::string reason;
      cv::Mat positive = ConvertFrame(f, &reason);
      if (positive.empty()) {
        c.positives.clear();
        c.reason = reason;
        return c;
      }
      c.positives.push_back(positive);
    }
    return c;
  }

 private:
  // Target codes (normalised) of ACEScg colours, through the inverse of
  // ADX10 -> ACEScg.
  static std::vector<Vec3> TargetCodes(const std::vector<Vec3>& acesCg) {
    cv::Mat m(1, static_cast<int>(acesCg.size()), CV_32FC3);
    for (int i = 0; i < m.cols; ++i) {
      m.at<cv::Vec3f>(0, i) = cv::Vec3f(float(acesCg[i][0]), float(acesCg[i][1]), float(acesCg[i][2]));
    }
    vell::ApplyOcioCpuInPlace(AcesCgToAdx()->cpuProcessor, m);
    std::vector<Vec3> out;
    for (int i = 0; i < m.cols; ++i) {
      const cv::Vec3f v = m.at<cv::Vec3f>(0, i);
      out.push_back({v[0], v[1], v[2]});
    }
    return out;
  }

  // The curve of each channel through (ramp density, ramp exposure), kept
  // strictly ascending in both.
  static vell::DensityResponseCurve Calibrate(const std::vector<Vec3>& density, const std::vector<Vec3>& codes,
                                              const vell::FilmAnalysisSettings& settings) {
    vell::DensityResponseCurve curve;
    curve.responseModelVersion = 5;
    curve.exposureAxisLow = 0.0f;
    curve.exposureAxisHigh = 1.0f;
    std::vector<float>* knots[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
    std::vector<float>* values[3] = {&curve.xR, &curve.xG, &curve.xB};
    for (int ch = 0; ch < 3; ++ch) {
      std::vector<std::pair<double, double>> points;
      for (std::size_t i = 0; i < density.size(); ++i) {
        const double e = (codes[i][ch] * 1023.0 - settings.adx10Offset) / settings.adx10Scale;
        points.emplace_back(density[i][ch], e);
      }
      std::sort(points.begin(), points.end());
      for (const auto& [d, e] : points) {
        if (!knots[ch]->empty() && (d <= knots[ch]->back() + 1e-5 || e <= values[ch]->back())) continue;
        knots[ch]->push_back(static_cast<float>(d));
        values[ch]->push_back(static_cast<float>(e));
      }
    }
    return curve;
  }

  cv::Mat ConvertFrame(const PreparedFrame& frame, std::string* reason) const {
    const vell::FilmAnalysisSettings settings;
    const fs::FrameTruth& truth = frame.truth;
    cv::Mat density = DensityOf(frame.analysis);
    const std::vector<Vec3> patchDensity = fs::SamplePatches(density, truth);
    std::vector<Vec3> targets;
    for (const fs::PatchTruth& p : truth.patches) targets.push_back(p.acesCg);
    const std::vector<Vec3> targetCodes = TargetCodes(targets);
    std::vector<std::size_t> ramp, fitted;
    for (std::size_t i = 0; i < truth.patches.size(); ++i) {
      if (!std::isfinite(patchDensity[i][0])) {
        *reason = "patch_not_sampled";
        return {};
      }
      if (truth.patches[i].kind == fs::PatchKind::kRamp) ramp.push_back(i);
      if (truth.patches[i].kind != fs::PatchKind::kHue) fitted.push_back(i);
    }
    if (ramp.size() < 2) {
      *reason = "no_neutral_ramp";
      return {};
    }
    const Vec3 centre = patchDensity[static_cast<std::size_t>(truth.midGreyPatch)];
    fs::Mat3 matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto transformed = [&](const Vec3& d) {
      const Vec3 r = fs::Multiply(matrix, Vec3{d[0] - centre[0], d[1] - centre[1], d[2] - centre[2]});
      return Vec3{r[0] + centre[0], r[1] + centre[1], r[2] + centre[2]};
    };
    auto calibrate = [&] {
      std::vector<Vec3> d, t;
      for (std::size_t i : ramp) {
        d.push_back(transformed(patchDensity[i]));
        t.push_back(targetCodes[i]);
      }
      return Calibrate(d, t, settings);
    };
    vell::DensityResponseCurve curve = calibrate();
    if (withMatrix_) {
      for (int round = 0; round < 4; ++round) {
        // Target densities: the curves' inverse at each patch's target code.
        const std::vector<float>* knots[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
        const std::vector<float>* values[3] = {&curve.xR, &curve.xG, &curve.xB};
        fs::Mat3 next{};
        for (int ch = 0; ch < 3; ++ch) {
          double ata[9] = {}, atb[3] = {};
          const auto [lowest, highest] = std::minmax_element(values[ch]->begin(), values[ch]->end());
          for (std::size_t i : fitted) {
            const double e = (targetCodes[i][ch] * 1023.0 - settings.adx10Offset) / settings.adx10Scale;
            // Only targets the ramp spans: outside it the curve's inverse
            // is an extrapolation.
            if (e < *lowest || e > *highest) continue;
            const double target = vell::LookupResponseCurve(*values[ch], *knots[ch], e) - centre[ch];
            const Vec3 d{patchDensity[i][0] - centre[0], patchDensity[i][1] - centre[1],
                         patchDensity[i][2] - centre[2]};
            for (int a = 0; a < 3; ++a) {
              for (int b = 0; b < 3; ++b) ata[a * 3 + b] += d[a] * d[b];
              atb[a] += d[a] * target;
            }
          }
          fs::Mat3 a{}, inverse{};
          std::copy(std::begin(ata), std::end(ata), a.begin());
          if (!fs::Invert(a, &inverse)) {
            *reason = "density_matrix_singular";
            return {};
          }
          const Vec3 row = fs::Multiply(inverse, Vec3{atb[0], atb[1], atb[2]});
          for (int k = 0; k < 3; ++k) next[ch * 3 + k] = row[k];
        }
        matrix = next;
        curve = calibrate();
      }
      density.forEach<cv::Vec3f>([&](cv::Vec3f& v, const int*) {
        const Vec3 r = transformed(Vec3{v[0], v[1], v[2]});
        v = cv::Vec3f(float(r[0]), float(r[1]), float(r[2]));
      });
    }
    cv::Mat codes = vell::ApplyFilmResponseCpu(density, vell::RollFrameProfile{}, curve, settings);
    return CodesToAcesCg(codes, settings, true);
  }

  bool withMatrix_ = false;
};

// ---------------------------------------------------------------------------
// The program's roads. The per-frame request and result grow with the fits;
// whatever fields exist are filled and read.

template <typename Request>
void FillPerFrameRequest(Request& request, std::uint32_t mode, const cv::Mat& analysis,
                         const vell::FilmAnalysisSettings& settings) {
  if constexpr (requires { request.mode; }) request.mode = mode;
  if constexpr (requires { request.analysisImage; }) request.analysisImage = analysis;
  if constexpr (requires { request.settings; }) request.settings = settings;
  (void)request;
  (void)mode;
  (void)analysis;
  (void)settings;
}

template <typename Result>
cv::Mat PerFrameCodes(const Result& result, const cv::Mat& analysis) {
  if constexpr (requires { result.params; }) {
    return vell::ApplyPerFrameFilmCpu(analysis, result.params, nullptr, 0, nullptr, nullptr);
  } else {
    (void)result;
    (void)analysis;
    return {};
  }
}

// The frames' statistics as the roll plan gathers them (FitPerFrameModel
// mode 0 on all cores); empty with the reason when one fails.
std::vector<vell::RollFrameStat> FrameStatistics(vell::CpuFilmFitBackend& backend, const PreparedRoll& roll,
                                                 std::string* reason) {
  const vell::FilmAnalysisSettings settings;
  const vell::EngineCallHooks hooks;
  const int n = static_cast<int>(roll.frames.size());
  std::vector<vell::PerFrameFitResult> stats(static_cast<std::size_t>(n));
  vell::ParallelRows(n, n, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      vell::PerFrameFitRequest request;
      FillPerFrameRequest(request, 0, roll.frames[static_cast<std::size_t>(i)].analysis, settings);
      stats[static_cast<std::size_t>(i)] = backend.FitPerFrameModel(request, hooks);
    }
  });
  std::vector<vell::RollFrameStat> frames;
  for (const vell::PerFrameFitResult& s : stats) {
    if (!s.ok) {
      *reason = s.reason.empty() ? "per_frame_statistics_failed" : s.reason;
      return {};
    }
    frames.push_back(s.frameStat);
  }
  return frames;
}

// A roll model through the CPU roll apply with each frame's auto exposure.
Converted ApplyRollModel(const PreparedRoll& roll, const vell::RollFilmModel& model) {
  Converted c;
  const vell::FilmAnalysisSettings settings;
  for (std::size_t f = 0; f < roll.frames.size(); ++f) {
    const vell::RollFrameProfile profile = f < model.profiles.size() ? model.profiles[f] : vell::RollFrameProfile{};
    cv::Mat codes = vell::ApplyRollFilmCpu(roll.frames[f].analysis, profile, vell::FrameResponseCurve(model, f),
                                           vell::AeResult{}, settings, nullptr, vell::FilmApplyOptions{}, nullptr,
                                           nullptr);
    if (codes.empty()) {
      c.positives.clear();
      c.reason = "roll_apply_failed";
      return c;
    }
    c.positives.push_back(CodesToAcesCg(codes, settings, true));
  }
  return c;
}

Converted RollPlanConversion(const PreparedRoll& roll) {
  Converted c;
  vell::CpuFilmFitBackend backend;
  vell::RollFitRequest request;
  request.frames = FrameStatistics(backend, roll, &c.reason);
  if (request.frames.empty()) return c;
  const vell::FilmFitResult fit = backend.FitRollModel(request, vell::EngineCallHooks{});
  if (!fit.ok) {
    c.reason = fit.reason.empty() ? "roll_fit_failed" : fit.reason;
    return c;
  }
  return ApplyRollModel(roll, fit.model);
}

// The dual-anchor model on the same frame statistics (the roll's base and
// bright densities joined on one exposure axis): what the roll fit is
// compared with.
Converted DualAnchorConversion(const PreparedRoll& roll) {
  Converted c;
  vell::CpuFilmFitBackend backend;
  vell::AnchorFitRequest request;
  request.frames = FrameStatistics(backend, roll, &c.reason);
  if (request.frames.empty()) return c;
  request.statistics.tailPercentile = 5.0;
  request.statistics.framePercentile = 50.0;
  const vell::FilmFitResult fit = backend.FitDualAnchorModel(request, vell::EngineCallHooks{});
  if (!fit.ok) {
    c.reason = fit.reason.empty() ? "dual_anchor_failed" : fit.reason;
    return c;
  }
  return ApplyRollModel(roll, fit.model);
}

Converted FramePlanConversion(const PreparedRoll& roll) {
  Converted c;
  const vell::FilmAnalysisSettings settings;
  vell::CpuFilmFitBackend backend;
  const vell::EngineCallHooks hooks;
  for (const PreparedFrame& f : roll.frames) {
    vell::PerFrameFitRequest request;
    FillPerFrameRequest(request, 1, f.analysis, settings);
    const vell::PerFrameFitResult result = backend.FitPerFrameModel(request, hooks);
    if (!result.ok) {
      c.positives.clear();
      c.reason = result.reason.empty() ? "per_frame_fit_failed" : result.reason;
      return c;
    }
    cv::Mat codes = PerFrameCodes(result, f.analysis);
    if (codes.empty()) {
      c.positives.clear();
      c.reason = "per_frame_apply_failed";
      return c;
    }
    c.positives.push_back(CodesToAcesCg(codes, settings, true));
  }
  return c;
}

const std::vector<std::pair<std::string, Conversion>>& Conversions() {
  static const std::vector<std::pair<std::string, Conversion>> conversions{
      {"scene", SceneConversion},
      {"naive", NaiveRollConversion},
      {"oracle_channel", OracleConversion(false)},
      {"oracle_matrix", OracleConversion(true)},
      {"roll_plan", RollPlanConversion},
      {"dual_anchor", DualAnchorConversion},
      {"frame_plan", FramePlanConversion},
  };
  return conversions;
}

// ---------------------------------------------------------------------------
// Preparing rolls.

cv::Mat PrepareAnalysis(const std::filesystem::path& path, const fs::CropInsets& crop, int edge,
                        std::string* reason) {
  vell::InputDecodeReport report;
  const cv::Mat decoded = vell::DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr,
                                                 std::nullopt, nullptr, nullptr)
                              .image;
  if (decoded.empty()) {
    *reason = report.reason.empty() ? "decode_failed" : report.reason;
    return {};
  }
  const cv::Mat cropped =
      vell::CropFrameByMargins(decoded, true, true, crop.top, crop.bottom, crop.left, crop.right, 0.0f);
  if (cropped.empty()) {
    *reason = "empty_crop";
    return {};
  }
  return vell::FitAnalysisImage(cropped, edge, edge);
}

PreparedRoll PrepareRoll(const std::string& name, const fs::RollSpec* spec, const std::filesystem::path& folder,
                         const fs::RollTruth& truth, int edge) {
  PreparedRoll roll;
  roll.name = name;
  roll.monochrome = truth.monochrome;
  for (std::size_t i = 0; i < truth.frames.size(); ++i) {
    PreparedFrame frame;
    frame.truth = truth.frames[i];
    frame.analysis = PrepareAnalysis(folder / frame.truth.file, frame.truth.crop, edge, &roll.reason);
    if (frame.analysis.empty()) return roll;
    if (spec != nullptr) {
      roll.scenes.push_back(
          fs::RenderSceneAcesCg(*spec, static_cast<int>(i), frame.analysis.cols, frame.analysis.rows));
    }
    roll.frames.push_back(std::move(frame));
  }
  return roll;
}

struct RowResult {
  std::string conversion;
  std::string roll;
  int edge = 0;
  std::string reason;
  fs::RollFigures figures;
  double msPerFrame = 0.0;
};

fs::RollFigures Score(const PreparedRoll& roll, const Converted& converted) {
  std::vector<fs::FrameScore> scores;
  for (std::size_t i = 0; i < roll.frames.size(); ++i) {
    scores.push_back(fs::ScorePositive(converted.positives[i], roll.frames[i].truth));
  }
  return fs::SummariseRoll(scores);
}

RowResult RunRow(const std::string& conversionName, const Conversion& conversion, const PreparedRoll& roll,
                 int edge) {
  RowResult row;
  row.conversion = conversionName;
  row.roll = roll.name;
  row.edge = edge;
  if (!roll.reason.empty()) {
    row.reason = roll.reason;
    return row;
  }
  const auto start = std::chrono::steady_clock::now();
  const Converted converted = conversion(roll);
  row.msPerFrame = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                   std::max<std::size_t>(roll.frames.size(), 1);
  if (!converted.reason.empty()) {
    row.reason = converted.reason;
    return row;
  }
  if (!roll.scored) {
    row.reason = "not_scored";
    return row;
  }
  row.figures = Score(roll, converted);
  if (row.figures.frames == 0) row.reason = "nothing_scored";
  return row;
}

void PrintHeader() {
  std::printf("%-15s %-10s %5s %8s %8s %8s %8s %8s %8s %8s %8s  %s\n", "conversion", "roll", "edge", "dE_mean",
              "dE_p90", "ramp_C", "grey_da", "grey_db", "hue_mean", "hue_max", "L_err", "per_EV");
}

void PrintRow(const RowResult& row) {
  if (!row.reason.empty()) {
    std::printf("%-15s %-10s %5d  %s\n", row.conversion.c_str(), row.roll.c_str(), row.edge, row.reason.c_str());
    return;
  }
  const fs::RollFigures& f = row.figures;
  std::string perEv;
  for (const auto& [ev, de] : f.chartMeanPerEv) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%+.1f:%.2f", perEv.empty() ? "" : " ", ev, de);
    perEv += buf;
  }
  std::printf("%-15s %-10s %5d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f  %s\n", row.conversion.c_str(),
              row.roll.c_str(), row.edge, f.chartMean, f.chartP90, f.rampChromaMean, f.midGreyASpread,
              f.midGreyBSpread, f.hueMean, f.hueWorst, f.rampLightnessErrorMean, perEv.c_str());
}

// ---------------------------------------------------------------------------
// Outside rolls: every camera RAW or DNG of a folder, converted fully
// automatically and written as positives.

bool IsCameraFile(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
  static const char* kExtensions[] = {".dng", ".nef", ".cr2", ".cr3", ".arw", ".raf", ".orf", ".rw2",
                                      ".pef", ".srw", ".3fr", ".iiq", ".erf", ".nrw", ".raw"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// ACEScg to linear Rec. 709 primaries with a D65 white (Bradford).
cv::Mat AcesCgToLinearRec709(const cv::Mat& acesCg) {
  const fs::Vec3 d65 = fs::WhiteFromChromaticity(0.3127, 0.3290);
  fs::Mat3 rec709ToXyz{0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750,
                       0.0193339, 0.1191920, 0.9503041};
  fs::Mat3 xyzToRec709{};
  fs::Invert(rec709ToXyz, &xyzToRec709);
  const fs::Mat3 m =
      fs::Multiply(xyzToRec709, fs::Multiply(fs::BradfordAdaptation(fs::AcesWhite(), d65), fs::AcesCgToXyz()));
  cv::Mat out = acesCg.clone();
  out.forEach<cv::Vec3f>([&](cv::Vec3f& v, const int*) {
    const fs::Vec3 r = fs::Multiply(m, fs::Vec3{v[0], v[1], v[2]});
    v = cv::Vec3f(float(r[0]), float(r[1]), float(r[2]));
  });
  return out;
}

bool WritePositiveTiff(const std::filesystem::path& path, const cv::Mat& acesCg) {
  const cv::Mat linear = AcesCgToLinearRec709(acesCg);
  cv::Mat u16;
  linear.convertTo(u16, CV_16UC3, 65535.0);  // saturating
  vell::testing::TiffSpec spec;
  spec.writeIcc = true;
  vell::RgbChromaticities space{{0.3127, 0.3290}, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  const vell::LcmsProfile profile = vell::CreateLinearRgbProfile(space);
  spec.icc = vell::SaveLcmsProfile(profile.get());
  spec.software = "bench_film_conversion_quality";
  return !spec.icc.empty() && vell::testing::WriteTiff(path.string(), u16, spec);
}

int RunOutsideRoll(const ProgramOptions& options) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(options.outside, ec)) {
    if (entry.is_regular_file(ec) && IsCameraFile(entry.path())) files.push_back(entry.path());
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", options.outside.string().c_str(), ec.message().c_str());
    return 2;
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no camera RAW or DNG files in %s\n", options.outside.string().c_str());
    return 2;
  }
  fs::RollTruth truth;
  bool scored = false;
  if (!options.truth.empty()) {
    std::string error;
    if (!fs::ReadGroundTruthFile(options.truth, &truth, &error)) {
      std::fprintf(stderr, "ground truth %s: %s\n", options.truth.string().c_str(), error.c_str());
      return 2;
    }
    scored = true;
  } else {
    truth.stock = "outside";
    for (const auto& f : files) {
      fs::FrameTruth frame;
      frame.file = f.filename().string();
      frame.crop = {};
      truth.frames.push_back(frame);
    }
  }
  const std::filesystem::path out = options.out.empty() ? options.outside / "positives" : options.out;
  std::filesystem::create_directories(out, ec);
  std::ofstream log(out / "conversions.jsonl", std::ios::trunc);
  for (int edge : options.analysisEdges) {
    PreparedRoll roll = PrepareRoll("outside", nullptr, options.outside, truth, edge);
    roll.scored = scored;
    if (!roll.reason.empty()) {
      std::fprintf(stderr, "outside roll: %s\n", roll.reason.c_str());
      return 1;
    }
    // The program's road first; the naive conversion stands in while the
    // roll's fit cannot run, and the JSON line says so.
    std::string road = "roll_plan";
    Converted converted = RollPlanConversion(roll);
    const std::string fitReason = converted.reason;
    if (!converted.reason.empty()) {
      road = "naive";
      converted = NaiveRollConversion(roll);
    }
    for (std::size_t i = 0; i < roll.frames.size(); ++i) {
      const fs::FrameTruth& f = roll.frames[i].truth;
      const std::string name = std::filesystem::path(f.file).stem().string() + "_" + std::to_string(edge) + ".tif";
      const bool written = WritePositiveTiff(out / name, converted.positives[i]);
      log << "{\"frame\":" << JsonText(f.file) << ",\"positive\":" << JsonText(name) << ",\"written\":"
          << (written ? "true" : "false") << ",\"analysis_edge\":" << edge << ",\"width\":"
          << roll.frames[i].analysis.cols << ",\"height\":" << roll.frames[i].analysis.rows
          << ",\"crop\":[" << f.crop.top << "," << f.crop.bottom << "," << f.crop.left << "," << f.crop.right
          << "],\"road\":" << JsonText(road) << ",\"fit_reason\":" << JsonText(fitReason);
      if (scored) {
        const fs::FrameScore s = fs::ScorePositive(converted.positives[i], f);
        log << ",\"scored\":" << (s.ok ? "true" : "false");
        if (s.ok) {
          double mean = 0.0;
          for (double d : s.chartDeltaE) mean += d;
          mean /= std::max<std::size_t>(s.chartDeltaE.size(), 1);
          log << ",\"dE_mean\":" << mean << ",\"exposure_scale\":" << s.exposureScale;
        } else {
          log << ",\"score_reason\":" << JsonText(s.reason);
        }
      }
      log << "}\n";
    }
    PrintHeader();
    for (const auto& [conversionName, conversion] : Conversions()) {
      if (conversionName == "scene") continue;
      PrintRow(RunRow(conversionName, conversion, roll, edge));
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Synthetic rolls.

struct SyntheticRoll {
  std::string name;
  fs::RollSpec spec;
  fs::RollTruth truth;
  std::filesystem::path folder;
};

std::vector<SyntheticRoll> WriteSyntheticRolls(const ProgramOptions& options, const std::filesystem::path& root) {
  std::vector<fs::FilmStock> stocks = fs::NamedColourStocks();
  for (int i = 0; i < options.holdouts; ++i) stocks.push_back(fs::RandomStock(101 + static_cast<std::uint64_t>(i)));
  stocks.push_back(fs::SilverStock());
  std::vector<SyntheticRoll> rolls;
  for (const fs::FilmStock& stock : stocks) {
    SyntheticRoll r;
    r.name = stock.name;
    r.spec.stock = stock;
    r.spec.width = options.captureWidth;
    r.spec.height = options.captureHeight;
    r.spec.frames = fs::ExposureBracket();
    r.spec.seed = options.seed;
    rolls.push_back(r);
  }
  SyntheticRoll mixed;
  mixed.name = "mixed36";
  mixed.spec.stock = fs::AmberStock();
  mixed.spec.width = options.captureWidth;
  mixed.spec.height = options.captureHeight;
  mixed.spec.frames = fs::MixedRoll();
  mixed.spec.seed = options.seed;
  rolls.push_back(mixed);
  if (!options.only.empty()) {
    std::erase_if(rolls, [&](const SyntheticRoll& r) {
      return std::find(options.only.begin(), options.only.end(), r.name) == options.only.end();
    });
  }
  for (SyntheticRoll& r : rolls) {
    r.folder = root / r.name;
    std::string error;
    if (!fs::WriteNegativeRoll(r.spec, r.folder, &r.truth, &error)) {
      std::fprintf(stderr, "cannot write roll %s: %s\n", r.name.c_str(), error.c_str());
      std::exit(1);
    }
  }
  return rolls;
}

// The light mask (the fitting core's, as the film-base statistics call it)
// on each frame's whole capture at the analysis long edge, against where the
// capture shows the bare light: misses are light pixels left on film, false
// alarms film pixels taken for light, both away from the openings' edges.
struct LightMaskScore {
  double misses = 0.0;       // share of the light pixels
  double falseAlarms = 0.0;  // share of the film pixels
  std::string reason;
};

LightMaskScore ScoreLightMask(const SyntheticRoll& roll, int edge) {
  LightMaskScore score;
  const vell::FilmAnalysisSettings settings;
  const std::shared_ptr<vell::FilmFittingCore> core = vell::CreateBuiltInFittingCore();
  std::size_t light = 0, film = 0, missed = 0, alarms = 0;
  for (const fs::FrameTruth& f : roll.truth.frames) {
    vell::InputDecodeReport report;
    const cv::Mat decoded = vell::DecodeInputImage(roll.folder / f.file, nullptr, 0, false, &report, nullptr,
                                                   nullptr, nullptr, std::nullopt, nullptr, nullptr)
                                .image;
    if (decoded.empty()) {
      score.reason = report.reason.empty() ? "decode_failed" : report.reason;
      return score;
    }
    cv::Mat density = DensityOf(vell::FitAnalysisImage(decoded, edge, edge));
    cv::Mat d64;
    density.convertTo(d64, CV_64FC3);
    double lowest = 0.0;
    cv::minMaxLoc(d64.reshape(1), &lowest, nullptr);
    if (lowest < 0.0) d64 -= cv::Scalar::all(lowest);
    const cv::Mat mask = core->LightMask(d64, settings);
    const double margin = 2.0;
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        auto opening = [&](double dx, double dy) {
          return fs::InOpening((x + 0.5 + dx) / mask.cols, (y + 0.5 + dy) / mask.rows);
        };
        const bool truth = opening(0, 0);
        if (opening(-margin, -margin) != truth || opening(margin, -margin) != truth ||
            opening(-margin, margin) != truth || opening(margin, margin) != truth) {
          continue;
        }
        const bool seenLight = mask.at<std::uint8_t>(y, x) == 0;
        if (truth) {
          ++light;
          if (!seenLight) ++missed;
        } else {
          ++film;
          if (seenLight) ++alarms;
        }
      }
    }
  }
  score.misses = light > 0 ? static_cast<double>(missed) / static_cast<double>(light) : 0.0;
  score.falseAlarms = film > 0 ? static_cast<double>(alarms) / static_cast<double>(film) : 0.0;
  return score;
}

std::vector<RowResult>& Rows() {
  static std::vector<RowResult> rows;
  return rows;
}

// The prepared rolls the benchmarks convert again, kept for the run.
std::vector<std::shared_ptr<PreparedRoll>>& PreparedRolls() {
  static std::vector<std::shared_ptr<PreparedRoll>> rolls;
  return rolls;
}

void RegisterRollBenchmarks(const std::shared_ptr<PreparedRoll>& roll, int edge) {
  for (const auto& [conversionName, conversion] : Conversions()) {
    const std::string name = "BM_ConvertRoll/" + conversionName + "/" + roll->name + "/" + std::to_string(edge);
    const Conversion run = conversion;
    const std::string convName = conversionName;
    benchmark::RegisterBenchmark(name.c_str(), [run, roll, convName, edge](benchmark::State& state) {
      RowResult row;
      for (auto _ : state) {
        row = RunRow(convName, run, *roll, edge);
        if (!row.reason.empty()) break;
      }
      if (!row.reason.empty()) {
        state.SkipWithError(row.reason.c_str());
        return;
      }
      const fs::RollFigures& f = row.figures;
      state.counters["dE_mean"] = f.chartMean;
      state.counters["dE_p90"] = f.chartP90;
      state.counters["ramp_C"] = f.rampChromaMean;
      state.counters["grey_da"] = f.midGreyASpread;
      state.counters["grey_db"] = f.midGreyBSpread;
      state.counters["hue_mean"] = f.hueMean;
      state.counters["hue_max"] = f.hueWorst;
      state.counters["L_err"] = f.rampLightnessErrorMean;
      state.counters["ms_per_frame"] = row.msPerFrame;
    })->Unit(benchmark::kMillisecond)->Iterations(1);
  }
}

void RegisterDecodeBenchmark(const SyntheticRoll& roll, int edge) {
  const std::filesystem::path path = roll.folder / roll.truth.frames.front().file;
  const fs::CropInsets crop = roll.truth.frames.front().crop;
  const std::string name = "BM_DecodeAndCrop/" + std::to_string(edge);
  benchmark::RegisterBenchmark(name.c_str(), [path, crop, edge](benchmark::State& state) {
    for (auto _ : state) {
      std::string reason;
      benchmark::DoNotOptimize(PrepareAnalysis(path, crop, edge, &reason));
    }
  })->Unit(benchmark::kMillisecond);
}

bool ParseSize(const std::string& text, int* w, int* h) {
  return std::sscanf(text.c_str(), "%dx%d", w, h) == 2 && *w >= 64 && *h >= 64 && *w <= 20000 && *h <= 20000 &&
         *w % 2 == 0 && *h % 2 == 0;
}

// Takes the program's own options out of argv; false on a malformed one.
bool ParseOptions(int* argc, char** argv, ProgramOptions* options) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* prefix) -> std::optional<std::string> {
      const std::string p = prefix;
      if (a.rfind(p, 0) == 0) return a.substr(p.size());
      return std::nullopt;
    };
    if (auto v = value("--capture=")) {
      if (!ParseSize(*v, &options->captureWidth, &options->captureHeight)) return false;
    } else if (auto v = value("--analysis-edge=")) {
      const int edge = std::atoi(v->c_str());
      if (edge < 16 || edge > 16384) return false;
      options->analysisEdges.push_back(edge);
    } else if (auto v = value("--holdouts=")) {
      options->holdouts = std::clamp(std::atoi(v->c_str()), 0, 20);
    } else if (auto v = value("--seed=")) {
      options->seed = std::strtoull(v->c_str(), nullptr, 10);
    } else if (auto v = value("--roll=")) {
      options->only.push_back(*v);
    } else if (auto v = value("--rolls=")) {
      options->rolls = *v;
    } else if (auto v = value("--outside=")) {
      options->outside = *v;
    } else if (auto v = value("--out=")) {
      options->out = *v;
    } else if (auto v = value("--truth=")) {
      options->truth = *v;
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  if (options->analysisEdges.empty()) options->analysisEdges.push_back(512);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  (void)vell::bench::kProgramThreadSettings;
  ProgramOptions options;
  if (!ParseOptions(&argc, argv, &options)) {
    std::fprintf(stderr, "bad option; see the top of bench/film_conversion_quality.cpp\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!AdxToAcesCg() || !AcesCgToAdx()) {
    std::fprintf(stderr, "the OCIO configuration has no ADX10 <-> ACEScg conversion\n");
    return 1;
  }
  if (!options.outside.empty()) return RunOutsideRoll(options);

  const bool keep = !options.rolls.empty();
  const std::filesystem::path root =
      keep ? options.rolls
           : std::filesystem::temp_directory_path() / ("vell-film-quality-" + std::to_string(::getpid()));
  const std::vector<SyntheticRoll> rolls = WriteSyntheticRolls(options, root);
  if (rolls.empty()) {
    std::fprintf(stderr, "no roll of that name\n");
    return 2;
  }
  std::printf("capture %dx%d, seed %llu, rolls in %s\n", options.captureWidth, options.captureHeight,
              static_cast<unsigned long long>(options.seed), root.string().c_str());
  for (int edge : options.analysisEdges) {
    PrintHeader();
    for (const SyntheticRoll& r : rolls) {
      auto prepared = std::make_shared<PreparedRoll>(PrepareRoll(r.name, &r.spec, r.folder, r.truth, edge));
      for (const auto& [conversionName, conversion] : Conversions()) {
        Rows().push_back(RunRow(conversionName, conversion, *prepared, edge));
        PrintRow(Rows().back());
      }
      RegisterRollBenchmarks(prepared, edge);
      PreparedRolls().push_back(prepared);
    }
    RegisterDecodeBenchmark(rolls.back(), edge);
    std::printf("%-15s %-10s %5s %8s %8s\n", "light_mask", "roll", "edge", "misses", "false_al");
    for (const SyntheticRoll& r : rolls) {
      const LightMaskScore m = ScoreLightMask(r, edge);
      if (!m.reason.empty()) {
        std::printf("%-15s %-10s %5d  %s\n", "light_mask", r.name.c_str(), edge, m.reason.c_str());
      } else {
        std::printf("%-15s %-10s %5d %8.4f %8.4f\n", "light_mask", r.name.c_str(), edge, m.misses, m.falseAlarms);
      }
    }
  }
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
