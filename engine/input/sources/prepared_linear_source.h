// A frame's full-resolution linear input made readable rectangle by
// rectangle with one whole-image technical normalisation applied: per-tile
// gains, matrices or grey conversion, then a global scale, the scan-shutter
// factor and a black-floor offset measured in one pass over every pixel
// (the global reduction). The pass can copy its normalised tiles into an
// export scratch store, which then serves every later read.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "foundation/threads/cancel_token.h"
#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/sources/export_scratch_store.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/regional_image_source.h"

namespace vell {


// A stored global reduction: the technical normalisation key with the
// scale and offset measured under it.
struct TechnicalNormalizationRecord {
  std::string key;
  float scale = 1.0f;
  float offset = 0.0f;
};

struct PreparedLinearSource;
void DeletePreparedLinearSource(PreparedLinearSource* source);
struct PreparedLinearSourceDeleter {
  void operator()(PreparedLinearSource* source) const { DeletePreparedLinearSource(source); }
};
using PreparedLinearSourcePtr = std::unique_ptr<PreparedLinearSource, PreparedLinearSourceDeleter>;

struct PreparedLinearSource {
  RegionalImageSourcePtr source;  // released once a scratch store is selected
  ExportScratchStorePtr scratch;  // may be empty
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t decoderBufferBytes = 0;
  std::string regionPlan;
  std::string reason = input_reason::kNotRequested;
  bool scratchSelected = false;
  bool attempted = false;
  CcmMatrix ccm{1, 0, 0, 0, 1, 0, 0, 0, 1};
  FrameSourceContext context;
  std::string sourcePath;
  std::int32_t sourceDomain = 1;
  bool floorMeasure = false;
  float floorEps = 0.008f;
  bool adopted = false;
  std::int32_t colorSpaceCode = 8;
  bool ccmSkip = false;
  bool prepared = false;
  bool linearRawCaptureScale = false;
  float scale = -std::numeric_limits<float>::infinity();
  float offset = 0.0f;

  // The key with the current scale and offset; empty unless prepared and
  // keyed.
  std::shared_ptr<TechnicalNormalizationRecord> ExportNormalizationRecord() const;
  // Takes a stored scale and offset instead of running a pass. Refused
  // ("technical_normalization_identity_mismatch") unless the keys match
  // byte for byte and nothing has been attempted on this object yet.
  bool AdoptNormalizationRecord(const std::shared_ptr<const TechnicalNormalizationRecord>& record,
                                std::string* error = nullptr);
  // Prepares the source; a store held from an earlier attempt is dropped
  // first. An offered store of the source's size is taken over (moved out
  // of *offered); another size leaves it with the caller.
  bool RetryWithoutScratch(const CancelToken& cancel, std::string* error = nullptr,
                           ExportScratchStorePtr* offered = nullptr);
  // One normalised rectangle as CV_32FC3. Does not change the object once
  // prepared.
  bool ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* error = nullptr) const;
  // The per-tile normalisation in place; returns the tile's peak after it.
  float NormalizeTile(cv::Mat& tile) const;
  // The global reduction itself (RetryWithoutScratch runs it).
  bool RunGlobalReduction(const CancelToken& cancel, std::string* error);

  PreparedLinearSource() = default;
  PreparedLinearSource(const PreparedLinearSource&) = delete;
  PreparedLinearSource& operator=(const PreparedLinearSource&) = delete;

 private:
  bool RunQuantilePass(const CancelToken& cancel, std::string* error);
  bool RunPeakPass(const CancelToken& cancel, std::string* error);
  // Reads every tile of the source in order, normalises it, hands it to
  // `visit` with the tile's peak and writes it to the scratch store; false on
  // cancellation ("canceled"), a failed read or a visit that refuses.
  bool ForEachNormalizedTile(const CancelToken& cancel, std::string* error,
                             const std::function<bool(const cv::Rect&, const cv::Mat&, float)>& visit);
  cv::Size TileSize() const;
  void WriteScratch(const cv::Rect& rect, const cv::Mat& tile);
  // false only when the seal failed and the pass was cancelled meanwhile.
  bool SealScratch(const CancelToken& cancel, std::string* error);
};

// The technical normalisation key (a byte string, not text); empty when it
// cannot be formed.
std::string BuildTechnicalNormalizationKey(const PreparedLinearSourcePtr& source);
std::string TechnicalNormalizationKeyOf(const PreparedLinearSource& source);

// Channel gains, the context's matrix and the input CCM applied to a
// CV_32FC3 tile in place. Returns the peak after the last step, or minus
// infinity (tile untouched) for an empty or non-CV_32FC3 tile.
float ApplyTechnicalNormalization(cv::Mat& tile, const CcmMatrix& ccm, const FrameSourceContext& context,
                                  std::int32_t colorSpaceCode, bool ccmSkip);

// A region reader forwarding to the prepared source's ReadRegion (false
// when there is none). The source must outlive the reader.
RegionalReader PreparedSourceRegionReader(const PreparedLinearSource* source);

}  // namespace vell
