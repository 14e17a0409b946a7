// One owner per OpenCL object: a reference-counted handle that releases its
// reference when it goes. Copies retain (a program record copied out of a
// cache keeps its kernels and textures alive), moves transfer.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <utility>

namespace vell::platform {

template <typename T, cl_int (*Retain)(T), cl_int (*Release)(T)>
class OpenClObject {
 public:
  OpenClObject() = default;
  // Takes over the reference the caller holds (what a clCreate* call gives).
  explicit OpenClObject(T handle) : handle_(handle) {}
  // Adds a reference of its own to a handle somebody else owns.
  static OpenClObject Retained(T handle) {
    if (handle != nullptr) Retain(handle);
    return OpenClObject(handle);
  }
  ~OpenClObject() { reset(); }

  OpenClObject(const OpenClObject& other) : handle_(other.handle_) {
    if (handle_ != nullptr) Retain(handle_);
  }
  OpenClObject& operator=(const OpenClObject& other) {
    if (this != &other) *this = Retained(other.handle_);
    return *this;
  }
  OpenClObject(OpenClObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OpenClObject& operator=(OpenClObject&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership of the reference without releasing it.
  T Detach() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_ != nullptr) Release(std::exchange(handle_, nullptr));
  }
  friend bool operator==(const OpenClObject& a, const OpenClObject& b) { return a.handle_ == b.handle_; }

 private:
  T handle_ = nullptr;
};

using ClContext = OpenClObject<cl_context, clRetainContext, clReleaseContext>;
using ClQueue = OpenClObject<cl_command_queue, clRetainCommandQueue, clReleaseCommandQueue>;
using ClProgram = OpenClObject<cl_program, clRetainProgram, clReleaseProgram>;
using ClKernel = OpenClObject<cl_kernel, clRetainKernel, clReleaseKernel>;
using ClMem = OpenClObject<cl_mem, clRetainMemObject, clReleaseMemObject>;
using ClEvent = OpenClObject<cl_event, clRetainEvent, clReleaseEvent>;
using ClSampler = OpenClObject<cl_sampler, clRetainSampler, clReleaseSampler>;

// The symbolic name of an OpenCL status code ("CL_OUT_OF_RESOURCES"), or
// "CL_UNKNOWN_ERROR".
const char* OpenClErrorName(cl_int code);

}  // namespace vell::platform
