#include "engine/input/regular_decode_context.h"

#include <array>
#include <memory>
#include <string_view>

#include <libraw/libraw.h>

namespace vell {

// The decode context type is not available to this layer yet: no caller
// can hold one, so a given context is refused rather than guessed at.
namespace {
constexpr char kContextUnsupported[] = "raw_decode_context_unsupported";
}

bool RegularContextValid(const RawDecodeContext* context, std::string* reason) {
  if (!context) {
    if (reason) reason->clear();
    return true;
  }
  if (reason) *reason = kContextUnsupported;
  return false;
}

std::int32_t RegularContextSourceIntent(const RawDecodeContext*) { return 0; }

bool RegularContextHasRgbBinding(const RawDecodeContext*) { return false; }

DecodedImage RegularContextApplyInputIcc(DecodedImage image, const RawDecodeContext* context, std::string* reason) {
  if (!context) return image;
  if (reason) *reason = kContextUnsupported;
  return {};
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
