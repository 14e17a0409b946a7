// The program's OpenColorIO configuration: the loader with its process-wide
// cache, and the reader through which the configuration text and its LUT
// files are served (embedded tables first, user files from disk).
#pragma once

#include <OpenColorIO/OpenColorABI.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace OCIO_NAMESPACE {
class Config;
}

namespace vell {

using OcioConstConfigPtr = std::shared_ptr<const OCIO_NAMESPACE::Config>;

// The path that names the embedded configuration. Only this exact text loads
// it; any other path is read from disk, even one that ends in the same name.
inline constexpr std::string_view kEmbeddedOcioConfigPath =
    "ocio/studio-config-v3.0.0_aces-v2.0_ocio-v2.4.ocio";

// Files larger than this are never read as LUTs.
inline constexpr std::uint64_t kMaxUserLutFileBytes = 512ull * 1024 * 1024;

// The shared configuration for a path, built once per path and cached for the
// life of the process (a failed build is cached as empty too). Never throws;
// an empty result means "OCIO: cannot load config: " + path to callers.
OcioConstConfigPtr LoadEmbeddedOcioConfig(const std::string& configPath);

// A new configuration from the embedded text with every LUT file it names
// served from the embedded tables as in-memory LUT transforms. Throws what
// OCIO or the asset store throws.
OcioConstConfigPtr CreateEmbeddedOcioConfig();

// "ocio/luts/" + the path's file name when an embedded asset of exactly that
// name exists; otherwise empty (also for an empty path).
std::string ResolveEmbeddedLutAssetName(std::string_view path);

// How the configuration's files are read. Embedded tables are used only for
// relative names, as the embedded configuration writes them; a user's file
// elsewhere on disk is always read from disk, whatever its name.
class EmbeddedOcioConfigIO {
 public:
  // The embedded configuration text.
  std::string getConfigData() const;
  // The bytes of a LUT file. Throws std::runtime_error "OCIO LUT is
  // unavailable from embedded or user assets" for an empty path, a missing,
  // non-regular, oversized, unreadable or empty file.
  std::vector<std::uint8_t> getLutData(const std::string& path) const;
  // Changes whenever the LUT may have changed: the asset's SHA-256 for an
  // embedded table, else path:size:mtime-ns; empty when the file cannot be
  // examined or the path is empty.
  std::string getFastLutFileHash(const std::string& path) const;
};

// A regular, non-empty file no larger than kMaxUserLutFileBytes.
bool IsUsableUserLutFile(const std::string& path);

// The embedded asset a configuration path names (see EmbeddedOcioConfigIO),
// or empty.
std::string EmbeddedLutAssetForConfigPath(std::string_view path);

}  // namespace vell
