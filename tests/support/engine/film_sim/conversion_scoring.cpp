#include "tests/support/engine/film_sim/conversion_scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <opencv2/core.hpp>

namespace vell::testing::film_sim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Mean(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

double ColourOnlyDeltaE(Vec3 converted, const Vec3& reference) {
  converted[0] = reference[0];
  return DeltaE2000(converted, reference);
}

}  // namespace

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const double pos = std::clamp(q, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const std::size_t i = static_cast<std::size_t>(pos);
  if (i + 1 >= values.size()) return values.back();
  return values[i] + (pos - static_cast<double>(i)) * (values[i + 1] - values[i]);
}

std::vector<Vec3> SamplePatches(const cv::Mat& acesCg, const FrameTruth& truth) {
  std::vector<Vec3> out;
  for (const PatchTruth& p : truth.patches) {
    const int x0 = static_cast<int>(std::ceil(p.sample.x0 * acesCg.cols));
    const int x1 = static_cast<int>(std::floor(p.sample.x1 * acesCg.cols));
    const int y0 = static_cast<int>(std::ceil(p.sample.y0 * acesCg.rows));
    const int y1 = static_cast<int>(std::floor(p.sample.y1 * acesCg.rows));
    double sum[3] = {0.0, 0.0, 0.0};
    long count = 0;
    if (acesCg.type() == CV_32FC3) {
      for (int y = std::max(y0, 0); y < std::min(y1, acesCg.rows); ++y) {
        const auto* row = acesCg.ptr<cv::Vec3f>(y);
        for (int x = std::max(x0, 0); x < std::min(x1, acesCg.cols); ++x) {
          const cv::Vec3f v = row[x];
          if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
          for (int c = 0; c < 3; ++c) sum[c] += v[c];
          ++count;
        }
      }
    }
    if (count == 0) {
      out.push_back({kNaN, kNaN, kNaN});
    } else {
      out.push_back({sum[0] / count, sum[1] / count, sum[2] / count});
    }
  }
  return out;
}

FrameScore ScoreFrame(const std::vector<Vec3>& patches, const FrameTruth& truth) {
  FrameScore score;
  score.ev = truth.ev;
  if (patches.size() != truth.patches.size() || truth.midGreyPatch < 0 ||
      truth.midGreyPatch >= static_cast<int>(patches.size())) {
    score.reason = "patch_count_mismatch";
    return score;
  }
  const double grey = AcesCgLuminance(patches[static_cast<std::size_t>(truth.midGreyPatch)]);
  if (!std::isfinite(grey) || grey <= 0.0) {
    score.reason = "mid_grey_not_positive";
    return score;
  }
  score.exposureScale = truth.midGreyLuminance / grey;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PatchTruth& t = truth.patches[i];
    Vec3 c = patches[i];
    for (double& v : c) v *= score.exposureScale;
    const Vec3 lab = AcesCgToLabD50(c);
    if (!std::isfinite(lab[0]) || !std::isfinite(lab[1]) || !std::isfinite(lab[2])) {
      score.reason = "patch_not_finite";
      return score;
    }
    switch (t.kind) {
      case PatchKind::kChart:
        score.chartDeltaE.push_back(ColourOnlyDeltaE(lab, t.labD50));
        if (static_cast<int>(i) == truth.midGreyPatch) {
          score.midGreyA = lab[1];
          score.midGreyB = lab[2];
        }
        break;
      case PatchKind::kRamp:
        score.rampChroma.push_back(Chroma(lab));
        score.rampLightnessError.push_back(std::abs(lab[0] - t.labD50[0]));
        break;
      case PatchKind::kHue:
        score.hueDeltaE.push_back(ColourOnlyDeltaE(lab, t.labD50));
        break;
    }
  }
  score.ok = true;
  return score;
}

FrameScore ScorePositive(const cv::Mat& acesCg, const FrameTruth& truth) {
  return ScoreFrame(SamplePatches(acesCg, truth), truth);
}

RollFigures SummariseRoll(const std::vector<FrameScore>& frames) {
  RollFigures f;
  std::vector<double> chart, ramp, hue, lightness, a, b;
  std::map<double, std::vector<double>> perEv;
  for (const FrameScore& s : frames) {
    if (!s.ok) {
      ++f.failures;
      continue;
    }
    ++f.frames;
    chart.insert(chart.end(), s.chartDeltaE.begin(), s.chartDeltaE.end());
    ramp.insert(ramp.end(), s.rampChroma.begin(), s.rampChroma.end());
    hue.insert(hue.end(), s.hueDeltaE.begin(), s.hueDeltaE.end());
    lightness.insert(lightness.end(), s.rampLightnessError.begin(), s.rampLightnessError.end());
    a.push_back(s.midGreyA);
    b.push_back(s.midGreyB);
    auto& bucket = perEv[std::round(s.ev * 100.0) / 100.0];
    bucket.insert(bucket.end(), s.chartDeltaE.begin(), s.chartDeltaE.end());
  }
  if (f.frames == 0) return f;
  f.chartMean = Mean(chart);
  f.chartP90 = Quantile(chart, 0.9);
  f.rampChromaMean = Mean(ramp);
  f.midGreyASpread = *std::max_element(a.begin(), a.end()) - *std::min_element(a.begin(), a.end());
  f.midGreyBSpread = *std::max_element(b.begin(), b.end()) - *std::min_element(b.begin(), b.end());
  f.hueMean = Mean(hue);
  f.hueWorst = hue.empty() ? 0.0 : *std::max_element(hue.begin(), hue.end());
  f.rampLightnessErrorMean = Mean(lightness);
  for (const auto& [ev, values] : perEv) f.chartMeanPerEv.emplace_back(ev, Mean(values));
  return f;
}

cv::Mat NaiveConversion(const cv::Mat& transmittance) {
  if (transmittance.empty() || transmittance.type() != CV_32FC3) return {};
  std::vector<cv::Mat> channels;
  cv::split(transmittance, channels);
  cv::Mat out(transmittance.size(), CV_32FC3);
  for (int c = 0; c < 3; ++c) {
    cv::Mat density(transmittance.size(), CV_32FC1);
    std::vector<double> values;
    values.reserve(transmittance.total());
    for (int y = 0; y < transmittance.rows; ++y) {
      const float* t = channels[c].ptr<float>(y);
      float* d = density.ptr<float>(y);
      for (int x = 0; x < transmittance.cols; ++x) {
        d[x] = static_cast<float>(-std::log10(std::max(double(t[x]), 1e-6)));
        values.push_back(d[x]);
      }
    }
    const double base = Quantile(values, 0.001);
    const double low = Quantile(values, 0.005) - base;
    const double high = Quantile(values, 0.995) - base;
    const double span = std::max(high - low, 1e-6);
    for (int y = 0; y < transmittance.rows; ++y) {
      const float* d = density.ptr<float>(y);
      auto* o = out.ptr<cv::Vec3f>(y);
      for (int x = 0; x < transmittance.cols; ++x) {
        const double stretched = (double(d[x]) - base - low) / span;
        o[x][c] = static_cast<float>(std::pow(10.0, 2.0 * (stretched - 1.0)));
      }
    }
  }
  return out;
}

}  // namespace vell::testing::film_sim
