#include "engine/film/fit/core/roll_response_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "engine/film/film_reasons.h"
#include "engine/film/fit/core/neutral_axis.h"
#include "engine/film/fit/partial_selection.h"

namespace vell::fit_core {
namespace {

// Inlier half-width in multiples of the samples' noise.
constexpr double kNoiseTolerances = 3.0;
// A cell is inside a uniform region when each neighbour differs from it by
// less than this many noise deviations in every channel.
constexpr double kFlatTolerances = 4.0;
// With fewer uniform cells than this share of all, every cell is used.
constexpr double kMinUniformShare = 0.05;
// Least green-density range a roll must show to be fitted.
constexpr double kMinDensityRange = 0.05;

bool Usable(const RollFrameStat& frame) {
  return !frame.samples.empty() && frame.samples.type() == CV_64FC3 && std::isfinite(frame.floorShift);
}

RollFilmModel Invalid(const char* reason) {
  RollFilmModel model;
  model.versionText = reason;
  return model;
}

// The frames taking part: the listed indices within the request (each once,
// ascending), or every frame.
std::vector<std::size_t> TakingPart(const RollFitRequest& request, const std::vector<std::int32_t>& frames) {
  std::set<std::size_t> chosen;
  if (frames.empty()) {
    for (std::size_t i = 0; i < request.frames.size(); ++i) chosen.insert(i);
  } else {
    for (const std::int32_t i : frames) {
      if (i >= 0 && static_cast<std::size_t>(i) < request.frames.size()) chosen.insert(static_cast<std::size_t>(i));
    }
  }
  std::vector<std::size_t> out;
  for (const std::size_t i : chosen) {
    if (Usable(request.frames[i])) out.push_back(i);
  }
  return out;
}

// The samples' noise per channel from neighbouring grid cells: the lower
// quartile of their absolute differences (flat regions), as a standard
// deviation.
double SampleNoise(const RollFitRequest& request, const std::vector<std::size_t>& frames) {
  std::array<std::vector<double>, 3> differences;
  for (const std::size_t f : frames) {
    const cv::Mat& s = request.frames[f].samples;
    for (int y = 0; y < s.rows; ++y) {
      const auto* row = s.ptr<cv::Vec3d>(y);
      for (int x = 1; x < s.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double d = row[x][c] - row[x - 1][c];
          if (std::isfinite(d)) differences[static_cast<std::size_t>(c)].push_back(std::abs(d));
        }
      }
    }
  }
  double noise = 0.0;
  for (std::vector<double>& d : differences) {
    if (d.empty()) continue;
    // The lower quartile of |N(0, 2 sigma^2)| is 0.3186 sqrt(2) sigma.
    noise = std::max(noise, InterpolatedPercentile(d, 0.25) / (0.3186 * std::sqrt(2.0)));
  }
  return noise;
}

// Per finite cell of the frames taking part, in the order the pool takes
// them: 1 when every finite 4-neighbour lies within `limit` of it in every
// channel (and it has at least one).
std::vector<std::uint8_t> FlatCells(const RollFitRequest& request, const std::vector<std::size_t>& frames,
                                    double limit) {
  std::vector<std::uint8_t> flat;
  for (const std::size_t f : frames) {
    const cv::Mat& s = request.frames[f].samples;
    for (int y = 0; y < s.rows; ++y) {
      for (int x = 0; x < s.cols; ++x) {
        const cv::Vec3d& v = s.at<cv::Vec3d>(y, x);
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        int neighbours = 0;
        bool uniform = true;
        const int dx[4] = {-1, 1, 0, 0};
        const int dy[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4 && uniform; ++k) {
          const int nx = x + dx[k], ny = y + dy[k];
          if (nx < 0 || ny < 0 || nx >= s.cols || ny >= s.rows) continue;
          const cv::Vec3d& n = s.at<cv::Vec3d>(ny, nx);
          if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
          ++neighbours;
          for (int c = 0; c < 3; ++c) uniform = uniform && std::abs(n[c] - v[c]) < limit;
        }
        flat.push_back(uniform && neighbours > 0 ? 1 : 0);
      }
    }
  }
  return flat;
}

}  // namespace

RollFilmModel FitRollResponse(const RollFitRequest& request, const std::vector<std::int32_t>& frames,
                              const CoreFitConstants& constants, const EngineCallHooks& hooks) {
  ThrowIfFitCancelled(hooks);
  const std::vector<std::size_t> taking = TakingPart(request, frames);
  if (taking.empty()) return Invalid(film_reason::kNoUsableFrames);

  // The pooled samples in the film's density (the frame's floor shift added,
  // as the apply adds it).
  std::vector<DensityTriple> pooled;
  std::vector<std::size_t> frameOf;
  for (const std::size_t f : taking) {
    ThrowIfFitCancelled(hooks);
    const RollFrameStat& frame = request.frames[f];
    for (int y = 0; y < frame.samples.rows; ++y) {
      const auto* row = frame.samples.ptr<cv::Vec3d>(y);
      for (int x = 0; x < frame.samples.cols; ++x) {
        const cv::Vec3d& v = row[x];
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        pooled.push_back({v[0] + frame.floorShift, v[1] + frame.floorShift, v[2] + frame.floorShift});
        frameOf.push_back(f);
      }
    }
  }
  if (pooled.empty()) return Invalid(film_reason::kNoUsableFrames);

  // The roll's reference: its least dense content per channel.
  std::array<double, 3> dMin{};
  std::array<double, 3> top{};
  {
    std::vector<double> channel(pooled.size());
    for (std::size_t c = 0; c < 3; ++c) {
      for (std::size_t i = 0; i < pooled.size(); ++i) channel[i] = pooled[i][c];
      dMin[c] = InterpolatedPercentile(channel, constants.lowPercentile / 100.0);
      top[c] = InterpolatedPercentile(channel, 1.0 - constants.lowPercentile / 100.0);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    if (!(top[c] - dMin[c] >= kMinDensityRange)) return Invalid(film_reason::kNoDensityRange);
  }
  for (DensityTriple& p : pooled) {
    for (std::size_t c = 0; c < 3; ++c) p[c] -= dMin[c];
  }

  const double noise = SampleNoise(request, taking);
  const double tolerance = std::max(constants.axisTolerance, kNoiseTolerances * noise);
  // The axis is sought among the cells inside uniform regions only: a cell
  // on an edge mixes two surfaces and lies between their colours.
  const std::vector<std::uint8_t> flat = FlatCells(request, taking, kFlatTolerances * noise);
  std::vector<DensityTriple> uniform;
  std::vector<int> groups;
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    if (!flat[i]) continue;
    uniform.push_back(pooled[i]);
    groups.push_back(static_cast<int>(std::lower_bound(taking.begin(), taking.end(), frameOf[i]) - taking.begin()));
  }
  if (uniform.size() < kMinUniformShare * static_cast<double>(pooled.size())) {
    uniform = pooled;
    groups.resize(pooled.size());
    for (std::size_t i = 0; i < pooled.size(); ++i) {
      groups[i] = static_cast<int>(std::lower_bound(taking.begin(), taking.end(), frameOf[i]) - taking.begin());
    }
  }
  const NeutralAxis axis = FindNeutralAxis(uniform, groups, tolerance, constants, hooks);
  if (!axis.found ||
      static_cast<double>(axis.inliers) < constants.minInlierShare * static_cast<double>(pooled.size())) {
    return Invalid(film_reason::kNoNeutralAxis);
  }
  ThrowIfFitCancelled(hooks);

  // Knots over the roll's green range; each channel's density of the grey
  // there, kept strictly ascending.
  const double gLow = 0.0;
  const double gHigh = top[1] - dMin[1];
  const int knots = std::max(constants.curveKnots, 2);
  const double minStep = 1e-3 * (gHigh - gLow) / knots;
  DensityResponseCurve curve;
  curve.responseModelVersion = 5;
  curve.dMin = dMin;
  curve.exposureAxisLow = 0.0f;
  curve.exposureAxisHigh = 1.0f;
  std::array<std::vector<float>*, 3> density{&curve.densityR, &curve.densityG, &curve.densityB};
  std::array<std::vector<float>*, 3> exposure{&curve.xR, &curve.xG, &curve.xB};
  for (int k = 0; k < knots; ++k) {
    const double g = gLow + (gHigh - gLow) * k / (knots - 1);
    const DensityTriple grey = NeutralAt(axis, g);
    const double e = (g - gLow) / (gHigh - gLow);
    for (std::size_t c = 0; c < 3; ++c) {
      double d = grey[c];
      if (!density[c]->empty()) d = std::max(d, static_cast<double>(density[c]->back()) + minStep);
      density[c]->push_back(static_cast<float>(d));
      exposure[c]->push_back(static_cast<float>(e));
    }
  }

  // What the axis explains: the share of the samples' spread around their
  // mean that lies along the axis (the rest is colour and noise).
  double total = 0.0, residual = 0.0;
  DensityTriple mean{};
  for (const DensityTriple& p : pooled) {
    for (std::size_t c = 0; c < 3; ++c) mean[c] += p[c];
  }
  for (double& m : mean) m /= static_cast<double>(pooled.size());
  for (const DensityTriple& p : pooled) {
    const DensityTriple n = NeutralAt(axis, p[1]);
    for (std::size_t c = 0; c < 3; ++c) total += (p[c] - mean[c]) * (p[c] - mean[c]);
    residual += (p[0] - n[0]) * (p[0] - n[0]) + (p[2] - n[2]) * (p[2] - n[2]);
  }
  curve.explainedVariance = total > 0.0 ? static_cast<float>(std::clamp(1.0 - residual / total, 0.0, 1.0)) : 0.0f;
  curve.trainCount = static_cast<std::uint32_t>(std::min<std::size_t>(pooled.size(), UINT32_MAX));
  const DensityTriple first = axis.points.front();
  const DensityTriple last = axis.points.back();
  const DensityTriple along{last[0] - first[0], last[1] - first[1], last[2] - first[2]};
  const double length = std::sqrt(along[0] * along[0] + along[1] * along[1] + along[2] * along[2]);
  const DensityTriple centre = NeutralAt(axis, mean[1]);
  for (std::size_t c = 0; c < 3; ++c) {
    curve.principalAxis[c] = length > 0.0 ? static_cast<float>(along[c] / length) : 0.0f;
    curve.pcaCenter[c] = static_cast<float>(centre[c] + dMin[c]);
  }
  curve.transmittanceOffset = request.frames[taking.front()].transmittanceOffset;

  for (const std::vector<float>* v : density) {
    for (const float d : *v) {
      if (!std::isfinite(d)) return Invalid(film_reason::kNonFiniteResponse);
    }
  }

  RollFilmModel model;
  model.globalDMin = dMin;
  model.curve = std::move(curve);
  // Each frame's profile: its own floor shift, and how well its samples
  // follow the roll's axis.
  model.profiles.resize(request.frames.size());
  std::vector<std::uint32_t> counts(request.frames.size(), 0), near(request.frames.size(), 0),
      bright(request.frames.size(), 0);
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    const std::size_t f = frameOf[i];
    ++counts[f];
    const DensityTriple n = NeutralAt(axis, pooled[i][1]);
    if (std::abs(pooled[i][0] - n[0]) < tolerance && std::abs(pooled[i][2] - n[2]) < tolerance) {
      ++near[f];
      if (pooled[i][1] > 0.5 * gHigh) ++bright[f];
    }
  }
  for (std::size_t f = 0; f < request.frames.size(); ++f) {
    RollFrameProfile& p = model.profiles[f];
    const double shift = request.frames[f].floorShift;
    p.floorShift = std::isfinite(shift) ? static_cast<float>(shift) : 0.0f;
    p.candidateCount = counts[f];
    p.brightCount = bright[f];
    p.confidence = counts[f] > 0 ? static_cast<float>(near[f]) / static_cast<float>(counts[f]) : 0.0f;
  }
  // Each frame with samples gets the roll's curve moved along the exposure
  // axis by how far its median green density lies from the roll's typical
  // frame, as a printer's light corrects a frame's exposure: the frame's
  // auto exposure then works from the same scale on every frame.
  std::vector<double> medians(request.frames.size(), std::nan(""));
  {
    std::vector<std::vector<double>> greens(request.frames.size());
    for (std::size_t i = 0; i < pooled.size(); ++i) greens[frameOf[i]].push_back(pooled[i][1]);
    std::vector<double> typical;
    for (std::size_t f = 0; f < greens.size(); ++f) {
      if (greens[f].empty()) continue;
      medians[f] = InterpolatedPercentile(greens[f], 0.5);
      typical.push_back(medians[f]);
    }
    const double reference = InterpolatedPercentile(typical, 0.5);
    model.frameCurvesV1.resize(request.frames.size());
    for (std::size_t f = 0; f < request.frames.size(); ++f) {
      if (!std::isfinite(medians[f])) continue;
      DensityResponseCurve frameCurve = model.curve;
      const auto shift = static_cast<float>((medians[f] - reference) / (gHigh - gLow));
      for (std::vector<float>* x : {&frameCurve.xR, &frameCurve.xG, &frameCurve.xB}) {
        for (float& e : *x) e -= shift;
      }
      model.frameCurvesV1[f] = std::move(frameCurve);
    }
  }
  model.valid = true;
  model.versionText = kRollResponseVersion;
  ThrowIfFitCancelled(hooks);
  return model;
}

}  // namespace vell::fit_core
