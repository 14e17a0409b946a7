// A command buffer over a shared in-order queue: the calling thread records
// kernel dispatches (pipeline, arguments by position, sizes) and copies,
// enqueues them at commit, and waits for its own last command, never for the
// whole queue, so threads that share the queue never wait for each other's
// work beyond the queue order. The wait polls the command's status under a
// watchdog: a device that stops making progress fails the call instead of
// hanging the worker, and everything the enqueued commands may still touch
// (buffers, kernels and the host memory handed in through KeepAlive) stays
// alive until the device lets go of it, or for good when it never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/opencl/opencl_object.h"
#include "platform/opencl/opencl_program.h"

namespace vell::platform {

enum class OpenClWaitOutcome { kCompleted, kFailed, kTimedOut };

// Polls the event until it completes, fails (negative status) or `watchdog`
// has passed. `status` receives the last status read.
OpenClWaitOutcome WaitForOpenClEvent(cl_event event, std::chrono::milliseconds watchdog, cl_int* status);

// Kernel arguments beyond buffers, images and samplers are passed by value;
// their total per dispatch stays within this (larger records go in buffers).
inline constexpr std::size_t kMaxInlineArgumentBytes = 1024;

// Threads per group of a linear dispatch: the pipeline's limit, at most 256.
std::size_t LinearGroupSize(const OpenClPipeline& pipeline);

// Group shape of a two-dimensional dispatch: at most 16 wide and 8 high,
// within the pipeline's limit.
struct PlaneGroupShape {
  std::size_t width = 0;
  std::size_t height = 0;
};
PlaneGroupShape PlaneGroupSize(const OpenClPipeline& pipeline);

struct OpenClSubmission {
  OpenClWaitOutcome outcome = OpenClWaitOutcome::kFailed;
  // Empty on success; otherwise the line to log, such as
  // "<label> command failed status=<n> error=<name>".
  std::string failure;
  bool ok() const { return outcome == OpenClWaitOutcome::kCompleted; }
  bool timedOut() const { return outcome == OpenClWaitOutcome::kTimedOut; }
};

class OpenClCommandBuffer {
 public:
  // The arguments of one dispatch, by kernel argument position.
  class Arguments {
   public:
    Arguments& Buffer(cl_uint index, cl_mem memory);  // buffers and images
    Arguments& Sampler(cl_uint index, cl_sampler sampler);
    Arguments& Bytes(cl_uint index, const void* data, std::size_t size);
    template <typename T>
    Arguments& Value(cl_uint index, const T& value) {
      return Bytes(index, &value, sizeof value);
    }

   private:
    friend class OpenClCommandBuffer;
    struct Entry {
      cl_uint index = 0;
      ClMem memory;
      ClSampler sampler;
      std::vector<std::uint8_t> bytes;
    };
    std::vector<Entry> entries_;
  };

  OpenClCommandBuffer(cl_command_queue queue, std::string label);
  ~OpenClCommandBuffer();
  OpenClCommandBuffer(const OpenClCommandBuffer&) = delete;
  OpenClCommandBuffer& operator=(const OpenClCommandBuffer&) = delete;

  // `count` threads in one dimension, in groups of LinearGroupSize; the
  // global size is rounded up to whole groups (OpenCL 1.2 has no partial
  // groups), so kernels ignore indices at or beyond their count. A count of
  // 0 records nothing; its arguments go nowhere.
  Arguments& DispatchLinear(const OpenClPipeline& pipeline, std::size_t count);
  // A width x height grid in groups of PlaneGroupShape; each global size is
  // rounded up to whole groups, so kernels ignore positions outside the
  // grid. An empty grid records nothing.
  Arguments& DispatchPlane(const OpenClPipeline& pipeline, std::size_t width, std::size_t height);
  // After the commands recorded so far, copy `bytes` between two buffers.
  void CopyBuffer(cl_mem source, std::size_t sourceOffset, cl_mem destination, std::size_t destinationOffset,
                  std::size_t bytes);
  // After the commands recorded so far, copy `bytes` from the buffer into
  // host memory that stays valid until Commit returns.
  void ReadBuffer(cl_mem memory, std::size_t offset, std::size_t bytes, void* destination);
  // After the commands recorded so far, make the device's writes visible in
  // the host memory a CL_MEM_USE_HOST_PTR buffer was made over.
  void SyncToHost(cl_mem memory, std::size_t bytes);
  // The first command waits for this event too.
  void WaitFor(ClEvent event);
  // Kept alive until the device has finished with the commands.
  void KeepAlive(std::shared_ptr<const void> object);

  std::size_t commandCount() const { return steps_.size(); }
  bool committed() const { return committed_; }
  cl_command_queue queue() const { return queue_; }

  // Enqueues everything, waits for the last command under `watchdog` and
  // checks the status of every command. Once per buffer.
  OpenClSubmission Commit(std::chrono::milliseconds watchdog);

 private:
  struct Step {
    enum Kind { kKernel, kRead, kSync, kCopy } kind = kKernel;
    OpenClPipeline pipeline;
    cl_uint dimensions = 1;
    std::size_t global[2] = {0, 1};
    std::size_t local[2] = {0, 1};
    Arguments arguments;
    ClMem memory;
    ClMem source;
    std::size_t sourceOffset = 0;
    std::size_t offset = 0;
    std::size_t bytes = 0;
    void* destination = nullptr;
  };
  struct Retained;

  cl_command_queue queue_;
  std::string label_;
  std::deque<Step> steps_;
  Arguments discarded_;
  std::vector<ClEvent> gates_;
  std::vector<std::shared_ptr<const void>> keepAlive_;
  bool committed_ = false;
};

// A host view of a buffer, mapped and waited for under the watchdog.
struct OpenClMapping {
  void* pointer = nullptr;
  OpenClWaitOutcome outcome = OpenClWaitOutcome::kFailed;
  std::string failure;
};
OpenClMapping MapOpenClBuffer(cl_command_queue queue, cl_mem memory, cl_map_flags flags, std::size_t bytes,
                              std::chrono::milliseconds watchdog, const char* label);
// Enqueues the unmap; later commands on the in-order queue follow it.
bool UnmapOpenClBuffer(cl_command_queue queue, cl_mem memory, void* pointer);

}  // namespace vell::platform
