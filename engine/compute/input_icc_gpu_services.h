// Hands the input ICC bindings of the input layer the process-wide compute
// backend and the 3D-LUT program builder of the colour layer. Installed when
// the process-wide backend is created; slots built before that run on the CPU.
#pragma once

namespace vell {

void InstallInputIccGpuServices();

}  // namespace vell
