#include "engine/input/area_planned_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/flatfield/flat_field_correction.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/raw_routes/full_raw_decoder.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/sources/regional_image_source.h"
#include "engine/input/working_image_decode.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint64_t ByteSize(const cv::Mat& image) {
  return static_cast<std::uint64_t>(image.total()) * static_cast<std::uint64_t>(image.elemSize());
}

// The sum of the decoder's own stage durations.
double DecoderMilliseconds(const InputDecodeReport& report) {
  double total = report.openMs + report.unpackMs + report.processMs + report.convertMs + report.flatFieldMilliseconds;
  for (double stage : report.demosaicTimings) total += stage;
  return total;
}

// Adds every row of `resized` (source rows firstRow...) into the output rows
// its plan entry names, weighted, with fused multiply-adds. Columns are
// split into bands of at least 768 values; every band walks all rows, so
// each output value is summed in the same order whatever the split.
void AccumulateChunk(cv::Mat& output, const cv::Mat& resized, int firstRow, const AreaRowPlan& areaPlan,
                     const LanczosRowPlan& lanczosPlan, bool lanczos) {
  const int values = output.cols * 3;
  const auto addRow = [&output](int outputRow, const float* row, float weight, int begin, int end) {
    float* out = output.ptr<float>(outputRow);
    for (int k = begin; k < end; ++k) out[k] = std::fma(weight, row[k], out[k]);
  };
  const std::uint64_t work = static_cast<std::uint64_t>(resized.rows) * static_cast<std::uint64_t>(output.cols);
  const int budget = std::min(RowBandCount(work), std::max(1, values / 768));
  ParallelRows(
      values, budget,
      [&](int firstValue, int endValue) {
        for (int i = 0; i < resized.rows; ++i) {
          const float* row = resized.ptr<float>(i);
          const auto sourceRow = static_cast<std::size_t>(firstRow + i);
          if (lanczos) {
            for (const auto& [outputRow, weight] : lanczosPlan[sourceRow]) {
              addRow(outputRow, row, weight, firstValue, endValue);
            }
          } else {
            const AreaRowWeight& entry = areaPlan[sourceRow];
            for (int slot = 0; slot < 2; ++slot) {
              if (entry.row[slot] >= 0) addRow(entry.row[slot], row, entry.weight[slot], firstValue, endValue);
            }
          }
        }
      });
}

// Where a call reports, and how it ends a refusal.
struct CallOutputs {
  std::string* identityOrReason = nullptr;
  InputDecodeReport* report = nullptr;
  AreaDecodeTimings* timings = nullptr;
  cv::Mat* rawRowsOut = nullptr;
  Clock::time_point start;

  cv::Mat Fail(const std::string& reason) const {
    if (report) report->reason = reason;
    if (rawRowsOut) rawRowsOut->release();
    return FailAreaPlannedDecode(identityOrReason, reason, timings, start);
  }
};

// Opens the decoder and runs the chunks, once the source passed its checks.
cv::Mat DecodeChunks(const std::string& path, const SpectralSourceBytes& image, std::int32_t targetLongEdge,
                     const TechnicalNormalizationParams& normalization, const FrameSourceContext& source,
                     const AreaDecodeHooks& hooks, bool lanczos, bool rescale, const CallOutputs& out) {
  std::string* identityOrReason = out.identityOrReason;
  InputDecodeReport* report = out.report;
  AreaDecodeTimings* timings = out.timings;
  cv::Mat* rawRowsOut = out.rawRowsOut;
  const RawDecodeContext* raw = source.rawContext.get();
  const std::int32_t intent = raw ? raw->sourceIntent : kRawIntentDefault;
  const bool spectralNative = intent == kRawIntentSpectralNative;
  if (hooks.canceled.Cancelled()) return out.Fail(input_reason::kCanceled);
  std::string why;
  std::shared_ptr<const FlatFieldCalibration> flatField = source.flatField ? source.flatField->calibration : nullptr;
  const std::unique_ptr<FullRawDecoder> decoder =
      image.data != nullptr && image.size != 0
          ? OpenFullRawDecoderFromBuffer(path, image.data, image.size, &why, std::move(flatField), raw)
          : OpenFullRawDecoder(path, &why, std::move(flatField), raw);
  if (!decoder) return out.Fail(why.empty() ? input_reason::kSourceUnavailable : why);
  if (hooks.canceled.Cancelled()) return out.Fail(input_reason::kCanceled);

  const int sourceRows = decoder->outputHeight;
  const int sourceColumns = decoder->outputWidth;
  const cv::Size outputSize = AreaPlannedOutputSize(sourceRows, sourceColumns, targetLongEdge, lanczos);
  if (outputSize.empty()) return out.Fail(input_reason::kAreaPlanFailed);
  AreaRowPlan areaPlan;
  LanczosRowPlan lanczosPlan;
  if (lanczos) {
    lanczosPlan = BuildLanczosRowPlan(sourceRows, outputSize.height);
  } else {
    const int longEdge = std::max(sourceRows, sourceColumns);
    const double sourcePerOutput =
        targetLongEdge < longEdge ? static_cast<double>(longEdge) / targetLongEdge : 1.0;
    areaPlan = BuildAreaRowPlan(sourceRows, outputSize.height, sourcePerOutput);
  }
  if (lanczos ? lanczosPlan.empty() : areaPlan.empty()) return out.Fail(input_reason::kAreaPlanFailed);

  const std::int32_t code = raw ? raw->cameraColorSpace : RawInputColorSpaceFromEnv();
  const bool colorNormalization = spectralNative || UseColorNormalization(code, raw);

  cv::Mat output = cv::Mat::zeros(outputSize, CV_32FC3);
  cv::Mat chunk;
  cv::Mat resized;
  std::uint64_t chunkBytes = 0;
  std::uint64_t resizedBytes = 0;
  double normalizeMs = 0.0;
  double resampleMs = 0.0;
  float peak = -std::numeric_limits<float>::infinity();
  const int interpolation = lanczos ? cv::INTER_LANCZOS4 : cv::INTER_AREA;
  for (int firstRow = 0; firstRow < sourceRows; firstRow += kAreaDecodeChunkRows) {
    if (hooks.canceled.Cancelled()) return out.Fail(input_reason::kCanceled);
    const int rows = std::min(kAreaDecodeChunkRows, sourceRows - firstRow);
    why.clear();
    if (!ReadFullRawRows(*decoder, firstRow, rows, &chunk, &why)) {
      return out.Fail(why.empty() ? input_reason::kRowDecodeFailed : why);
    }
    if (chunk.rows != rows || chunk.cols != sourceColumns || chunk.type() != CV_32FC3) {
      return out.Fail(input_reason::kRowDecodeFailed);
    }
    chunkBytes = std::max(chunkBytes, ByteSize(chunk));

    const Clock::time_point normalizeStart = Clock::now();
    const float chunkPeak = NormalizeRowChunk(chunk, normalization, source, code, colorNormalization);
    normalizeMs += MillisecondsSince(normalizeStart);
    // A NaN peak sticks, so that it is refused below.
    if (std::isnan(chunkPeak) || chunkPeak > peak) peak = chunkPeak;

    const Clock::time_point resampleStart = Clock::now();
    cv::resize(chunk, resized, cv::Size(outputSize.width, rows), 0, 0, interpolation);
    if (resized.cols != outputSize.width || resized.rows != rows) {
      return out.Fail(input_reason::kHorizontalAreaSizeMismatch);
    }
    resizedBytes = std::max(resizedBytes, ByteSize(resized));
    AccumulateChunk(output, resized, firstRow, areaPlan, lanczosPlan, lanczos);
    resampleMs += MillisecondsSince(resampleStart);
  }
  chunk.release();
  resized.release();

  if (!std::isfinite(peak)) return out.Fail(input_reason::kNormalizationMaxInvalid);
  if (hooks.canceled.Cancelled()) return out.Fail(input_reason::kCanceled);
  const Clock::time_point finishStart = Clock::now();
  if (rescale && peak > 1.0f) output *= 1.0 / static_cast<double>(peak);
  ApplySourceScale(output, source);
  const double finishMs = MillisecondsSince(finishStart);

  std::uint64_t planeBytes = 0;
  if (rawRowsOut) {
    if (TakeFullRawSensorPlane(*decoder, rawRowsOut, &why)) {
      planeBytes = ByteSize(*rawRowsOut);
    } else {
      rawRowsOut->release();
    }
  }

  const InputDecodeReport decoderReport = CopyFullRawDecoderReport(decoder.get());
  const std::uint64_t outputBytes = ByteSize(output);
  if (report) {
    *report = decoderReport;
    report->decoded = true;
    report->reason.clear();
    report->outputBytes = outputBytes;
    report->peakBytes = std::max(report->peakBytes,
                                 outputBytes + chunkBytes + decoderReport.peakBytes + resizedBytes + planeBytes);
  }
  if (timings) {
    timings->decode = DecoderMilliseconds(decoderReport);
    timings->ccm = normalizeMs;
    timings->scale = finishMs;
    timings->resampling = resampleMs;
    timings->total = MillisecondsSince(out.start);
  }
  if (identityOrReason) *identityOrReason = FullRawDecoderIdentity(*decoder);
  return output;
}

}  // namespace

AreaRowPlan BuildAreaRowPlan(int sourceRows, int outputRows, double sourcePerOutput) {
  return BuildAreaRowWeights(sourceRows, outputRows, true, sourcePerOutput);
}

LanczosRowPlan BuildLanczosRowPlan(int sourceRows, int outputRows) {
  if (outputRows < 1) return {};
  return BuildLanczos4RowWeights(sourceRows, outputRows);
}

cv::Size AreaPlannedOutputSize(int rows, int columns, std::int32_t targetLongEdge, bool lanczos) {
  if (rows < 1 || columns < 1 || targetLongEdge < 1) return {};
  const int longEdge = std::max(rows, columns);
  if (targetLongEdge >= longEdge) return {columns, rows};
  // edge * target / long edge: the same scale k = target / long edge, but the
  // long edge itself comes out exactly at the target.
  const auto scaled = [&](int edge) {
    const double exact = static_cast<double>(edge) * targetLongEdge / longEdge;
    return std::max(1, static_cast<int>(lanczos ? std::trunc(exact) : std::round(exact)));
  };
  return {scaled(columns), scaled(rows)};
}

cv::Mat DecodeAreaPlannedSource(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                std::int32_t targetLongEdge, const TechnicalNormalizationParams& normalization,
                                const FrameSourceContext& source, const AreaDecodeHooks& hooks,
                                std::string* identityOrReason, InputDecodeReport* report,
                                AreaDecodeTimings* timings, cv::Mat* rawRowsOut, bool lanczos) {
  const Clock::time_point start = Clock::now();
  if (rawRowsOut) rawRowsOut->release();

  // The frame's spectral identity must still hold; neither refusal touches
  // the report or the timings.
  SpectralSourceBytes image{bytes, byteCount, nullptr};
  if (!source.spectralMismatch.empty() ||
      (!source.spectralIdentity.empty() &&
       (!source.spectralProvider || !source.spectralProvider(path, image, targetLongEdge, normalization, source, hooks)))) {
    if (identityOrReason) *identityOrReason = input_reason::kSpectralSourceIdentityChanged;
    return {};
  }

  if (report) *report = InputDecodeReport();
  if (timings) *timings = AreaDecodeTimings();
  const CallOutputs out{identityOrReason, report, timings, rawRowsOut, start};
  const auto fail = [&out](const std::string& reason) { return out.Fail(reason); };

  if (!IsIdentityLensGeometry(source)) return fail(input_reason::kLensGeometryRequiresCompleteSource);
  if (targetLongEdge < 1) return fail(input_reason::kInvalidTargetEdge);
  if (source.greyMode != 0) return fail(input_reason::kBlackWhiteNotRowBounded);
  if (source.trichromeComposite) return fail(input_reason::kTrichromeNotRawRowBounded);
  // A bound correction without its calibration cannot be applied either.
  if ((source.flatFieldRequested && !source.flatField) || (source.flatField && !source.flatField->calibration)) {
    return fail(input_reason::kFlatFieldUnresolved);
  }

  const RawDecodeContext* raw = source.rawContext.get();
  const std::int32_t intent = raw ? raw->sourceIntent : kRawIntentDefault;
  const bool spectralNative = intent == kRawIntentSpectralNative;
  bool rescale = false;
  if (spectralNative) {
    if (source.photoWorkingSource || source.spectralExclusion) {
      return fail(input_reason::kSpectralNativeSourceDomainMismatch);
    }
  } else if (intent == kRawIntentPhotoMetadataWb || intent == kRawIntentPhotoTrichromeDeviceRgb) {
    // Photo working images keep their scale, as in the whole-image decode.
    if (source.photoWorkingSource) return fail(input_reason::kPhotoWorkingSourceDomainMismatch);
  } else {
    rescale = !source.photoWorkingSource && !source.spectralExclusion && !source.scanShutterNormalised &&
              !UsesLinearRawCaptureScale(source, kRegionalKindRaw);
    // The floor is measured over the whole rescaled image.
    if (rescale && IsPostCcmMinFloorEnabled()) return fail(input_reason::kPostCcmMinFloorNotRowBounded);
  }

  try {
    return DecodeChunks(path, image, targetLongEdge, normalization, source, hooks, lanczos, rescale, out);
  } catch (const std::bad_alloc&) {
    return fail(input_reason::kAllocationFailed);
  } catch (const cv::Exception& error) {
    return fail(error.code == cv::Error::StsNoMem ? input_reason::kAllocationFailed : input_reason::kRowDecodeFailed);
  }
}

cv::Mat DecodeAreaPlannedFromMemory(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                                    std::int32_t decodeFlags, const CcmMatrix& ccm, const FrameSourceContext& source,
                                    std::int32_t targetLongEdge, const AreaDecodeHooks& hooks,
                                    std::string* identityOrReason, InputDecodeReport* report,
                                    AreaDecodeTimings* timings, cv::Mat* rawRowsOut) {
  if (bytes == nullptr || byteCount == 0) {
    if (identityOrReason) *identityOrReason = input_reason::kEmptySourceBuffer;
    if (rawRowsOut) rawRowsOut->release();
    return {};
  }
  const TechnicalNormalizationParams normalization{ccm, decodeFlags};
  return DecodeAreaPlannedSource(path, bytes, byteCount, targetLongEdge, normalization, source, hooks,
                                 identityOrReason, report, timings, rawRowsOut, true);
}

}  // namespace vell
