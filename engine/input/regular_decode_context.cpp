#include "engine/input/regular_decode_context.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "engine/input/input_icc_runtime.h"
#include "engine/input/raw_decode_context.h"

namespace vell {

bool RegularContextValid(const RawDecodeContext* context, std::string* reason) {
  if (!context) {
    if (reason) reason->clear();
    return true;
  }
  return ValidateRawDecodeContext(*context, reason);
}

std::int32_t RegularContextSourceIntent(const RawDecodeContext* context) {
  return context ? context->sourceIntent : kRawIntentDefault;
}

bool RegularContextHasRgbBinding(const RawDecodeContext* context) { return context && HasRgbIccBinding(*context); }

// Only trichrome device RGB (intent 2) is interpreted through the bound RGB
// profile; the pixels are transformed in tiles the transform accepts.
DecodedImage RegularContextApplyInputIcc(DecodedImage image, const RawDecodeContext* context, std::string* reason) {
  if (reason) reason->clear();
  if (!context || context->sourceIntent != kRawIntentPhotoTrichromeDeviceRgb) return image;
  if (!ValidateRawDecodeContext(*context, reason) || image.image.empty() || image.image.type() != CV_32FC3) {
    return {};
  }
  image.domain = kDomainSensor;
  if (!HasRgbIccBinding(*context)) return image;
  cv::Mat& pixels = image.image;
  const int bandRows = std::max(1, kInputIccMaxTilePixels / pixels.cols);
  for (int y = 0; y < pixels.rows; y += bandRows) {
    const int rows = std::min(bandRows, pixels.rows - y);
    for (int x = 0; x < pixels.cols; x += kInputIccMaxTilePixels) {
      const cv::Rect tile(x, y, std::min(kInputIccMaxTilePixels, pixels.cols - x), rows);
      cv::Mat source = pixels(tile);
      cv::Mat destination;
      if (!ApplyInputIccTransform(context->inputColorRecipe.get(), kInputIccRoleRgb, source, destination, 1.0f, 1.0f,
                                  1.0f, false, nullptr, reason, kInputIccDestinationWorking)) {
        return {};
      }
      destination.copyTo(source);
    }
  }
  image.domain = kDomainWorking;
  return image;
}

bool HasTiffFamilyExtension(const std::string& path) {
  const std::string ext = LowerCaseExtension(path);
  return ext == ".tif" || ext == ".tiff" || ext == ".fff";
}

bool RegularIsCameraRawFile(const std::string& path) {
  static constexpr std::array<std::string_view, 28> kRawExtensions = {
      ".3fr", ".ari", ".arw", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".iiq",
      ".k25", ".kdc", ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf",
      ".raw", ".rw2", ".rwl", ".sr2", ".srf", ".srw", ".x3f", ".gpr"};
  const std::string ext = LowerCaseExtension(path);
  for (std::string_view known : kRawExtensions) {
    if (ext == known) return true;
  }
  if (ext != ".fff") return false;
  // Hasselblad RAW or an Imacon/Flextight scanner TIFF: ask LibRaw.
  auto processor = std::make_unique<LibRaw>(0);
  if (processor->open_file(path.c_str()) != LIBRAW_SUCCESS) return false;
  const auto& d = processor->imgdata;
  const bool raw = d.idata.raw_count > 0 && d.sizes.raw_width > 0 && d.sizes.raw_height > 0 &&
                   d.sizes.width > 0 && d.sizes.height > 0;
  processor->recycle();
  return raw;
}

}  // namespace vell
