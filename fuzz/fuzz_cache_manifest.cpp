// Roll cache manifest reader, from text and from the file. The file reads as
// the text does, and a manifest that reads survives a write and reads back
// as the record it was, but for what the writer cannot keep.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/roll/roll_cache_layout.h"
#include "cache/roll/roll_cache_manifest.h"

namespace {

const std::filesystem::path& Roll() {
  static const std::filesystem::path root = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vell-fuzz-manifest-" + std::to_string(::getpid())) / "r.kestrine-cache";
    std::filesystem::create_directories(vell::RollCacheDir(path));
    return path;
  }();
  return root;
}

// What a frame's gate reads back as after a write: a gate without an input
// identity is not stored, so it returns as the default record, and a number
// beyond single precision, narrowed to an infinity, is written as null and
// reads back as 0.
void AsWritten(vell::RollCacheManifest& manifest) {
  for (vell::RollCacheManifestFrame& frame : manifest.frames) {
    vell::AutoGateRecord& gate = frame.autoGate;
    if (gate.inputIdentity.empty()) {
      gate = vell::AutoGateRecord{};
      continue;
    }
    for (float* value : {&gate.top, &gate.bottom, &gate.left, &gate.right, &gate.rotation, &gate.confidence}) {
      if (!std::isfinite(*value)) *value = 0.0f;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RollCacheManifest manifest;
  std::string error;
  if (!ReadRollCacheManifest("", &manifest, &error, &text)) return 0;
  RollCacheManifest expected = manifest;
  AsWritten(expected);
  const std::string written = SerializeRollCacheManifest(manifest);
  RollCacheManifest again;
  if (!ReadRollCacheManifest("", &again, &error, &written) || !(again == expected)) std::abort();
  {
    std::FILE* f = std::fopen(RollCacheManifestPath(Roll()).c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  RollCacheManifest from_file;
  if (!ReadRollCacheManifest(Roll(), &from_file, &error) || !(from_file == manifest)) std::abort();
  return 0;
}
