#include "platform/opencl/opencl_command_buffer.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/fault_seam.h"

namespace vell::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string FailureLine(const std::string& label, const char* what, cl_int status) {
  return label + " " + what + " status=" + std::to_string(status) + " error=" + OpenClErrorName(status);
}

}  // namespace

OpenClWaitOutcome WaitForOpenClEvent(cl_event event, std::chrono::milliseconds watchdog, cl_int* status) {
  const Clock::time_point deadline = Clock::now() + watchdog;
  auto pause = std::chrono::microseconds(10);
  for (;;) {
    cl_int state = CL_QUEUED;
    const cl_int query =
        clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr);
    if (query != CL_SUCCESS) state = query;
    if (status) *status = state;
    if (state < 0) return OpenClWaitOutcome::kFailed;
    if (state == CL_COMPLETE) return OpenClWaitOutcome::kCompleted;
    if (Clock::now() >= deadline) return OpenClWaitOutcome::kTimedOut;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
}

std::size_t LinearGroupSize(const OpenClPipeline& pipeline) {
  return std::min<std::size_t>(pipeline.maxWorkGroupSize(), 256);
}

PlaneGroupShape PlaneGroupSize(const OpenClPipeline& pipeline) {
  const std::size_t limit = pipeline.maxWorkGroupSize();
  PlaneGroupShape shape;
  shape.width = std::min<std::size_t>(limit, 16);
  shape.height = shape.width == 0 ? 0 : std::min<std::size_t>(limit / shape.width, 8);
  return shape;
}

OpenClCommandBuffer::Arguments& OpenClCommandBuffer::Arguments::Buffer(cl_uint index, cl_mem memory) {
  Entry entry;
  entry.index = index;
  entry.memory = ClMem::Retained(memory);
  entries_.push_back(std::move(entry));
  return *this;
}

OpenClCommandBuffer::Arguments& OpenClCommandBuffer::Arguments::Sampler(cl_uint index, cl_sampler sampler) {
  Entry entry;
  entry.index = index;
  entry.sampler = ClSampler::Retained(sampler);
  entries_.push_back(std::move(entry));
  return *this;
}

OpenClCommandBuffer::Arguments& OpenClCommandBuffer::Arguments::Bytes(cl_uint index, const void* data,
                                                                      std::size_t size) {
  Entry entry;
  entry.index = index;
  const auto* first = static_cast<const std::uint8_t*>(data);
  entry.bytes.assign(first, first + size);
  entries_.push_back(std::move(entry));
  return *this;
}

// What enqueued commands may still use when the watchdog gave up on them.
struct OpenClCommandBuffer::Retained {
  std::deque<Step> steps;
  std::vector<ClKernel> kernels;
  std::vector<ClEvent> events;
  std::vector<ClEvent> gates;
  std::vector<std::shared_ptr<const void>> keepAlive;
};

OpenClCommandBuffer::OpenClCommandBuffer(cl_command_queue queue, std::string label)
    : queue_(queue), label_(label.empty() ? "opencl" : std::move(label)) {}

OpenClCommandBuffer::~OpenClCommandBuffer() = default;

OpenClCommandBuffer::Arguments& OpenClCommandBuffer::DispatchLinear(const OpenClPipeline& pipeline,
                                                                    std::size_t count) {
  const std::size_t group = LinearGroupSize(pipeline);
  if (count == 0 || group == 0) {
    discarded_ = Arguments();
    return discarded_;
  }
  Step step;
  step.kind = Step::kKernel;
  step.pipeline = pipeline;
  step.local[0] = group;
  step.global[0] = (count + group - 1) / group * group;
  steps_.push_back(std::move(step));
  return steps_.back().arguments;
}

OpenClCommandBuffer::Arguments& OpenClCommandBuffer::DispatchPlane(const OpenClPipeline& pipeline, std::size_t width,
                                                                   std::size_t height) {
  const PlaneGroupShape group = PlaneGroupSize(pipeline);
  if (width == 0 || height == 0 || group.width == 0 || group.height == 0) {
    discarded_ = Arguments();
    return discarded_;
  }
  Step step;
  step.kind = Step::kKernel;
  step.pipeline = pipeline;
  step.dimensions = 2;
  step.local[0] = group.width;
  step.local[1] = group.height;
  step.global[0] = (width + group.width - 1) / group.width * group.width;
  step.global[1] = (height + group.height - 1) / group.height * group.height;
  steps_.push_back(std::move(step));
  return steps_.back().arguments;
}

void OpenClCommandBuffer::CopyBuffer(cl_mem source, std::size_t sourceOffset, cl_mem destination,
                                     std::size_t destinationOffset, std::size_t bytes) {
  if (bytes == 0) return;
  Step step;
  step.kind = Step::kCopy;
  step.source = ClMem::Retained(source);
  step.sourceOffset = sourceOffset;
  step.memory = ClMem::Retained(destination);
  step.offset = destinationOffset;
  step.bytes = bytes;
  steps_.push_back(std::move(step));
}

void OpenClCommandBuffer::ReadBuffer(cl_mem memory, std::size_t offset, std::size_t bytes, void* destination) {
  if (bytes == 0) return;
  Step step;
  step.kind = Step::kRead;
  step.memory = ClMem::Retained(memory);
  step.offset = offset;
  step.bytes = bytes;
  step.destination = destination;
  steps_.push_back(std::move(step));
}

void OpenClCommandBuffer::SyncToHost(cl_mem memory, std::size_t bytes) {
  if (bytes == 0) return;
  Step step;
  step.kind = Step::kSync;
  step.memory = ClMem::Retained(memory);
  step.bytes = bytes;
  steps_.push_back(std::move(step));
}

void OpenClCommandBuffer::WaitFor(ClEvent event) {
  if (event) gates_.push_back(std::move(event));
}

void OpenClCommandBuffer::KeepAlive(std::shared_ptr<const void> object) {
  if (object) keepAlive_.push_back(std::move(object));
}

OpenClSubmission OpenClCommandBuffer::Commit(std::chrono::milliseconds watchdog) {
  OpenClSubmission result;
  if (committed_) {
    result.failure = label_ + " committed twice";
    return result;
  }
  committed_ = true;
  if (steps_.empty()) {
    result.outcome = OpenClWaitOutcome::kCompleted;
    return result;
  }

  std::vector<cl_event> gates;
  for (const ClEvent& gate : gates_) gates.push_back(gate.get());
  std::vector<ClEvent> events;
  std::vector<std::pair<OpenClPipeline, ClKernel>> kernels;
  std::string enqueue_failure;

  for (Step& step : steps_) {
    const cl_uint wait_count = events.empty() ? static_cast<cl_uint>(gates.size()) : 0;
    const cl_event* wait_list = wait_count > 0 ? gates.data() : nullptr;
    cl_event event = nullptr;
    cl_int status = CL_SUCCESS;
    if (step.kind == Step::kKernel) {
      ClKernel kernel = step.pipeline.TakeKernel();
      if (!kernel) {
        enqueue_failure = label_ + " kernel " + step.pipeline.name() + " unavailable";
        break;
      }
      std::size_t inline_bytes = 0;
      for (const Arguments::Entry& entry : step.arguments.entries_) {
        if (entry.memory) {
          const cl_mem memory = entry.memory.get();
          status = clSetKernelArg(kernel.get(), entry.index, sizeof(cl_mem), &memory);
        } else if (entry.sampler) {
          const cl_sampler sampler = entry.sampler.get();
          status = clSetKernelArg(kernel.get(), entry.index, sizeof(cl_sampler), &sampler);
        } else {
          inline_bytes += entry.bytes.size();
          status = clSetKernelArg(kernel.get(), entry.index, entry.bytes.size(), entry.bytes.data());
        }
        if (status != CL_SUCCESS) break;
      }
      if (status == CL_SUCCESS && inline_bytes > kMaxInlineArgumentBytes) {
        enqueue_failure = label_ + " kernel " + step.pipeline.name() + " inline arguments exceed 1024 bytes";
        step.pipeline.ReturnKernel(std::move(kernel));
        break;
      }
      if (status == CL_SUCCESS) {
        status = clEnqueueNDRangeKernel(queue_, kernel.get(), step.dimensions, nullptr, step.global, step.local,
                                        wait_count, wait_list, &event);
      }
      kernels.emplace_back(step.pipeline, std::move(kernel));
      if (status != CL_SUCCESS) {
        enqueue_failure = FailureLine(label_, ("kernel " + step.pipeline.name() + " enqueue failed").c_str(), status);
        break;
      }
    } else if (step.kind == Step::kCopy) {
      status = clEnqueueCopyBuffer(queue_, step.source.get(), step.memory.get(), step.sourceOffset, step.offset,
                                   step.bytes, wait_count, wait_list, &event);
      if (status != CL_SUCCESS) {
        enqueue_failure = FailureLine(label_, "copy enqueue failed", status);
        break;
      }
    } else if (step.kind == Step::kRead) {
      status = clEnqueueReadBuffer(queue_, step.memory.get(), CL_FALSE, step.offset, step.bytes, step.destination,
                                   wait_count, wait_list, &event);
      if (status != CL_SUCCESS) {
        enqueue_failure = FailureLine(label_, "read enqueue failed", status);
        break;
      }
    } else {
      cl_event mapped = nullptr;
      void* pointer = clEnqueueMapBuffer(queue_, step.memory.get(), CL_FALSE, CL_MAP_READ, 0, step.bytes,
                                         wait_count, wait_list, &mapped, &status);
      if (status != CL_SUCCESS) {
        enqueue_failure = FailureLine(label_, "map enqueue failed", status);
        break;
      }
      events.emplace_back(mapped);
      status = clEnqueueUnmapMemObject(queue_, step.memory.get(), pointer, 0, nullptr, &event);
      if (status != CL_SUCCESS) {
        enqueue_failure = FailureLine(label_, "unmap enqueue failed", status);
        break;
      }
    }
    events.emplace_back(event);
  }

  OpenClWaitOutcome outcome = OpenClWaitOutcome::kCompleted;
  cl_int last_status = CL_COMPLETE;
  if (!events.empty()) {
    clFlush(queue_);
    outcome = WaitForOpenClEvent(events.back().get(), watchdog, &last_status);
  }

  if (outcome == OpenClWaitOutcome::kTimedOut) {
    // The device may still run these commands: hand everything they use to
    // the last event's completion, and keep it for good when that cannot be
    // arranged.
    auto* retained = new Retained();
    retained->steps = std::move(steps_);
    for (auto& [pipeline, kernel] : kernels) retained->kernels.push_back(std::move(kernel));
    retained->gates = std::move(gates_);
    retained->keepAlive = std::move(keepAlive_);
    const cl_event last = events.back().get();
    retained->events = std::move(events);
    const cl_int registered = clSetEventCallback(
        last, CL_COMPLETE, [](cl_event, cl_int, void* data) { delete static_cast<Retained*>(data); }, retained);
    (void)registered;  // on failure the objects stay alive with the process
    result.outcome = OpenClWaitOutcome::kTimedOut;
    result.failure = label_ + " command timed out after " + std::to_string(watchdog.count()) + " ms";
    return result;
  }

  for (auto& [pipeline, kernel] : kernels) pipeline.ReturnKernel(std::move(kernel));

  // Every command's own status: an in-order queue may report a failure on
  // an earlier command only.
  cl_int failed = CL_COMPLETE;
  for (const ClEvent& event : events) {
    cl_int state = CL_COMPLETE;
    if (clGetEventInfo(event.get(), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr) !=
        CL_SUCCESS) {
      state = CL_INVALID_EVENT;
    }
    if (state < 0) {
      failed = state;
      break;
    }
  }
  if (const int forced = FaultAt("opencl.command_status"); forced != 0 && failed == CL_COMPLETE) failed = -forced;
  if (!enqueue_failure.empty()) {
    result.failure = enqueue_failure;
    return result;
  }
  if (failed < 0 || outcome == OpenClWaitOutcome::kFailed) {
    result.failure = FailureLine(label_, "command failed", failed < 0 ? failed : last_status);
    return result;
  }
  result.outcome = OpenClWaitOutcome::kCompleted;
  return result;
}

OpenClMapping MapOpenClBuffer(cl_command_queue queue, cl_mem memory, cl_map_flags flags, std::size_t bytes,
                              std::chrono::milliseconds watchdog, const char* label) {
  OpenClMapping mapping;
  const std::string name = label != nullptr && label[0] != '\0' ? label : "opencl";
  cl_int status = CL_SUCCESS;
  cl_event raw = nullptr;
  void* pointer = clEnqueueMapBuffer(queue, memory, CL_FALSE, flags, 0, bytes, 0, nullptr, &raw, &status);
  if (status != CL_SUCCESS) {
    mapping.failure = FailureLine(name, "map failed", status);
    return mapping;
  }
  ClEvent event(raw);
  clFlush(queue);
  cl_int state = CL_COMPLETE;
  mapping.outcome = WaitForOpenClEvent(event.get(), watchdog, &state);
  if (mapping.outcome == OpenClWaitOutcome::kTimedOut) {
    mapping.failure = name + " map timed out after " + std::to_string(watchdog.count()) + " ms";
    return mapping;
  }
  if (mapping.outcome == OpenClWaitOutcome::kFailed) {
    mapping.failure = FailureLine(name, "map failed", state);
    UnmapOpenClBuffer(queue, memory, pointer);
    return mapping;
  }
  mapping.pointer = pointer;
  return mapping;
}

bool UnmapOpenClBuffer(cl_command_queue queue, cl_mem memory, void* pointer) {
  if (pointer == nullptr) return false;
  return clEnqueueUnmapMemObject(queue, memory, pointer, 0, nullptr, nullptr) == CL_SUCCESS;
}

}  // namespace vell::platform
