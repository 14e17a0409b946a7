#include "engine/compute/input_icc_gpu_services.h"

#include "engine/color/input_icc_lut_program.h"
#include "engine/compute/apply_backend.h"
#include "engine/input/input_icc_runtime.h"

namespace vell {

void InstallInputIccGpuServices() {
  InputIccGpuServices services;
  services.backend = []() -> ApplyBackend* { return &GetApplyBackend(); };
  services.lutProgram = &BuildInputIccLutProgram;
  SetInputIccGpuServices(services);
}

}  // namespace vell
