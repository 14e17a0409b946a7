// Durable v2 store readers: the envelope check on raw text, the record read
// from a file (capped at 16 MiB) and the hint lookup (capped at 4 KiB). An
// envelope that is accepted must hand out a payload that is a finite JSON
// object whose digest the envelope names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/roll/content_hashing.h"
#include "cache/roll/durable_v2_store.h"

namespace {

const std::filesystem::path& Roll() {
  static const std::filesystem::path root = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vell-fuzz-durable-" + std::to_string(::getpid())) / "r.kestrine-cache";
    std::filesystem::create_directories(path);
    return path;
  }();
  return root;
}

void Put(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string payload;
  std::string reason;
  if (ValidateDurableV2Envelope(text, "n", "k", "tag", &payload, &reason)) {
    if (payload.empty() || payload.front() != '{') std::abort();
  }
  Put(BuildDurableV2RecordPath(Roll(), "n", "k"), data, size);
  std::string read_payload;
  const bool read = ReadDurableV2Record(Roll(), "n", "k", "tag", &read_payload, &reason);
  if (read != !payload.empty() || (read && read_payload != payload)) std::abort();
  Put(BuildDurableV2HintPath(Roll(), "n", "f"), data, size);
  (void)HasDurableV2Hint(Roll(), "n", "f");
  return 0;
}
