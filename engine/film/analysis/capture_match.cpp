#include "engine/film/analysis/capture_match.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/analysis/film_base_statistics.h"
#include "engine/film/film_reasons.h"
#include "engine/film/fit/partial_selection.h"
#include "engine/input/input_decode.h"
#include "engine/input/readers/decoded_image.h"

namespace vell {
namespace {

struct ModeRow {
  const char* mode;
  const char* label;
  std::array<double, 3> target;
};

constexpr ModeRow kModes[] = {
    {"none", "None", {0.0, 0.0, 0.0}},
    {"nb_light_equal", "NB Light Equal", {0.17811552, 0.4515605, 0.31771469}},
    {"nb_base_equal", "NB Base Equal", {0.11917779, 0.31023169, 0.22533131}},
    {"wb", "WB White", {0.21282287, 0.58868057, 0.40947673}},
};

// More measured pixels than this are needed to trust a region.
constexpr int kMinRegionPixels = 500;
constexpr double kNormalisePercentile = 0.999;

bool ValidIndex(int index) { return index >= kCaptureMatchNone && index <= kCaptureMatchWhite; }

bool FlatFieldUsable(const FlatFieldBinding& binding) {
  if (binding.key.rfind(kTrichromeFlatFieldKeyPrefix, 0) == 0) {
    return binding.enabled != 0 && !binding.primary && binding.channels[0] && binding.channels[1] &&
           binding.channels[2];
  }
  if (binding.enabled != 0) return !binding.key.empty() && binding.primary != nullptr;
  return binding.key.empty() && !binding.primary;
}

// Value at position floor(k / 2) of the k positive, finite values of one
// channel over the region; 0 when there are none.
double RegionMedian(const cv::Mat& image, const cv::Mat& region, int channel) {
  std::vector<double> values;
  const int rows = std::min(image.rows, region.rows);
  const int cols = std::min(image.cols, region.cols);
  for (int y = 0; y < rows; ++y) {
    const auto* pixel = image.ptr<cv::Vec3f>(y);
    const auto* in = region.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const double v = pixel[x][channel];
      if (in[x] != 0 && v > 0.0 && std::isfinite(v)) values.push_back(v);
    }
  }
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  PartialSelect(values, middle);
  return values[middle];
}

bool PositiveFinite(const std::array<double, 3>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return v > 0.0 && std::isfinite(v); });
}

}  // namespace

const char* CaptureMatchLabel(int index) { return ValidIndex(index) ? kModes[index].label : ""; }

cv::Mat CaptureMatchWorkingImage(const cv::Mat& decoded) {
  const int longer = std::max(decoded.cols, decoded.rows);
  if (longer <= kCaptureMatchLongEdge) return decoded.clone();
  const double factor = static_cast<double>(kCaptureMatchLongEdge) / static_cast<double>(longer);
  cv::Mat scaled;
  cv::resize(decoded, scaled, cv::Size(), factor, factor, cv::INTER_AREA);
  return scaled;
}

CaptureMatchResult DetectFilmBase(const std::filesystem::path& path, int index, const CcmMatrix& ccm,
                                  const CaptureDecodeOptions& options, const FlatFieldBinding& binding) {
  CaptureMatchResult result;
  const ModeRow& row = ValidIndex(index) ? kModes[index] : kModes[kCaptureMatchNone];
  result.mode = row.mode;
  result.target = row.target;
  if (index == kCaptureMatchNone) {
    result.ok = true;
    return result;
  }
  if (!FlatFieldUsable(binding)) {
    result.reason = film_reason::kFlatFieldUnavailable;
    return result;
  }

  try {
    cv::Mat decoded;
    try {
      decoded = DecodeInputImage(path, nullptr, 0, false, nullptr, nullptr, binding.primary, nullptr,
                                 options.colorSpaceOverride, nullptr, options.context)
                    .image;
    } catch (const std::exception&) {
      decoded.release();
    }
    if (decoded.empty() || decoded.channels() != 3) {
      result.reason = film_reason::kRawDecodeFailed;
      return result;
    }
    if (decoded.depth() != CV_32F) decoded.convertTo(decoded, CV_32F);

    const cv::Mat original = CaptureMatchWorkingImage(decoded);
    decoded.release();
    DecodedImage view{original.clone()};
    ApplyCcm(view, ccm, false);
    cv::Mat& v = view.image;
    {
      const cv::Mat flat = v.reshape(1, 1);
      std::vector<double> values(flat.begin<float>(), flat.end<float>());
      values.erase(std::remove_if(values.begin(), values.end(), [](double x) { return std::isnan(x); }),
                   values.end());
      const double top = InterpolatedPercentile(values, kNormalisePercentile);
      if (top > 1.0) v /= top;
    }

    cv::Mat region;
    const FilmAnalysisSettings settings;
    if (index == kCaptureMatchBaseEqual) {
      FilmBaseStatistics stats = ComputeFilmBaseStatistics(v, settings);
      if (!stats.clean || cv::countNonZero(stats.baseMask) <= kMinRegionPixels) {
        result.reason = film_reason::kFilmBaseDetectionFailed;
        return result;
      }
      // The film-geometry model's own base mask would narrow this further;
      // without it the statistics' mask is the measured region.
      region = std::move(stats.baseMask);
      if (cv::countNonZero(region) == 0) {
        result.reason = film_reason::kNotEnoughCleanFilmBase;
        return result;
      }
    } else {
      cv::compare(ComputeLightMask(v, settings), 0, region, cv::CMP_EQ);
      if (cv::countNonZero(region) <= kMinRegionPixels) {
        result.reason = film_reason::kLightDetectionFailed;
        return result;
      }
    }

    std::array<double, 3> observed{};
    for (int c = 0; c < 3; ++c) observed[c] = RegionMedian(original, region, c);
    result.observed = observed;
    const std::array<double, 3>& target = result.target;
    if (!PositiveFinite(observed) || !PositiveFinite(target)) {
      result.reason = film_reason::kInvalidRgbSample;
      return result;
    }
    result.gain = {(target[0] / target[1]) / (observed[0] / observed[1]), 1.0,
                   (target[2] / target[1]) / (observed[2] / observed[1])};
    result.coverage = static_cast<double>(cv::countNonZero(region)) / static_cast<double>(std::max<std::size_t>(region.total(), 1));
    result.ok = true;
  } catch (const std::exception& error) {
    result.ok = false;
    result.gain = {1.0, 1.0, 1.0};
    result.reason = ExceptionReason(error);
  }
  return result;
}

}  // namespace vell
