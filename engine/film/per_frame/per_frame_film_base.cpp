#include "engine/film/per_frame/per_frame_film_base.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/film/analysis/film_base_statistics.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/film_analysis_settings.h"

namespace vell {
namespace {

constexpr const char* kFilmBaseStage = "per_frame_film_base";

// Crops turned by more than this many degrees are not refined from their
// edges: the bands no longer follow rows and columns.
constexpr float kLargestUnrotatedAngle = 0.001f;
// The interior must be wider and taller than this many pixels.
constexpr int kSmallestInteriorSide = 23;
// Strip estimates on opposite sides agree within this density per channel.
constexpr float kStripAgreement = 0.12f;
// A strip line needs more finite pixels than this; a strip's lines must be
// longer than this.
constexpr std::size_t kStripLineSamples = 11;
// Strip lines kept: those within this density of the least dense one.
constexpr float kStripGreenSpread = 0.15f;

// Edge bands.
constexpr float kUniformSampleDistance = 0.092f;
constexpr float kRunBreakDistance = 0.08f;
constexpr float kBandPairDistance = 0.085f;
constexpr float kBandSideDistance = 0.11f;
constexpr float kBandAboveEstimate = 0.2f;
constexpr float kBandBelowPicture = 0.075f;
constexpr float kSideWeightCap = 18.0f;
constexpr double kPictureQuantile = 0.1;

constexpr int kCancelStride = 16;

float Distance(const RgbSample& a, const RgbSample& b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

// The densities of a pixel; false when any channel is not finite.
bool PixelDensity(const cv::Vec3f& t, RgbSample& density) {
  if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2])) return false;
  for (int c = 0; c < 3; ++c) density[static_cast<std::size_t>(c)] = static_cast<float>(DensityFromTransmittance(t[c]));
  return true;
}

RgbSample MedianOf(const std::vector<RgbSample>& samples) { return ChannelQuantiles(samples, 0.5); }

float MiddleOfThree(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

FilmBaseEstimate MeanOfAgreeing(const FilmBaseEstimate& a, const FilmBaseEstimate& b) {
  if (!a.present || !b.present || Distance(a.density, b.density) > kStripAgreement) return {};
  FilmBaseEstimate mean;
  mean.present = true;
  for (std::size_t c = 0; c < 3; ++c) mean.density[c] = (a.density[c] + b.density[c]) / 2.0f;
  return mean;
}

bool UsableInsets(const CropInsets& insets) {
  return std::all_of(insets.begin(), insets.end(), [](float v) { return std::isfinite(v) && v >= 0.0f && v < 100.0f; });
}

}  // namespace

cv::Rect InteriorOfCropInsets(const CropInsets& insets, cv::Size image) {
  const double width = image.width;
  const double height = image.height;
  const int x = static_cast<int>(static_cast<double>(insets[0]) * width / 100.0);
  const int right = static_cast<int>((1.0 - static_cast<double>(insets[2]) / 100.0) * width);
  const int y = static_cast<int>(static_cast<double>(insets[1]) * height / 100.0);
  const int bottom = static_cast<int>((1.0 - static_cast<double>(insets[3]) / 100.0) * height);
  return {x, y, right - x, bottom - y};
}

FilmBaseEstimate EstimateStripFilmBase(const cv::Mat& image, const StripRect& strip, const EngineCallHooks& hooks) {
  const cv::Rect area = cv::Rect(strip.x, strip.y, strip.width, strip.height) & cv::Rect(0, 0, image.cols, image.rows);
  const int lineCount = strip.linesAreColumns ? area.width : area.height;
  const int lineLength = strip.linesAreColumns ? area.height : area.width;
  if (image.type() != CV_32FC3 || lineCount <= 2 || lineLength <= static_cast<int>(kStripLineSamples)) return {};

  std::vector<RgbSample> medians;
  std::vector<RgbSample> line;
  line.reserve(static_cast<std::size_t>(lineLength));
  for (int i = 0; i < lineCount; ++i) {
    if (i % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    line.clear();
    for (int j = 0; j < lineLength; ++j) {
      const int x = area.x + (strip.linesAreColumns ? i : j);
      const int y = area.y + (strip.linesAreColumns ? j : i);
      RgbSample d;
      if (PixelDensity(image.at<cv::Vec3f>(y, x), d)) line.push_back(d);
    }
    if (line.size() > kStripLineSamples) medians.push_back(MedianOf(line));
  }
  if (medians.size() < 3) return {};
  std::stable_sort(medians.begin(), medians.end(), [](const RgbSample& a, const RgbSample& b) { return a[1] < b[1]; });
  medians.resize(std::max<std::size_t>(medians.size() / 3, 3));
  const float least = medians.front()[1];
  std::erase_if(medians, [least](const RgbSample& m) { return m[1] - least > kStripGreenSpread; });
  if (medians.size() <= 2) return {};
  return {MedianOf(medians), true};
}

std::vector<EdgeBandCandidate> CollectEdgeBandCandidates(const cv::Mat& image, int axis, bool farSide,
                                                         const EngineCallHooks& hooks) {
  std::vector<EdgeBandCandidate> candidates;
  if (image.type() != CV_32FC3 || (axis != 0 && axis != 1)) return candidates;
  const bool rows = axis == 0;
  const int depthCount = rows ? image.rows : image.cols;
  const int lineLength = rows ? image.cols : image.rows;
  const int minRun = rows ? std::max(RoundHalfAway(0.015 * depthCount), 5) : std::max(RoundHalfAway(0.009 * depthCount), 4);
  const int firstDepth = std::max(RoundHalfAway(0.012 * depthCount), 2);
  const int endDepth = RoundHalfAway((rows ? 0.17 : 0.3) * depthCount);
  if (firstDepth >= endDepth) return candidates;
  const int trim = RoundHalfAway(lineLength / 8.0);
  const double nominal = lineLength - 2 * trim;
  const double threshold = rows ? 0.64 : 0.76;

  std::vector<RgbSample> run;
  float runWeight = 0.0f;
  const auto closeRun = [&] {
    if (static_cast<int>(run.size()) >= minRun) candidates.push_back({MedianOf(run), runWeight});
    run.clear();
    runWeight = 0.0f;
  };

  std::vector<RgbSample> samples;
  for (int d = firstDepth; d < endDepth; ++d) {
    if (d % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const int line = farSide ? depthCount - 1 - d : d;
    samples.clear();
    for (int j = trim; j <= lineLength - trim - 1; ++j) {
      const cv::Vec3f& t = rows ? image.at<cv::Vec3f>(line, j) : image.at<cv::Vec3f>(j, line);
      RgbSample density;
      if (PixelDensity(t, density)) samples.push_back(density);
    }
    if (samples.empty()) {
      closeRun();
      continue;
    }
    const RgbSample median = MedianOf(samples);
    const auto uniform = std::count_if(samples.begin(), samples.end(),
                                       [&](const RgbSample& s) { return Distance(s, median) < kUniformSampleDistance; });
    const double fraction = static_cast<double>(uniform) / nominal;
    if (fraction < threshold) {
      closeRun();
      continue;
    }
    if (!run.empty() && Distance(median, run.front()) >= kRunBreakDistance) closeRun();
    run.push_back(median);
    runWeight += static_cast<float>(fraction);
  }
  closeRun();
  return candidates;
}

RgbSample RefineFilmBaseFromEdges(const cv::Mat& image, cv::Rect interior, const RgbSample& estimate,
                                  const EngineCallHooks& hooks) {
  if (image.type() != CV_32FC3) return estimate;
  const std::vector<EdgeBandCandidate> top = CollectEdgeBandCandidates(image, 0, false, hooks);
  const std::vector<EdgeBandCandidate> bottom = CollectEdgeBandCandidates(image, 0, true, hooks);
  if (top.empty() || bottom.empty()) return estimate;

  const float floorGreen = estimate[1] + kBandAboveEstimate;
  const auto pairGreen = [](const EdgeBandCandidate& t, const EdgeBandCandidate& b) {
    return (t.density[1] + b.density[1]) / 2.0f;
  };
  bool anyPair = false;
  for (const EdgeBandCandidate& t : top) {
    for (const EdgeBandCandidate& b : bottom) {
      if (floorGreen < pairGreen(t, b) && Distance(t.density, b.density) <= kBandPairDistance) anyPair = true;
    }
  }
  if (!anyPair) return estimate;

  std::vector<EdgeBandCandidate> sides = CollectEdgeBandCandidates(image, 1, false, hooks);
  const std::vector<EdgeBandCandidate> right = CollectEdgeBandCandidates(image, 1, true, hooks);
  sides.insert(sides.end(), right.begin(), right.end());
  interior &= cv::Rect(0, 0, image.cols, image.rows);
  if (sides.empty() || interior.height < 1) return estimate;

  std::vector<float> greens;
  for (int y = interior.y; y < interior.y + interior.height; y += 2) {
    if ((y - interior.y) % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const cv::Vec3f* row = image.ptr<cv::Vec3f>(y);
    for (int x = interior.x; x < interior.x + interior.width; x += 2) {
      RgbSample d;
      if (PixelDensity(row[x], d)) greens.push_back(d[1]);
    }
  }
  if (greens.empty()) return estimate;
  const float pictureCeiling = LinearQuantile(greens, kPictureQuantile) - kBandBelowPicture;

  RgbSample result = estimate;
  float best = 0.0f;
  for (const EdgeBandCandidate& t : top) {
    for (const EdgeBandCandidate& b : bottom) {
      const float g = pairGreen(t, b);
      if (!(g > floorGreen && Distance(t.density, b.density) <= kBandPairDistance && g < pictureCeiling)) continue;
      const RgbSample pairMean{(t.density[0] + b.density[0]) / 2.0f, g, (t.density[2] + b.density[2]) / 2.0f};
      for (const EdgeBandCandidate& s : sides) {
        if (!(Distance(s.density, pairMean) < kBandSideDistance)) continue;
        const float score = t.weight + b.weight + std::min(s.weight, kSideWeightCap);
        if (!(score > best)) continue;
        RgbSample triple;
        for (std::size_t c = 0; c < 3; ++c) triple[c] = MiddleOfThree(t.density[c], b.density[c], s.density[c]);
        if (triple[1] < pictureCeiling && triple[1] > floorGreen) {
          result = triple;
          best = score;
        }
      }
    }
  }
  return result;
}

FilmBaseEstimate MeasurePerFrameFilmBase(const cv::Mat& image, const CropInsets& insets, const EngineCallHooks& hooks,
                                         float cropAngleDegrees) {
  const FitStageTimer timer(hooks, kFilmBaseStage, -1);
  ThrowIfFitCancelled(hooks);
  if (image.empty() || image.type() != CV_32FC3) return {};

  // The statistics measure on densities lifted so that none is negative;
  // the edges below are measured unlifted, so the lift comes off first.
  const FilmBaseStatistics statistics = ComputeFilmBaseStatistics(image, FilmAnalysisSettings{});
  FilmBaseEstimate unrefined;
  if (statistics.clean) {
    unrefined.present = true;
    for (std::size_t c = 0; c < 3; ++c) {
      unrefined.density[c] = static_cast<float>(statistics.baseDensity[c] - statistics.densityShift);
    }
  }

  if (!(std::abs(cropAngleDegrees) <= kLargestUnrotatedAngle)) return unrefined;
  if (!UsableInsets(insets)) return unrefined;
  const cv::Rect interior = InteriorOfCropInsets(insets, image.size());
  if (interior.width <= kSmallestInteriorSide || interior.height <= kSmallestInteriorSide) return unrefined;

  if (unrefined.present) return {RefineFilmBaseFromEdges(image, interior, unrefined.density, hooks), true};

  const int right = interior.x + interior.width;
  const int bottom = interior.y + interior.height;
  const int xInset = interior.width / 4;
  const StripRect above{interior.x + xInset, 0, interior.width - 2 * xInset, interior.y, false};
  const StripRect below{interior.x + xInset, bottom, interior.width - 2 * xInset, image.rows - bottom, false};
  FilmBaseEstimate strips =
      MeanOfAgreeing(EstimateStripFilmBase(image, above, hooks), EstimateStripFilmBase(image, below, hooks));
  if (!strips.present) {
    const int yInset = interior.height / 4;
    const StripRect left{0, interior.y + yInset, interior.x, interior.height - 2 * yInset, true};
    const StripRect rightStrip{right, interior.y + yInset, image.cols - right, interior.height - 2 * yInset, true};
    strips = MeanOfAgreeing(EstimateStripFilmBase(image, left, hooks), EstimateStripFilmBase(image, rightStrip, hooks));
  }
  if (!strips.present) return {};
  return {RefineFilmBaseFromEdges(image, interior, strips.density, hooks), true};
}

}  // namespace vell
