// The export scratch store as a prepared linear source sees it: a
// full-size float image assembled from normalised blocks, sealed once every
// block is in, then read back by rectangle. The store locks its own file
// access, so sealed stores may be read from several threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "foundation/threads/cancel_token.h"

namespace vell {

// Blocks are written in this size (edge blocks clipped to the image).
inline constexpr int kExportScratchBlockWidth = 1024;
inline constexpr int kExportScratchBlockHeight = 256;

class ExportScratchStore {
 public:
  virtual ~ExportScratchStore() = default;

  // Width and height of the image the store holds.
  virtual cv::Size Size() const = 0;

  // Stores one CV_32FC3 block. Failure texts: "scratch_write_failed",
  // "scratch_checksum_failed", "scratch_write_geometry_or_state_invalid",
  // "scratch_duplicate_or_partial_block",
  // "scratch_closed_failed_or_policy_changed", "scratch_file_identity_changed".
  virtual bool WriteBlock(const cv::Rect& rect, const cv::Mat& block, std::string* error) = 0;

  // Closes the store for writing. Failure texts: "scratch_seal_failed",
  // "scratch_incomplete", "scratch_canceled",
  // "scratch_header_or_length_mismatch".
  virtual bool Seal(std::string* error, const CancelToken& cancel) = 0;

  // Reads a rectangle of a sealed store as CV_32FC3. Failure texts:
  // "scratch_read_failed", "scratch_read_geometry_or_state_invalid".
  virtual bool ReadRegion(const cv::Rect& rect, cv::Mat* out, std::string* error) const = 0;
};

using ExportScratchStorePtr = std::unique_ptr<ExportScratchStore>;

}  // namespace vell
