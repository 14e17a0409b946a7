#include "engine/color/ocio/ocio_transform.h"

#include <OpenColorIO/OpenColorIO.h>

#include <stdexcept>

#include "engine/color/ocio/embedded_ocio_config.h"

namespace OCIO = OCIO_NAMESPACE;

namespace vell {
namespace {

constexpr const char* kFallbackDisplay = "sRGB - Display";

OcioConstConfigPtr RequireConfig(const std::string& configPath) {
  OcioConstConfigPtr config = LoadEmbeddedOcioConfig(configPath);
  if (!config) throw std::runtime_error("OCIO: cannot load config: " + configPath);
  return config;
}

std::string OwnColorSpaceName(const OCIO::Config& config, const std::string& name) {
  OCIO::ConstColorSpaceRcPtr cs = config.getColorSpace(name.c_str());
  return cs ? std::string(cs->getName()) : name;
}

}  // namespace

bool OcioDisplayHasView(const OCIO::Config& config, const std::string& display, const std::string& view) {
  // Views are looked up whether or not active_views lists them: the program
  // addresses every view by name.
  for (OCIO::ViewType type : {OCIO::VIEW_SHARED, OCIO::VIEW_DISPLAY_DEFINED}) {
    const int n = config.getNumViews(type, display.c_str());
    for (int i = 0; i < n; ++i) {
      const char* name = config.getView(type, display.c_str(), i);
      if (name != nullptr && view == name) return true;
    }
  }
  return false;
}

std::unique_ptr<OcioTransform> BuildOcioDisplayProcessor(const std::string& configPath,
                                                         const std::string& source,
                                                         const std::string& display,
                                                         const std::string& view) {
  OcioConstConfigPtr config = RequireConfig(configPath);
  auto result = std::make_unique<OcioTransform>();
  if (OcioDisplayHasView(*config, display, view)) {
    result->processor = config->getProcessor(source.c_str(), display.c_str(), view.c_str(),
                                             OCIO::TRANSFORM_DIR_FORWARD);
  } else {
    std::string fallback;
    if (OcioDisplayHasView(*config, kFallbackDisplay, view)) {
      fallback = kFallbackDisplay;
    } else {
      for (int i = 0; i < config->getNumDisplays(); ++i) {
        const std::string candidate = config->getDisplay(i);
        if (OcioDisplayHasView(*config, candidate, view)) {
          fallback = candidate;
          break;
        }
      }
    }
    if (fallback.empty()) throw std::runtime_error("OCIO: display view unavailable: " + view);
    auto group = OCIO::GroupTransform::Create();
    auto dvt = OCIO::DisplayViewTransform::Create();
    dvt->setSrc(source.c_str());
    dvt->setDisplay(fallback.c_str());
    dvt->setView(view.c_str());
    group->appendTransform(dvt);
    auto csc = OCIO::ColorSpaceTransform::Create();
    csc->setSrc(fallback.c_str());
    csc->setDst(display.c_str());
    group->appendTransform(csc);
    result->processor = config->getProcessor(group);
  }
  result->source = OwnColorSpaceName(*config, source);
  result->destination = display;
  result->viewOrEncoding = view;
  result->cpuProcessor = result->processor->getDefaultCPUProcessor();
  result->key = source + "|" + display + "|" + view + "|ocio=" + result->processor->getCacheID();
  return result;
}

std::unique_ptr<OcioTransform> CreateOcioColorSpaceTransform(const std::string& configPath,
                                                             const std::string& source,
                                                             const std::string& destination) {
  OcioConstConfigPtr config = RequireConfig(configPath);
  auto result = std::make_unique<OcioTransform>();
  result->processor = config->getProcessor(source.c_str(), destination.c_str());
  result->source = OwnColorSpaceName(*config, source);
  result->destination = OwnColorSpaceName(*config, destination);
  if (OCIO::ConstColorSpaceRcPtr cs = config->getColorSpace(destination.c_str())) {
    result->viewOrEncoding = cs->getEncoding() ? cs->getEncoding() : "";
  }
  result->cpuProcessor = result->processor->getDefaultCPUProcessor();
  result->key = source + "|" + destination + "|ocio=" + result->processor->getCacheID();
  return result;
}

std::unique_ptr<OcioConfigHandle> OpenOcioConfigHandle(const std::string& configPath,
                                                       const std::string& source) {
  auto handle = std::make_unique<OcioConfigHandle>();
  handle->config = RequireConfig(configPath);
  handle->source = source;
  return handle;
}

}  // namespace vell
