#include "engine/film/analysis/film_base_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/film/fit/film_fitting_core.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/film/density/transmittance_density.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr double kNormFloor = 1e-6;
constexpr int kMinRingPixels = 50;
constexpr double kRingShare = 0.05;

void ForRows(const cv::Mat& image, const std::function<void(int, int)>& body) {
  ParallelRows(image.rows, RowBandCount(static_cast<std::uint64_t>(image.total())), body);
}

// Middle value for an odd count, mean of the two middle ones for an even
// count; 0 for none. Reorders the values.
double EvenMedian(std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  const std::size_t upper = n / 2;
  PartialSelect(values, upper);
  const double high = values[upper];
  if (n % 2 == 1) return high;
  const double low = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(upper));
  return 0.5 * (low + high);
}

double PercentileOf(std::vector<double>& values, double percent) {
  return InterpolatedPercentile(values, percent / 100.0);
}

}  // namespace

cv::Mat ShiftedDensityImage(const cv::Mat& image, double* shift) {
  cv::Mat density(image.size(), CV_64FC3);
  double least = std::numeric_limits<double>::infinity();
  std::mutex leastMutex;
  ForRows(image, [&](int first, int end) {
    double bandLeast = std::numeric_limits<double>::infinity();
    for (int y = first; y < end; ++y) {
      const auto* in = image.ptr<cv::Vec3f>(y);
      auto* out = density.ptr<cv::Vec3d>(y);
      for (int x = 0; x < image.cols; ++x) {
        for (int c = 0; c < 3; ++c) {
          out[x][c] = DensityFromTransmittance(static_cast<double>(in[x][c]));
          bandLeast = std::min(bandLeast, out[x][c]);
        }
      }
    }
    const std::lock_guard<std::mutex> lock(leastMutex);
    least = std::min(least, bandLeast);
  });
  const double amount = std::isfinite(least) ? std::max(-least, 0.0) : 0.0;
  if (amount != 0.0) {
    ForRows(density, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        auto* row = density.ptr<double>(y);
        for (int i = 0; i < density.cols * 3; ++i) row[i] += amount;
      }
    });
  }
  if (shift != nullptr) *shift = amount;
  return density;
}

cv::Mat ComputeLightMask(const cv::Mat& image, const FilmAnalysisSettings& settings) {
  const cv::Mat density = ShiftedDensityImage(image, nullptr);
  return CreateBuiltInFittingCore()->LightMask(density, settings);
}

UnitDirection MeanUnitDirection(const cv::Mat& image, const cv::Mat& mask) {
  UnitDirection result;
  std::array<double, 3> sum{0.0, 0.0, 0.0};
  for (int y = 0; y < image.rows; ++y) {
    const auto* row = image.ptr<cv::Vec3f>(y);
    const auto* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (m[x] == 0) continue;
      const double r = row[x][0], g = row[x][1], b = row[x][2];
      const double norm = std::sqrt(r * r + g * g + b * b);
      if (!(norm > kNormFloor)) continue;
      sum[0] += r / norm;
      sum[1] += g / norm;
      sum[2] += b / norm;
      ++result.count;
    }
  }
  if (result.count > 0) {
    for (int c = 0; c < 3; ++c) result.mean[c] = sum[c] / static_cast<double>(result.count);
  }
  return result;
}

FilmBaseStatistics ComputeFilmBaseStatistics(const cv::Mat& image, const FilmAnalysisSettings& settings) {
  FilmBaseStatistics result;
  result.baseMask = cv::Mat::zeros(image.size(), CV_8UC1);
  if (!settings.baseDetection || image.empty()) return result;
  const int rows = image.rows;
  const int cols = image.cols;
  const std::size_t pixels = image.total();

  const cv::Mat density = ShiftedDensityImage(image, &result.densityShift);
  const cv::Mat light = CreateBuiltInFittingCore()->LightMask(density, settings);
  cv::Mat openings;  // K: 255 on light
  cv::compare(light, 0, openings, cv::CMP_EQ);

  // Reference level per channel.
  std::array<double, 3> reference{};
  {
    std::vector<double> channel(pixels);
    for (int c = 0; c < 3; ++c) {
      std::size_t i = 0;
      for (int y = 0; y < rows; ++y) {
        const auto* row = density.ptr<cv::Vec3d>(y);
        for (int x = 0; x < cols; ++x) channel[i++] = row[x][c];
      }
      reference[c] = PercentileOf(channel, settings.referencePercentile);
    }
  }

  // Excess over the reference and its channel sum.
  cv::Mat excess(image.size(), CV_32FC3);
  cv::Mat excessSum(image.size(), CV_32FC1);
  ForRows(image, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const auto* d = density.ptr<cv::Vec3d>(y);
      auto* x3 = excess.ptr<cv::Vec3f>(y);
      auto* e = excessSum.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        for (int c = 0; c < 3; ++c) x3[x][c] = static_cast<float>(std::max(d[x][c] - reference[c], 0.0));
        const float sum = x3[x][0] + x3[x][1] + x3[x][2];
        e[x] = std::isfinite(sum) ? sum : 0.0f;
      }
    }
  });
  std::vector<double> scratch(pixels);
  auto fillScratch = [&](const cv::Mat& plane) {
    std::size_t i = 0;
    for (int y = 0; y < rows; ++y) {
      const auto* row = plane.ptr<float>(y);
      for (int x = 0; x < cols; ++x) scratch[i++] = row[x];
    }
  };
  fillScratch(excessSum);
  const double q02 = PercentileOf(scratch, 2.0);
  const double q50 = PercentileOf(scratch, 50.0);

  // Flatness.
  cv::Mat gx, gy, gradient;
  cv::Sobel(excessSum, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Sobel(excessSum, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::magnitude(gx, gy, gradient);
  fillScratch(gradient);
  const double gradientLimit = PercentileOf(scratch, settings.baseGradientPercentile);

  // Candidates: flat, low-excess film.
  const double excessLimit = q02 + static_cast<double>(settings.baseExcessFraction) * (q50 - q02);
  cv::Mat candidates(image.size(), CV_8UC1);
  ForRows(image, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const auto* k = openings.ptr<std::uint8_t>(y);
      const auto* g = gradient.ptr<float>(y);
      const auto* e = excessSum.ptr<float>(y);
      auto* out = candidates.ptr<std::uint8_t>(y);
      for (int x = 0; x < cols; ++x) {
        out[x] = (k[x] == 0 && g[x] <= gradientLimit && e[x] <= excessLimit) ? 255 : 0;
      }
    }
  });
  const cv::Mat square3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  cv::morphologyEx(candidates, candidates, cv::MORPH_OPEN, square3);

  // Film next to the openings and the colour direction of its excess.
  const std::int64_t lightCount = cv::countNonZero(openings);
  const int ringSide = 2 * std::max(settings.lightMarginPixels, 1) + 1;
  cv::Mat ring;
  cv::dilate(openings, ring, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(ringSide, ringSide)));
  UnitDirection direction;
  if (lightCount >= 1) {
    cv::Mat ringCandidates;
    cv::bitwise_and(ring, candidates, ringCandidates);
    ringCandidates.setTo(0, openings);
    direction = MeanUnitDirection(excess, ringCandidates);
  }
  if (lightCount == 0 || direction.count < kMinRingPixels) direction = MeanUnitDirection(excess, candidates);
  const double directionNorm = std::sqrt(direction.mean[0] * direction.mean[0] +
                                         direction.mean[1] * direction.mean[1] +
                                         direction.mean[2] * direction.mean[2]);
  const bool directionUsable = directionNorm > kNormFloor;
  std::array<double, 3> referenceDirection{0.0, 0.0, 0.0};
  if (directionUsable) {
    for (int c = 0; c < 3; ++c) referenceDirection[c] = direction.mean[c] / directionNorm;
  }

  // Ceiling of the summed density over the film.
  double sumCeiling = 0.0;
  {
    std::size_t n = 0;
    for (int y = 0; y < rows; ++y) {
      const auto* d = density.ptr<cv::Vec3d>(y);
      const auto* k = openings.ptr<std::uint8_t>(y);
      for (int x = 0; x < cols; ++x) {
        if (k[x] == 0) scratch[n++] = d[x][0] + d[x][1] + d[x][2];
      }
    }
    scratch.resize(n);
    if (n > 0) sumCeiling = PercentileOf(scratch, settings.baseSumPercentile);
    std::vector<double>().swap(scratch);
  }

  // Components of the candidates.
  cv::Mat labels, stats, centroids;
  const int labelCount = cv::connectedComponentsWithStats(candidates, labels, stats, centroids, 8, CV_32S);
  const std::int64_t minArea = std::max<std::int64_t>(
      static_cast<std::int64_t>(std::floor(static_cast<double>(settings.minComponentFraction) *
                                               static_cast<double>(pixels) + 0.5)),
      1);
  struct Component {
    bool large = false;
    std::vector<double> sums;
    std::array<double, 3> unitSum{0.0, 0.0, 0.0};
    std::int64_t unitCount = 0;
    std::int64_t ringCount = 0;
  };
  std::vector<Component> components(static_cast<std::size_t>(std::max(labelCount, 1)));
  for (int label = 1; label < labelCount; ++label) {
    Component& component = components[static_cast<std::size_t>(label)];
    component.large = stats.at<int>(label, cv::CC_STAT_AREA) >= minArea;
    if (component.large) component.sums.reserve(static_cast<std::size_t>(stats.at<int>(label, cv::CC_STAT_AREA)));
  }
  for (int y = 0; y < rows; ++y) {
    const auto* l = labels.ptr<std::int32_t>(y);
    const auto* d = density.ptr<cv::Vec3d>(y);
    const auto* x3 = excess.ptr<cv::Vec3f>(y);
    const auto* m = ring.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      if (l[x] <= 0) continue;
      Component& component = components[static_cast<std::size_t>(l[x])];
      if (!component.large) continue;
      component.sums.push_back(d[x][0] + d[x][1] + d[x][2]);
      const double r = x3[x][0], g = x3[x][1], b = x3[x][2];
      const double norm = std::sqrt(r * r + g * g + b * b);
      if (norm > kNormFloor) {
        component.unitSum[0] += r / norm;
        component.unitSum[1] += g / norm;
        component.unitSum[2] += b / norm;
        ++component.unitCount;
      }
      if (m[x] != 0) ++component.ringCount;
    }
  }

  std::vector<double> levels(components.size(), std::numeric_limits<double>::infinity());
  std::vector<std::uint8_t> accepted(components.size(), 0);
  double lowestLevel = std::numeric_limits<double>::infinity();
  for (int label = 1; label < labelCount; ++label) {
    Component& component = components[static_cast<std::size_t>(label)];
    if (!component.large || component.unitCount == 0) continue;
    std::array<double, 3> u = component.unitSum;
    for (double& value : u) value /= static_cast<double>(component.unitCount);
    const double uNorm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (uNorm > kNormFloor) {
      for (double& value : u) value /= uNorm;
    }
    const double level = EvenMedian(component.sums);
    std::vector<double>().swap(component.sums);

    bool colourOk = level <= sumCeiling;
    if (colourOk && directionUsable) {
      const double cosine = u[0] * referenceDirection[0] + u[1] * referenceDirection[1] + u[2] * referenceDirection[2];
      colourOk = cosine >= static_cast<double>(settings.minDirectionCosine);
    }
    const int left = stats.at<int>(label, cv::CC_STAT_LEFT);
    const int top = stats.at<int>(label, cv::CC_STAT_TOP);
    const int right = left + stats.at<int>(label, cv::CC_STAT_WIDTH);
    const int bottom = top + stats.at<int>(label, cv::CC_STAT_HEIGHT);
    const bool touchesBorder = left == 0 || top == 0 || right >= cols || bottom >= rows;
    const bool nextToLight = static_cast<double>(component.ringCount) / static_cast<double>(component.unitCount) >=
                                 kRingShare &&
                             component.ringCount > 0 && lightCount > 0;
    const bool largeOnBorder = stats.at<int>(label, cv::CC_STAT_AREA) >= 2 * minArea && touchesBorder;
    if (colourOk && (nextToLight || largeOnBorder)) {
      accepted[static_cast<std::size_t>(label)] = 1;
      levels[static_cast<std::size_t>(label)] = level;
      lowestLevel = std::min(lowestLevel, level);
    }
  }

  const double levelLimit = lowestLevel + static_cast<double>(settings.baseSumMargin);
  std::vector<std::uint8_t> keep(components.size(), 0);
  for (std::size_t label = 1; label < components.size(); ++label) {
    keep[label] = accepted[label] != 0 && levels[label] <= levelLimit ? 1 : 0;
  }
  std::int64_t covered = 0;
  for (int y = 0; y < rows; ++y) {
    const auto* l = labels.ptr<std::int32_t>(y);
    auto* out = result.baseMask.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      if (l[x] > 0 && keep[static_cast<std::size_t>(l[x])] != 0) {
        out[x] = 1;
        ++covered;
      }
    }
  }
  result.coverage = static_cast<double>(covered) / static_cast<double>(pixels);
  if (covered > 0) {
    std::vector<double> channel;
    channel.reserve(static_cast<std::size_t>(covered));
    for (int c = 0; c < 3; ++c) {
      channel.clear();
      for (int y = 0; y < rows; ++y) {
        const auto* d = density.ptr<cv::Vec3d>(y);
        const auto* b = result.baseMask.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
          if (b[x] != 0) channel.push_back(d[x][c]);
        }
      }
      result.baseDensity[c] = EvenMedian(channel);
    }
  }
  result.clean = result.coverage >= static_cast<double>(settings.minBaseCoverage);
  return result;
}

}  // namespace vell
