#include "engine/color/adjust/reference_exposure_match.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vell {
namespace {

constexpr int kWorkingSide = 512;
constexpr int kMinimumSide = 32;
constexpr int kMinimumDescriptors = 10;
constexpr int kMinimumPairs = 10;
constexpr int kMinimumInliers = 9;
constexpr float kRatioTest = 0.78f;
constexpr double kReprojectionThreshold = 2.5;
constexpr double kMaximumMedianDistance = 1.8;
constexpr double kMinimumHullShare = 0.055;
constexpr int kCells = 6;
constexpr std::size_t kMinimumCellValues = 32;
constexpr std::size_t kMinimumCellMedians = 5;
constexpr float kMaximumChromaticityShift = 0.1f;
constexpr float kOutlierCell = 0.32f;
constexpr double kMaximumSpread = 0.16;
constexpr double kMaximumDelta = 1.5;
constexpr double kSameExposure = 0.15;

cv::Mat WarpToReference(const cv::Mat& image, const cv::Mat& affine, const cv::Size& size) {
  cv::Mat out;
  cv::warpAffine(image, out, affine, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  return out;
}

// A record as ExtractExposureMatchFeatures makes it: maps of one size and
// types, one keypoint per descriptor row.
bool IsWholeRecord(const ExposureMatchFeatures& f) {
  const cv::Size size = f.logLuminance.size();
  return f.logLuminance.type() == CV_32F && f.chromaticity.type() == CV_32FC3 && f.validMask.type() == CV_8U &&
         f.chromaticity.size() == size && f.validMask.size() == size && f.descriptors.type() == CV_32F &&
         static_cast<std::size_t>(f.descriptors.rows) == f.keypoints.size();
}

}  // namespace

float MedianOfFloats(std::vector<float>& values) {
  if (values.empty()) {
    return 0.0f;
  }
  const std::size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
  const float upper = values[half];
  if (values.size() % 2 == 1) {
    return upper;
  }
  const float lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
  return (lower + upper) / 2.0f;
}

bool IsUsableMatchScale(const cv::Mat& affine) {
  const double a00 = affine.at<double>(0, 0);
  const double a01 = affine.at<double>(0, 1);
  const double scale = std::sqrt(a00 * a00 + a01 * a01);
  return scale > 0.45 && scale < 2.2;
}

ExposureMatchFeatures ExtractExposureMatchFeatures(const cv::Mat& positive) {
  ExposureMatchFeatures features;
  if (positive.type() != CV_32FC3 || positive.dims != 2 || std::min(positive.rows, positive.cols) < kMinimumSide) {
    return features;
  }
  cv::Mat work = positive;
  const double f = static_cast<double>(kWorkingSide) / std::max(positive.rows, positive.cols);
  if (f < 1.0) {
    cv::resize(positive, work, cv::Size(), f, f, cv::INTER_AREA);
  }
  const int rows = work.rows;
  const int cols = work.cols;
  features.logLuminance = cv::Mat::zeros(rows, cols, CV_32F);
  features.chromaticity = cv::Mat::zeros(rows, cols, CV_32FC3);
  features.validMask = cv::Mat::zeros(rows, cols, CV_8U);
  cv::Mat tone = cv::Mat::zeros(rows, cols, CV_8U);
  for (int y = 0; y < rows; ++y) {
    const float* px = work.ptr<float>(y);
    float* logRow = features.logLuminance.ptr<float>(y);
    float* chromaRow = features.chromaticity.ptr<float>(y);
    std::uint8_t* validRow = features.validMask.ptr<std::uint8_t>(y);
    std::uint8_t* toneRow = tone.ptr<std::uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const float r = px[3 * x];
      const float g = px[3 * x + 1];
      const float b = px[3 * x + 2];
      const float Y = 0.27222872f * r + 0.67408174f * g + 0.05368952f * b;
      const float S = r + g + b;
      if (!std::isfinite(Y) || !std::isfinite(S) || !(Y > 1e-5f) || !(S > 1e-5f)) {
        continue;
      }
      logRow[x] = std::log2(Y);
      chromaRow[3 * x] = r / S;
      chromaRow[3 * x + 1] = g / S;
      chromaRow[3 * x + 2] = b / S;
      validRow[x] = 255;
      const float code = std::nearbyint(255.0f * std::pow(Y / (Y + 0.23f), 0.45454544f));
      toneRow[x] = static_cast<std::uint8_t>(std::clamp(code, 0.0f, 255.0f));
    }
  }
  const int bandRows = std::max(rows / 20, 1);
  const int bandCols = std::max(cols / 20, 1);
  features.validMask.rowRange(0, bandRows).setTo(0);
  features.validMask.rowRange(rows - bandRows, rows).setTo(0);
  features.validMask.colRange(0, bandCols).setTo(0);
  features.validMask.colRange(cols - bandCols, cols).setTo(0);

  cv::createCLAHE(2.0, cv::Size(6, 6))->apply(tone, tone);
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create(1400, 3, 0.012, 10.0, 1.6);
  sift->detectAndCompute(tone, features.validMask, features.keypoints, features.descriptors);
  return features;
}

ExposureMatchResult MatchReferenceExposure(const ExposureMatchFeatures& reference,
                                           const ExposureMatchFeatures& frame) {
  ExposureMatchResult result;
  if (reference.descriptors.rows < kMinimumDescriptors || frame.descriptors.rows < kMinimumDescriptors ||
      !IsWholeRecord(reference) || !IsWholeRecord(frame) || reference.descriptors.cols != frame.descriptors.cols) {
    return result;
  }
  cv::BFMatcher matcher(cv::NORM_L2, false);
  std::vector<std::vector<cv::DMatch>> nearest;
  matcher.knnMatch(reference.descriptors, frame.descriptors, nearest, 2);
  std::vector<cv::DMatch> reverse;
  matcher.match(frame.descriptors, reference.descriptors, reverse);
  std::vector<cv::Point2f> referencePoints;
  std::vector<cv::Point2f> framePoints;
  for (std::size_t i = 0; i < nearest.size(); ++i) {
    const std::vector<cv::DMatch>& pair = nearest[i];
    if (pair.size() != 2 || !(pair[0].distance < kRatioTest * pair[1].distance)) {
      continue;
    }
    const std::size_t frameIndex = static_cast<std::size_t>(pair[0].trainIdx);
    if (frameIndex >= reverse.size() || reverse[frameIndex].trainIdx != static_cast<int>(i)) {
      continue;
    }
    referencePoints.push_back(reference.keypoints[i].pt);
    framePoints.push_back(frame.keypoints[frameIndex].pt);
  }
  if (referencePoints.size() < static_cast<std::size_t>(kMinimumPairs)) {
    return result;
  }
  std::vector<std::uint8_t> inlierFlags;
  const cv::Mat affine = cv::estimateAffinePartial2D(referencePoints, framePoints, inlierFlags, cv::RANSAC,
                                                     kReprojectionThreshold, 3000, 0.99, 10);
  if (affine.empty() || !IsUsableMatchScale(affine)) {
    return result;
  }
  std::vector<cv::Point2f> mapped;
  cv::transform(referencePoints, mapped, affine);
  std::vector<cv::Point2f> inlierPoints;
  std::vector<float> distances;
  for (std::size_t i = 0; i < referencePoints.size(); ++i) {
    if (i < inlierFlags.size() && inlierFlags[i] != 0) {
      inlierPoints.push_back(referencePoints[i]);
      distances.push_back(static_cast<float>(cv::norm(mapped[i] - framePoints[i])));
    }
  }
  result.inliers = static_cast<int>(inlierPoints.size());
  if (result.inliers < kMinimumInliers || !(MedianOfFloats(distances) < kMaximumMedianDistance)) {
    return result;
  }

  const int rows = reference.logLuminance.rows;
  const int cols = reference.logLuminance.cols;
  std::vector<cv::Point2f> hull;
  cv::convexHull(inlierPoints, hull);
  if (cv::contourArea(hull) < kMinimumHullShare * static_cast<double>(rows) * cols) {
    return result;
  }
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& p : hull) {
    polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  }
  cv::Mat hullMask = cv::Mat::zeros(rows, cols, CV_8U);
  cv::fillPoly(hullMask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255), cv::LINE_8);

  const cv::Size size(cols, rows);
  const cv::Mat warpedValid = WarpToReference(frame.validMask, affine, size);
  const cv::Mat warpedLog = WarpToReference(frame.logLuminance, affine, size);
  const cv::Mat warpedChroma = WarpToReference(frame.chromaticity, affine, size);

  // Cell i of an axis of n pixels spans floor(i n / 6) .. floor((i + 1) n / 6) - 1.
  const auto cellsOf = [](int n) {
    std::vector<int> cell(static_cast<std::size_t>(n));
    for (int i = 0; i < kCells; ++i) {
      for (int p = i * n / kCells; p < (i + 1) * n / kCells; ++p) {
        cell[static_cast<std::size_t>(p)] = i;
      }
    }
    return cell;
  };
  const std::vector<int> rowCells = cellsOf(rows);
  const std::vector<int> columnCells = cellsOf(cols);
  std::vector<std::vector<float>> cells(static_cast<std::size_t>(kCells * kCells));
  std::vector<float> chromaShifts;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* hullRow = hullMask.ptr<std::uint8_t>(y);
    const std::uint8_t* refValid = reference.validMask.ptr<std::uint8_t>(y);
    const std::uint8_t* frameValid = warpedValid.ptr<std::uint8_t>(y);
    const float* refLog = reference.logLuminance.ptr<float>(y);
    const float* frameLog = warpedLog.ptr<float>(y);
    const float* refChroma = reference.chromaticity.ptr<float>(y);
    const float* frameChroma = warpedChroma.ptr<float>(y);
    const int cellRow = rowCells[static_cast<std::size_t>(y)];
    for (int x = 0; x < cols; ++x) {
      if (hullRow[x] == 0 || refValid[x] == 0 || frameValid[x] <= 250) {
        continue;
      }
      const int cellColumn = columnCells[static_cast<std::size_t>(x)];
      cells[static_cast<std::size_t>(cellRow * kCells + cellColumn)].push_back(frameLog[x] - refLog[x]);
      double squares = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(frameChroma[3 * x + c] - refChroma[3 * x + c]);
        squares += d * d;
      }
      chromaShifts.push_back(static_cast<float>(std::sqrt(squares)));
    }
  }
  std::vector<float> cellMedians;
  for (std::vector<float>& values : cells) {
    if (values.size() >= kMinimumCellValues) {
      cellMedians.push_back(MedianOfFloats(values));
    }
  }
  if (cellMedians.size() < kMinimumCellMedians || !(MedianOfFloats(chromaShifts) < kMaximumChromaticityShift)) {
    return result;
  }
  const float m = MedianOfFloats(cellMedians);
  int outliers = 0;
  std::vector<float> deviations;
  for (const float v : cellMedians) {
    const double d = std::fabs(static_cast<double>(v) - m);
    if (d > kOutlierCell) {
      ++outliers;
    }
    deviations.push_back(static_cast<float>(d));
  }
  result.evDelta = m;
  result.spread = MedianOfFloats(deviations);
  if (4 * static_cast<std::size_t>(outliers) < cellMedians.size() && result.spread <= kMaximumSpread &&
      std::fabs(m) <= kMaximumDelta) {
    result.status = std::fabs(m) <= kSameExposure ? kExposureMatchSame : kExposureMatchCompensate;
  }
  return result;
}

}  // namespace vell
