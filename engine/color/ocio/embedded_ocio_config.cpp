#include "engine/color/ocio/embedded_ocio_config.h"

#include <OpenColorIO/OpenColorIO.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "assets/embedded_asset_store.h"
#include "engine/color/lut/lut_text_parser.h"
#include "foundation/text_format.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {
namespace {

constexpr const char* kEmbeddedConfigKey = "embedded:ocio-config";
constexpr const char* kLutUnavailable = "OCIO LUT is unavailable from embedded or user assets";
constexpr std::string_view kLutPrefix = "ocio/luts/";

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsRelative(std::string_view path) { return !path.empty() && path.front() != '/'; }

// Regular file no larger than the cap; its size through `size`.
bool IsReadableLutFile(const std::string& path, std::uint64_t* size) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec || bytes == 0 || bytes > kMaxUserLutFileBytes) return false;
  *size = bytes;
  return true;
}

OCIO::Interpolation LutInterpolation(OCIO::Interpolation requested, bool is3D) {
  if (requested == OCIO::INTERP_NEAREST) return OCIO::INTERP_NEAREST;
  if (!is3D) return OCIO::INTERP_LINEAR;
  if (requested == OCIO::INTERP_LINEAR) return OCIO::INTERP_LINEAR;
  if (requested == OCIO::INTERP_BEST) return OCIO::INTERP_BEST;
  return OCIO::INTERP_TETRAHEDRAL;
}

// The in-memory equivalent of a FileTransform reading `lut`.
OCIO::TransformRcPtr BuildLutTransform(const ParsedLut& lut, const OCIO::FileTransform& file) {
  auto group = OCIO::GroupTransform::Create();
  const bool unitDomain = lut.domainMin == std::array<double, 3>{0, 0, 0} &&
                          lut.domainMax == std::array<double, 3>{1, 1, 1};
  if (!unitDomain) {
    double m44[16] = {0};
    double offset[4] = {0, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      const double span = lut.domainMax[static_cast<std::size_t>(c)] - lut.domainMin[static_cast<std::size_t>(c)];
      m44[c * 5] = 1.0 / span;
      offset[c] = -lut.domainMin[static_cast<std::size_t>(c)] / span;
    }
    m44[15] = 1.0;
    auto matrix = OCIO::MatrixTransform::Create();
    matrix->setMatrix(m44);
    matrix->setOffset(offset);
    group->appendTransform(matrix);
  }
  if (lut.is3D) {
    auto t = OCIO::Lut3DTransform::Create(lut.size);
    const std::size_t n = lut.size;
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t g = 0; g < n; ++g) {
        for (std::size_t r = 0; r < n; ++r) {
          const float* v = &lut.values[((b * n + g) * n + r) * 3];
          t->setValue(static_cast<unsigned long>(r), static_cast<unsigned long>(g),
                      static_cast<unsigned long>(b), v[0], v[1], v[2]);
        }
      }
    }
    t->setInterpolation(LutInterpolation(file.getInterpolation(), true));
    group->appendTransform(t);
  } else {
    auto t = OCIO::Lut1DTransform::Create(lut.size, false);
    for (std::size_t i = 0; i < lut.size; ++i) {
      const float* v = &lut.values[i * 3];
      t->setValue(static_cast<unsigned long>(i), v[0], v[1], v[2]);
    }
    t->setInterpolation(LutInterpolation(file.getInterpolation(), false));
    group->appendTransform(t);
  }
  group->setDirection(file.getDirection());
  return group;
}

// Returns the transform with every FileTransform of an embedded table
// replaced, or null when nothing needed replacing.
OCIO::TransformRcPtr ReplaceEmbeddedFiles(const OCIO::ConstTransformRcPtr& transform) {
  if (!transform) return nullptr;
  if (auto group = OCIO::DynamicPtrCast<const OCIO::GroupTransform>(transform)) {
    bool changed = false;
    std::vector<OCIO::TransformRcPtr> children;
    for (int i = 0; i < group->getNumTransforms(); ++i) {
      OCIO::ConstTransformRcPtr child = group->getTransform(i);
      OCIO::TransformRcPtr replaced = ReplaceEmbeddedFiles(child);
      if (replaced) changed = true;
      children.push_back(replaced ? replaced : child->createEditableCopy());
    }
    if (!changed) return nullptr;
    auto copy = OCIO::GroupTransform::Create();
    for (auto& child : children) copy->appendTransform(child);
    copy->setDirection(group->getDirection());
    return copy;
  }
  if (auto file = OCIO::DynamicPtrCast<const OCIO::FileTransform>(transform)) {
    const std::string src = file->getSrc() ? file->getSrc() : "";
    const std::string asset = EmbeddedLutAssetForConfigPath(src);
    if (asset.empty()) return nullptr;
    const EmbeddedAssetData data = LoadEmbeddedAsset(asset);
    ParsedLut lut;
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data.bytes->data()), data.bytes->size());
    if (!ParseLutText(asset, text, &lut, &error)) {
      throw std::runtime_error("OCIO: embedded LUT cannot be read: " + asset + " (" + error + ")");
    }
    return BuildLutTransform(lut, *file);
  }
  return nullptr;
}

void ServeEmbeddedLuts(const OCIO::ConfigRcPtr& config) {
  const int spaces = config->getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL);
  std::vector<std::string> names;
  for (int i = 0; i < spaces; ++i) {
    names.emplace_back(
        config->getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i));
  }
  for (const std::string& name : names) {
    OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(name.c_str());
    if (!cs) continue;
    OCIO::ColorSpaceRcPtr copy;
    for (auto dir : {OCIO::COLORSPACE_DIR_TO_REFERENCE, OCIO::COLORSPACE_DIR_FROM_REFERENCE}) {
      if (auto replaced = ReplaceEmbeddedFiles(cs->getTransform(dir))) {
        if (!copy) copy = cs->createEditableCopy();
        copy->setTransform(replaced, dir);
      }
    }
    if (copy) config->addColorSpace(copy);
  }
  std::vector<std::string> viewTransforms;
  for (int i = 0; i < config->getNumViewTransforms(); ++i) {
    viewTransforms.emplace_back(config->getViewTransformNameByIndex(i));
  }
  for (const std::string& name : viewTransforms) {
    OCIO::ConstViewTransformRcPtr vt = config->getViewTransform(name.c_str());
    if (!vt) continue;
    OCIO::ViewTransformRcPtr copy;
    for (auto dir : {OCIO::VIEWTRANSFORM_DIR_TO_REFERENCE, OCIO::VIEWTRANSFORM_DIR_FROM_REFERENCE}) {
      if (auto replaced = ReplaceEmbeddedFiles(vt->getTransform(dir))) {
        if (!copy) copy = vt->createEditableCopy();
        copy->setTransform(replaced, dir);
      }
    }
    if (copy) config->addViewTransform(copy);
  }
  for (int i = 0; i < config->getNumLooks(); ++i) {
    OCIO::ConstLookRcPtr look = config->getLook(config->getLookNameByIndex(i));
    if (!look) continue;
    auto forward = ReplaceEmbeddedFiles(look->getTransform());
    auto inverse = ReplaceEmbeddedFiles(look->getInverseTransform());
    if (!forward && !inverse) continue;
    OCIO::LookRcPtr copy = look->createEditableCopy();
    if (forward) copy->setTransform(forward);
    if (inverse) copy->setInverseTransform(inverse);
    config->addLook(copy);
  }
}

}  // namespace

std::string ResolveEmbeddedLutAssetName(std::string_view path) {
  if (path.empty()) return {};
  std::string name(kLutPrefix);
  name.append(FileNameOf(path));
  return FindEmbeddedAssetRecord(name) != nullptr ? name : std::string();
}

bool IsUsableUserLutFile(const std::string& path) {
  std::uint64_t size = 0;
  return IsReadableLutFile(path, &size);
}

std::string EmbeddedLutAssetForConfigPath(std::string_view path) {
  return IsRelative(path) ? ResolveEmbeddedLutAssetName(path) : std::string();
}

std::string EmbeddedOcioConfigIO::getConfigData() const {
  const EmbeddedAssetData data = LoadEmbeddedAsset(kEmbeddedOcioConfigPath);
  return std::string(data.bytes->begin(), data.bytes->end());
}

std::vector<std::uint8_t> EmbeddedOcioConfigIO::getLutData(const std::string& path) const {
  const std::string asset = EmbeddedLutAssetForConfigPath(path);
  if (!asset.empty()) return *LoadEmbeddedAsset(asset).bytes;
  std::uint64_t size = 0;
  if (path.empty() || !IsReadableLutFile(path, &size)) throw std::runtime_error(kLutUnavailable);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(kLutUnavailable);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.empty()) throw std::runtime_error(kLutUnavailable);
  return bytes;
}

std::string EmbeddedOcioConfigIO::getFastLutFileHash(const std::string& path) const {
  if (path.empty()) return {};
  const std::string asset = EmbeddedLutAssetForConfigPath(path);
  if (!asset.empty()) {
    const EmbeddedAssetRecord* record = FindEmbeddedAssetRecord(asset);
    return record ? record->sha256 : std::string();
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  return path + ":" + FormatUnsigned(size) + ":" + FormatInteger(ns);
}

OcioConstConfigPtr CreateEmbeddedOcioConfig() {
  const EmbeddedOcioConfigIO io;
  std::istringstream stream(io.getConfigData());
  OCIO::ConstConfigRcPtr parsed = OCIO::Config::CreateFromStream(stream);
  OCIO::ConfigRcPtr editable = parsed->createEditableCopy();
  ServeEmbeddedLuts(editable);
  // OCIO 2.1 loses the default view transform on the way (copy and
  // re-added view transforms); without it, conversions from scene-referred
  // to display colour spaces take the first view transform, a tone curve,
  // instead of the configuration's untone-mapped one.
  editable->setDefaultViewTransformName(parsed->getDefaultViewTransformName());
  editable->validate();
  return editable;
}

OcioConstConfigPtr LoadEmbeddedOcioConfig(const std::string& configPath) {
  static std::mutex mutex;
  static std::map<std::string, OcioConstConfigPtr> cache;
  std::lock_guard<std::mutex> lock(mutex);
  const bool embedded = configPath == kEmbeddedOcioConfigPath;
  const std::string key = embedded ? std::string(kEmbeddedConfigKey) : "file:" + configPath;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  OcioConstConfigPtr config;
  try {
    config = embedded ? CreateEmbeddedOcioConfig() : OCIO::Config::CreateFromFile(configPath.c_str());
  } catch (const std::exception&) {
    config.reset();
  }
  cache.emplace(key, config);
  return config;
}

}  // namespace vell
