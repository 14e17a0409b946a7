// The extraction of a GPU shader function and the lookup tables it reads
// from an OCIO processor (the description is in gpu_shader_description.h).
#pragma once

#include <OpenColorIO/OpenColorABI.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/color/gpu_shader_description.h"

namespace OCIO_NAMESPACE {
class Processor;
}

namespace vell {

struct OcioConfigHandle;

// The program of a processor under the given function name and resource
// prefix. OCIO and allocation failures give an empty record (valid false).
GpuShaderProgram ExtractOcioGpuShader(const std::shared_ptr<const OCIO_NAMESPACE::Processor>& processor,
                                      const std::string& functionName, const std::string& resourcePrefix,
                                      std::int32_t language);

// The program of the identity conversion of the handle's configuration.
// OCIO errors while building the processor pass to the caller.
GpuShaderProgram ExtractIdentityOcioGpuShader(const OcioConfigHandle& handle, const std::string& functionName,
                                              const std::string& resourcePrefix, std::int32_t language);

}  // namespace vell
