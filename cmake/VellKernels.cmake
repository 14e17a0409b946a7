# OpenCL C sources of the compute backend, embedded at build time: every
# engine/compute/opencl/kernels/*.cl becomes a string in a generated source
# of vell_engine_compute, found by file name (kernel_sources.h).

set(_vell_kernel_dir "${CMAKE_SOURCE_DIR}/engine/compute/opencl/kernels")
file(GLOB _vell_kernel_files CONFIGURE_DEPENDS "${_vell_kernel_dir}/*.cl")
list(SORT _vell_kernel_files)
set(_vell_kernel_cpp "${CMAKE_BINARY_DIR}/generated/engine/compute/opencl/embedded_kernel_sources.cpp")
add_custom_command(
  OUTPUT "${_vell_kernel_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DOUTPUT=${_vell_kernel_cpp} "-DSOURCES=${_vell_kernel_files}"
          -P "${CMAKE_SOURCE_DIR}/cmake/embed_kernel_sources.cmake"
  DEPENDS ${_vell_kernel_files} "${CMAKE_SOURCE_DIR}/cmake/embed_kernel_sources.cmake"
  COMMENT "Embedding the OpenCL kernel sources"
  VERBATIM)
if(TARGET vell_engine_compute)
  target_sources(vell_engine_compute PRIVATE "${_vell_kernel_cpp}")
endif()
