// Starting the OpenCL backend: the device choice, the program build through
// the binary cache, the required film apply kernels, the tables the applies
// read, and the reason code when a required piece is missing.
//
// Device choice: GPU and accelerator devices first, in platform order. A
// CPU device (PoCL) is taken only with the opt-in (KESTRINE_OPENCL_DEVICE
// set to "any"): on the CPU a threaded loop beats the OpenCL runtime's own.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/compute/opencl/opencl_apply_backend.h"

namespace vell {

struct OpenClStartupOptions {
  // Take a CPU device when no GPU or accelerator device opens.
  bool allowCpuDevice = false;
  // Where program binaries are cached; empty: built from source every time.
  std::filesystem::path cacheFolder;
  // Replaces the embedded program (tests: a program without a kernel, one
  // that does not build, an empty text for missing sources).
  std::optional<std::string> programSource;
  OpenClBackendSettings settings;
};

// Whether KESTRINE_OPENCL_DEVICE is "any".
bool OpenClCpuDeviceOptIn();

// The process's options: the opt-in from the environment and the default
// cache folder.
OpenClStartupOptions ProcessOpenClStartupOptions();

// The device to run on, or null with `reason` ("no_opencl_device",
// "opencl_cpu_device_only", "command_queue_unavailable") and `message` set.
std::shared_ptr<platform::OpenClDevice> ChooseOpenClDevice(bool allowCpuDevice, std::string& reason,
                                                           std::string& message);

// A started backend, or null with `reason` set. Every failure writes its
// message as a GPU debug line.
std::unique_ptr<OpenClApplyBackend> StartOpenClBackend(const OpenClStartupOptions& options, std::string& reason);

}  // namespace vell
