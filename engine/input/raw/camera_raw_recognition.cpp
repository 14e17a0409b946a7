#include "engine/input/raw/camera_raw_recognition.h"

#include <algorithm>
#include <iterator>

#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/raw_input_options.h"

namespace vell {

bool HasRawFileExtension(const std::string& path) {
  static const char* const kExtensions[] = {
      ".3fr", ".ari", ".arq", ".arw", ".cam", ".cr2", ".cr3", ".crw", ".dcr", ".dng", ".erf", ".fff",
      ".gpr", ".iiq", ".kdc", ".lri", ".mdc", ".mef", ".mos", ".mrw", ".nef", ".nefx", ".nrw", ".orf",
      ".ori", ".pef", ".raf", ".raw", ".rw2", ".rwl", ".sr2", ".srf", ".srw", ".sti", ".x3f"};
  const std::string ext = LowerCaseExtension(path);
  if (ext.empty()) return false;
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* e) { return ext == e; });
}

bool IsCameraRawFile(const std::string& path, const char* data, std::size_t size) {
  if (HasRawFileExtension(path) && LowerCaseExtension(path) != ".fff") return true;
  const bool buffered = data != nullptr && size != 0;
  return LibRawOpensAsCameraRaw(path, buffered ? data : nullptr, buffered ? size : 0);
}

bool HasTiffFamilyExtension(const std::string& path) {
  const std::string ext = LowerCaseExtension(path);
  return ext == ".tif" || ext == ".tiff" || ext == ".fff";
}

}  // namespace vell
