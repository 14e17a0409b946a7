#include "engine/input/sources/prepared_linear_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/sources/normalization_measures.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/sources/upper_quantile_collector.h"
#include "engine/input/sources/working_image_measures.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {
namespace {

constexpr std::int64_t kPathTilePixels = 262144;
constexpr double kFloorQuantile = 0.0005;


void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

std::int32_t Intent(const FrameSourceContext& context) {
  return context.rawContext ? context.rawContext->sourceIntent : -1;
}


// Key encodings: four little-endian bytes, a flag word, a length-prefixed text.
void PutU32(std::string& key, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) key.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}
void PutI32(std::string& key, std::int32_t value) { PutU32(key, static_cast<std::uint32_t>(value)); }
void PutF32(std::string& key, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutU32(key, bits);
}
void PutFlag(std::string& key, bool value) { PutU32(key, value ? 1u : 0u); }
void PutText(std::string& key, const std::string& text) {
  const auto length = static_cast<std::uint64_t>(text.size());
  PutU32(key, static_cast<std::uint32_t>(length >> 32));
  PutU32(key, static_cast<std::uint32_t>(length & 0xffffffffu));
  key.append(text);
}

// Peak of a CV_32FC3 tile (minus infinity when empty).
float TilePeak(const cv::Mat& tile) { return MaxChannelValue(tile); }

}  // namespace

float ApplyTechnicalNormalization(cv::Mat& tile, const CcmMatrix& ccm, const FrameSourceContext& context,
                                  std::int32_t colorSpaceCode, bool ccmSkip) {
  if (tile.empty() || tile.type() != CV_32FC3) return -std::numeric_limits<float>::infinity();
  if (context.hasChannelGains) {
    cv::multiply(tile, cv::Scalar(context.gainRed, context.gainGreen, context.gainBlue), tile);
  }
  DecodedImage view{tile, kDomainWorking, 0};
  const bool matrixCode = LeavesCameraRgbForContextMatrix(colorSpaceCode);
  if (context.hasContextMatrix && !ccmSkip && matrixCode) {
    ApplyCcm(view, context.contextMatrix, false);
  }
  if (ccmSkip) return TilePeak(tile);
  return ApplyCcm(view, ccm, false);
}

float PreparedLinearSource::NormalizeTile(cv::Mat& tile) const {
  if (Intent(context) == kRawIntentSpectralNative) return TilePeak(tile);
  if (context.greyMode == 1) {
    cv::Mat grey;
    if (!ConvertToRec601Gray(tile, &grey)) return -std::numeric_limits<float>::infinity();
    cv::cvtColor(grey, tile, cv::COLOR_GRAY2RGB);
    return TilePeak(tile);
  }
  if (context.trichromeComposite) return 1.0f;
  return ApplyTechnicalNormalization(tile, ccm, context, colorSpaceCode, ccmSkip);
}

cv::Size PreparedLinearSource::TileSize() const {
  if (!sourcePath.empty() && !scratch) {
    const int tileWidth = static_cast<int>(std::min<std::int64_t>(width, kPathTilePixels));
    const int rows = static_cast<int>(std::clamp<std::int64_t>(kPathTilePixels / std::max(tileWidth, 1), 1, 256));
    return {std::max(tileWidth, 1), rows};
  }
  return {kExportScratchBlockWidth, kExportScratchBlockHeight};
}

void PreparedLinearSource::WriteScratch(const cv::Rect& rect, const cv::Mat& tile) {
  if (!scratch) return;
  std::string text;
  if (scratch->WriteBlock(rect, tile, &text)) return;
  reason = text.empty() ? input_reason::kScratchWriteFailed : text;
  scratch.reset();
}

bool PreparedLinearSource::SealScratch(const CancelToken& cancel, std::string* error) {
  if (!scratch) return true;
  std::string text;
  if (scratch->Seal(&text, cancel)) {
    scratchSelected = true;
    reason = input_reason::kSelected;
    return true;
  }
  reason = text.empty() ? input_reason::kScratchSealFailed : text;
  scratch.reset();
  if (cancel.Cancelled()) {
    SetError(error, input_reason::kCanceled);
    return false;
  }
  return true;
}

bool PreparedLinearSource::ForEachNormalizedTile(
    const CancelToken& cancel, std::string* error,
    const std::function<bool(const cv::Rect&, const cv::Mat&, float)>& visit) {
  const cv::Size tileSize = TileSize();
  cv::Mat tile;
  for (int y = 0; y < height; y += tileSize.height) {
    for (int x = 0; x < width; x += tileSize.width) {
      if (cancel.Cancelled()) {
        SetError(error, input_reason::kCanceled);
        return false;
      }
      const cv::Rect rect(x, y, std::min(tileSize.width, width - x), std::min(tileSize.height, height - y));
      tile.release();
      if (!source->ReadRegion(rect, &tile, error)) return false;
      const float peak = NormalizeTile(tile);
      if (!visit(rect, tile, peak)) return false;
      WriteScratch(rect, tile);
    }
  }
  return true;
}

bool PreparedLinearSource::RunQuantilePass(const CancelToken& cancel, std::string* error) {
  const auto total = static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
  UpperQuantileCollector collector;
  StartUpperQuantile(collector, total);
  const bool read = ForEachNormalizedTile(cancel, error, [&](const cv::Rect&, const cv::Mat& tile, float) {
    if (CollectUpperQuantileSamples(collector, tile)) return true;
    SetError(error, input_reason::kBlackWhiteNonfiniteSource);
    return false;
  });
  if (!read) return false;
  float quantile = 0.0f;
  if (!FinishUpperQuantile(collector, &quantile)) return false;
  scale = quantile;
  offset = 0.0f;
  if (!SealScratch(cancel, error)) return false;
  prepared = true;
  if (scratchSelected) source.reset();
  return true;
}

bool PreparedLinearSource::RunPeakPass(const CancelToken& cancel, std::string* error) {
  scale = -std::numeric_limits<float>::infinity();
  cv::Rect measure;
  std::uint64_t keep = 0;
  std::priority_queue<float> smallest;  // bounded max-heap of the smallest samples
  std::uint64_t counted = 0;
  if (floorMeasure) {
    measure = ComputeMeasureRoi(width, height, context);
    const std::uint64_t samples = 3ull * static_cast<std::uint64_t>(measure.area());
    if (samples > 0) {
      const double r = static_cast<double>(samples - 1) * kFloorQuantile;
      keep = std::min<std::uint64_t>(samples, static_cast<std::uint64_t>(std::floor(r)) + 2);
    }
  }

  const bool read = ForEachNormalizedTile(cancel, error, [&](const cv::Rect& rect, const cv::Mat& tile, float peak) {
    scale = std::max(scale, peak);
    if (!floorMeasure || keep == 0) return true;
    const cv::Rect inside = measure & rect;
    for (int r = inside.y; r < inside.y + inside.height; ++r) {
      const float* p = tile.ptr<float>(r - rect.y) + 3 * (inside.x - rect.x);
      for (int i = 0; i < 3 * inside.width; ++i) {
        const float value = p[i];
        if (!std::isfinite(value)) continue;
        ++counted;
        if (smallest.size() < keep) {
          smallest.push(value);
        } else if (value < smallest.top()) {
          smallest.pop();
          smallest.push(value);
        }
      }
    }
    return true;
  });
  if (!read) return false;
  if (!std::isfinite(scale)) return false;
  if (cancel.Cancelled()) {
    SetError(error, input_reason::kCanceled);
    return false;
  }
  if (!SealScratch(cancel, error)) return false;

  offset = 0.0f;
  if (floorMeasure && counted > 0) {
    const double g = static_cast<double>(counted - 1) * kFloorQuantile;
    const auto i = static_cast<std::uint64_t>(std::floor(g));
    const std::uint64_t j = std::min(counted - 1, i + 1);
    if (j >= smallest.size()) return false;
    std::vector<float> values(smallest.size());
    for (std::size_t k = values.size(); k-- > 0;) {
      values[k] = smallest.top();
      smallest.pop();
    }
    double lo = values[i];
    double hi = values[j];
    if (scale > 1.0f) {
      const float inverse = 1.0f / scale;
      lo = static_cast<double>(static_cast<float>(lo) * inverse);
      hi = static_cast<double>(static_cast<float>(hi) * inverse);
    }
    const double fraction = g - static_cast<double>(i);
    const double q = std::fma(lo, 1.0 - fraction, hi * fraction);
    if (std::isfinite(q) && static_cast<double>(floorEps) > q) offset = static_cast<float>(floorEps - q);
  }
  if (cancel.Cancelled()) {
    SetError(error, input_reason::kCanceled);
    return false;
  }
  prepared = true;
  if (scratchSelected) source.reset();
  if (error) error->clear();
  return true;
}

bool PreparedLinearSource::RunGlobalReduction(const CancelToken& cancel, std::string* error) {
  if (prepared) return true;
  const std::int32_t intent = Intent(context);
  if (IsPhotoOrSpectralIntent(intent)) {
    if (cancel.Cancelled()) {
      SetError(error, input_reason::kCanceled);
      return false;
    }
    scale = 1.0f;
    offset = 0.0f;
    prepared = true;
    scratch.reset();
    reason = intent == kRawIntentSpectralNative ? "spectral-native-source-v1" : input_reason::kPhotoWorkingSourceV1;
    return true;
  }
  if (context.scanShutterNormalised || linearRawCaptureScale) {
    if (cancel.Cancelled()) {
      SetError(error, input_reason::kCanceled);
      return false;
    }
    scale = 1.0f;
    prepared = true;
    scratch.reset();
    reason = linearRawCaptureScale ? input_reason::kLinearRawCaptureScaleV1 : input_reason::kScanShutterNormalized;
    return true;
  }
  if (!source) return false;
  if (context.greyMode == 1) return RunQuantilePass(cancel, error);
  if (!context.trichromeComposite) return RunPeakPass(cancel, error);
  scale = 1.0f;
  offset = 0.0f;
  prepared = true;
  scratch.reset();
  reason = input_reason::kPreservedSource;
  return true;
}

bool PreparedLinearSource::RetryWithoutScratch(const CancelToken& cancel, std::string* error,
                                               ExportScratchStorePtr* offered) {
  if (!source && !prepared) return false;
  if (!prepared) {
    if (attempted && scratch) {
      scratch.reset();
      scratchSelected = false;
      reason = input_reason::kScratchRetryWithoutStore;
    }
    attempted = true;
    if (offered && *offered) {
      if ((*offered)->Size() == cv::Size(width, height)) {
        scratch = std::move(*offered);
      } else {
        reason = input_reason::kScratchShapeMismatch;
      }
    }
  }
  return RunGlobalReduction(cancel, error);
}

bool PreparedLinearSource::ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* error) const {
  if (!prepared) {
    SetError(error, input_reason::kGlobalReductionNotPrepared);
    return false;
  }
  cv::Mat tile;
  if (scratchSelected && scratch) {
    if (!scratch->ReadRegion(rect, &tile, error)) return false;
  } else {
    if (!source || !source->ReadRegion(rect, &tile, error)) return false;
    NormalizeTile(tile);
  }
  if (scale > 1.0f) tile.convertTo(tile, -1, 1.0 / static_cast<double>(scale));
  if (context.scanShutterNormalised && context.scanShutterFactor != 1.0f) {
    tile.convertTo(tile, -1, static_cast<double>(context.scanShutterFactor));
  }
  if (offset != 0.0f) cv::add(tile, cv::Scalar::all(offset), tile);
  if (out) *out = std::move(tile);
  if (error) error->clear();
  return true;
}

std::shared_ptr<TechnicalNormalizationRecord> PreparedLinearSource::ExportNormalizationRecord() const {
  if (!prepared) return nullptr;
  std::string key = TechnicalNormalizationKeyOf(*this);
  if (key.empty()) return nullptr;
  auto record = std::make_shared<TechnicalNormalizationRecord>();
  record->key = std::move(key);
  record->scale = scale;
  record->offset = offset;
  return record;
}

bool PreparedLinearSource::AdoptNormalizationRecord(const std::shared_ptr<const TechnicalNormalizationRecord>& record,
                                                    std::string* error) {
  const std::string key = source && record ? TechnicalNormalizationKeyOf(*this) : std::string();
  const bool accepted = source && record && !key.empty() && key == record->key && !prepared && !attempted &&
                        !scratch && std::isfinite(record->scale) && std::isfinite(record->offset) &&
                        !(record->offset < 0.0f);
  if (!accepted) {
    SetError(error, input_reason::kTechnicalNormalizationIdentityMismatch);
    return false;
  }
  scale = record->scale;
  offset = record->offset;
  prepared = true;
  adopted = true;
  if (error) error->clear();
  return true;
}

std::string BuildTechnicalNormalizationKey(const PreparedLinearSourcePtr& source) {
  if (!source) return {};
  return TechnicalNormalizationKeyOf(*source);
}

std::string TechnicalNormalizationKeyOf(const PreparedLinearSource& s) {
  const FrameSourceContext& c = s.context;
  if (s.sourcePath.empty()) return {};
  if (c.flatField && c.flatFieldIdentity.empty()) return {};
  std::string key;
  const std::int32_t intent = Intent(c);
  if (intent == kRawIntentSpectralNative) {
    key = "spectral-native-source-v1";
  } else if (IsPhotoIntent(intent)) {
    key = input_reason::kPhotoWorkingSourceV1;
  } else {
    key = "roll-technical-census-v1";
  }
  PutText(key, s.sourcePath);
  PutI32(key, s.width);
  PutI32(key, s.height);
  PutI32(key, s.colorSpaceCode);
  PutFlag(key, s.ccmSkip);
  PutI32(key, s.sourceDomain);
  for (float v : s.ccm) PutF32(key, v);
  if (c.rawContext) PutText(key, c.rawContext->inputColorRecipeKey);
  PutU32(key, c.greyMode);
  PutFlag(key, c.trichromeComposite);
  if (c.greyMode == 1) PutText(key, "rec601-gray-fma-v1");
  PutFlag(key, c.hasChannelGains);
  if (c.hasChannelGains) {
    PutF32(key, c.gainRed);
    PutF32(key, c.gainGreen);
    PutF32(key, c.gainBlue);
  }
  PutFlag(key, c.hasContextMatrix);
  if (c.hasContextMatrix) {
    for (float v : c.contextMatrix) PutF32(key, v);
  }
  PutFlag(key, c.flatFieldRequested);
  PutText(key, c.flatFieldIdentity);
  if (c.scanShutterNormalised) PutText(key, BuildScanShutterTag(c));
  if (s.linearRawCaptureScale) PutText(key, input_reason::kLinearRawCaptureScaleV1);
  PutFlag(key, s.floorMeasure);
  if (s.floorMeasure) {
    PutF32(key, s.floorEps);
    PutF32(key, c.cropTop);
    PutF32(key, c.cropBottom);
    PutF32(key, c.cropLeft);
    PutF32(key, c.cropRight);
    PutF32(key, c.rotationDegrees);
  }
  return key;
}

RegionalReader PreparedSourceRegionReader(const PreparedLinearSource* source) {
  return [source](const cv::Rect& rect, cv::Mat* out, std::string* error) {
    if (!source) return false;
    return source->ReadRegion(rect, out, error);
  };
}

void DeletePreparedLinearSource(PreparedLinearSource* source) {
  if (!source) return;
  std::string().swap(source->sourcePath);
  source->context = FrameSourceContext();
  std::string().swap(source->reason);
  std::string().swap(source->regionPlan);
  source->scratch.reset();
  source->source.reset();
  delete source;
}

}  // namespace vell
