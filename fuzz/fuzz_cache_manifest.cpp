// Roll cache manifest reader, from text and from the file. A manifest that
// reads must survive a write and read back to the same record.
#include <unistd.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string text(reinterpret_cast<const char*>(data), size);
  RollCacheManifest manifest;
  std::string error;
  if (!ReadRollCacheManifest("", &manifest, &error, &text)) return 0;
  // A gate without an input identity is not stored, so it reads back as
  // the default record.
  for (RollCacheManifestFrame& frame : manifest.frames) {
    if (frame.autoGate.inputIdentity.empty()) frame.autoGate = AutoGateRecord{};
  }
  const std::string written = SerializeRollCacheManifest(manifest);
  RollCacheManifest again;
  if (!ReadRollCacheManifest("", &again, &error, &written) || !(again == manifest)) std::abort();
  {
    std::FILE* f = std::fopen(RollCacheManifestPath(Roll()).c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  RollCacheManifest from_file;
  if (!ReadRollCacheManifest(Roll(), &from_file, &error)) std::abort();
  for (RollCacheManifestFrame& frame : from_file.frames) {
    if (frame.autoGate.inputIdentity.empty()) frame.autoGate = AutoGateRecord{};
  }
  if (!(from_file == manifest)) std::abort();
  return 0;
}
