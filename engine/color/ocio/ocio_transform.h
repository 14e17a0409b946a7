// Conversions built from names of the OCIO configuration: display processors,
// colour-space conversions and a handle that keeps a configuration with a
// source colour space. Each conversion carries its processor, CPU processor
// and identity key.
#pragma once

#include <OpenColorIO/OpenColorABI.h>

#include <memory>
#include <string>

namespace OCIO_NAMESPACE {
class Config;
class Processor;
class CPUProcessor;
}  // namespace OCIO_NAMESPACE

namespace vell {

using OcioConstProcessorPtr = std::shared_ptr<const OCIO_NAMESPACE::Processor>;
using OcioConstCpuProcessorPtr = std::shared_ptr<const OCIO_NAMESPACE::CPUProcessor>;

// One conversion, immutable after creation.
struct OcioTransform {
  std::string source;          // the configuration's own name of the source
  std::string destination;     // display as requested / destination's own name
  std::string viewOrEncoding;  // view as requested / destination's encoding
  OcioConstProcessorPtr processor;
  OcioConstCpuProcessorPtr cpuProcessor;
  // Requested source "|" display "|" view (or requested destination),
  // "|ocio=" and the processor's cache identifier.
  std::string key;
};

// A configuration kept together with a source colour space.
struct OcioConfigHandle {
  std::shared_ptr<const OCIO_NAMESPACE::Config> config;
  std::string source;
};

// Display processor for source through display and view. When the display
// does not offer the view, the view is rendered through "sRGB - Display" (or
// the first active display offering it) and converted to the requested
// display. Throws "OCIO: cannot load config: " + path, "OCIO: display view
// unavailable: " + view, or what OCIO throws.
std::unique_ptr<OcioTransform> BuildOcioDisplayProcessor(const std::string& configPath,
                                                         const std::string& source,
                                                         const std::string& display,
                                                         const std::string& view);

// Conversion between two colour spaces. Throws "OCIO: cannot load config: "
// + path or what OCIO throws.
std::unique_ptr<OcioTransform> CreateOcioColorSpaceTransform(const std::string& configPath,
                                                             const std::string& source,
                                                             const std::string& destination);

// Throws "OCIO: cannot load config: " + path.
std::unique_ptr<OcioConfigHandle> OpenOcioConfigHandle(const std::string& configPath,
                                                       const std::string& source);

// True when the display lists the view (active or not).
bool OcioDisplayHasView(const OCIO_NAMESPACE::Config& config, const std::string& display,
                        const std::string& view);

}  // namespace vell
