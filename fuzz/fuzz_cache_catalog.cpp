// Cache catalog reader: the whole read of a root's catalog file under the
// limit pair of admissions that must not wait (1 MiB, 4,096 entries) and the
// full pair (16 MiB, 200,000 entries). A catalog that is accepted must
// survive a write and read back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/cache_catalog.h"

namespace {

const std::filesystem::path& FuzzRoot() {
  static const std::filesystem::path root = [] {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vell-fuzz-cache-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  const CacheCatalogRoot root{FuzzRoot(), "default-cache-root-v1"};
  {
    std::FILE* f = std::fopen(CacheCatalogPath(root.root).c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const CacheCatalogResult small = LoadCacheCatalog(root, 1048576, 4096);
  const CacheCatalogResult full = LoadCacheCatalog(root, kCacheCatalogMaxBytes, kCacheCatalogMaxEntries);
  if (small.status == kCatalogOk && full.status != kCatalogOk) std::abort();
  if (full.status == kCatalogOk) {
    if (!ValidateCacheCatalog(full.catalog)) std::abort();
    const std::string text = SerializeCacheCatalog(full.catalog);
    const CacheCatalogResult again = ParseCacheCatalog(text, root.rootId, kCacheCatalogMaxEntries);
    if (again.status != kCatalogOk || again.catalog.revision != full.catalog.revision ||
        again.catalog.entries.size() != full.catalog.entries.size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < again.catalog.entries.size(); ++i) {
      const auto& a = again.catalog.entries[i];
      const auto& b = full.catalog.entries[i];
      if (a.bytes != b.bytes || a.category != b.category || a.lastAccessUnixMs != b.lastAccessUnixMs) std::abort();
    }
  }
  return 0;
}
